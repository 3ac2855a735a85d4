// Fuzz target: documents of the recording configuration read as a session
// configuration, a native event list and a driver's capability record, as
// the recorders and drivers read them. A QLException is the only failure
// allowed; a configuration read whole is described and written again.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLException.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLUnarchiver.h"
#include "QLProfile/QLPerfMonEventListLinux.h"
#include "QLProfile/QLProfileDriver.h"
#include "QLProfile/QLSessionConfig.h"

namespace {

using namespace Quellora;

// The driver base asks the machine once per object; one object serves, its
// event set emptied before each record (reading adds to it).
class FuzzDriver : public QLProfileDriver {
public:
    FuzzDriver() : QLProfileDriver(QL_PROFILE_DRIVER_ID_UNKNOWN) {}
    using QLProfileDriver::clearEvents;
};

FuzzDriver& Driver() {
    static FuzzDriver driver;
    return driver;
}

void Rewrite(const QLArchivable& object) {
    std::ostringstream out;
    boost::shared_ptr<QLArchiver> archiver = QLArchiver::createArchiver(out);
    archiver->beginElementWithName("Root");
    archiver->encodeObjectForKey(&object, "Object");
    archiver->endElementWithName("Root");
    archiver->finishEncoding();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Decoding errors are expected by the thousand: keep them off the output.
    _QLLogError = _QLPrintError = _QLLogWarning = _QLPrintWarning = false;
    Driver();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    try {
        boost::shared_ptr<QLUnarchiver> u = QLUnarchiver::createUnarchiver(in);
        u->setObjectUniquingEnabled(true);
        u->enterElementWithName("Root");
        for (;;) {
            if (u->hasValueForKey("Config")) {
                boost::shared_ptr<QLSessionConfig> config;
                u->decodeObjectForKey("Config", config);
                std::ostringstream text;
                text << config << config->description();
                boost::shared_ptr<QLSessionConfig> copy(new QLSessionConfig(config));
                copy->scale(3);
                (void)(*copy == *config);
                Rewrite(*config);
            } else if (u->hasValueForKey("EventList")) {
                boost::shared_ptr<QLPerfMonEventListLinux> list;
                u->decodeObjectForKey("EventList", list);
                std::ostringstream text;
                text << list;
                for (const auto& event : list->events()) (void)list->eventWithIdentifier(event->id());
                Rewrite(*list);
            } else if (u->hasValueForKey("Driver")) {
                Driver().clearEvents();
                u->decodeObjectForKey("Driver", static_cast<QLUnarchivable*>(&Driver()));
                std::ostringstream text;
                text << Driver();
            } else {
                break;
            }
        }
        u->exitElementWithName("Root");
        u->finishDecoding();
    } catch (const QLException&) {
    }
    return 0;
}
