// Fuzz target: documents read as notify drivers, as a client restores a
// chosen driver. A QLException is the only failure allowed; a refused
// document leaves the driver as it was, and a driver read whole is described
// and written again with the name its identifier gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLException.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLUnarchiver.h"
#include "QLProfile/QLNotifyDriver.h"

namespace {

using namespace Quellora;

void Rewrite(const QLNotifyDriver& driver) {
    std::ostringstream out;
    boost::shared_ptr<QLArchiver> archiver = QLArchiver::createArchiver(out);
    archiver->beginElementWithName("Root");
    archiver->encodeObjectForKey(&driver, "NotifyDriver");
    archiver->endElementWithName("Root");
    archiver->finishEncoding();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    _QLLogError = _QLPrintError = _QLLogWarning = _QLPrintWarning = false;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    QLNotifyDriver driver(QLNotifyDriver::QL_NOTIFY_DRIVER_ID_UNKNOWN);
    driver.setBufferConfig(7, 3);
    try {
        boost::shared_ptr<QLUnarchiver> u = QLUnarchiver::createUnarchiver(in);
        u->enterElementWithName("Root");
        while (u->hasValueForKey("NotifyDriver")) {
            u->decodeObjectForKey("NotifyDriver", static_cast<QLUnarchivable*>(&driver));
            std::ostringstream text;
            text << driver;
            Rewrite(driver);
        }
        u->exitElementWithName("Root");
        u->finishDecoding();
    } catch (const QLException&) {
    }
    // Whatever was read, the name is the one the identifier gives.
    const bool linuxDriver = driver.identifier() == QLNotifyDriver::QL_NOTIFY_DRIVER_ID_QLNOTIFY;
    if (driver.name() != (linuxDriver ? "qlnotify" : "unknown")) std::abort();
    return 0;
}
