// Fuzz target: a metric data block, a metric sampler configuration and a
// metric descriptor read from a document of any shape. A QLException is the
// only failure allowed; whatever reads is then printed and written again.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLException.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLUnarchiver.h"
#include "QLProfile/QLMetricData.h"
#include "QLProfile/QLMetricInfo.h"
#include "QLProfile/QLMetricSamplerConfig.h"

namespace {

using namespace Quellora;

// Prints the object and writes it through the archiver.
template <class Object>
void useRead(const Object& object) {
    std::ostringstream text;
    text << object;
    std::ostringstream out;
    boost::shared_ptr<QLArchiver> archiver = QLArchiver::createArchiver(out);
    archiver->setObjectUniquingEnabled(true);
    archiver->encodeObjectForKey(&object, "Obj");
    archiver->finishEncoding();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    _QLLogError = _QLPrintError = _QLLogWarning = _QLPrintWarning = false;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    QLMetricData metrics;
    QLMetricSamplerConfig config(1.0, 60.0);
    QLMetricInfo info;
    try {
        boost::shared_ptr<QLUnarchiver> u = QLUnarchiver::createUnarchiver(in);
        u->enterElementWithName("Root");
        if (u->hasValueForKey("Data")) u->decodeObjectForKey("Data", &metrics);
        if (u->hasValueForKey("Config")) u->decodeObjectForKey("Config", &config);
        if (u->hasValueForKey("Info")) u->decodeObjectForKey("Info", &info);
        u->exitElementWithName("Root");
        u->finishDecoding();
    } catch (const QLException&) {
    }
    // What was read before a failure is as usable as a whole read.
    try {
        useRead(metrics);
        useRead(config);
        useRead(info);
    } catch (const QLException&) {
    }
    return 0;
}
