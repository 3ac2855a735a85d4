// Fuzz target: a session document of any shape is read into a session
// profile, which registers the objects it holds; a profile read whole has
// its identifiers gathered, its samples walked and is written again. A
// QLException is the only failure allowed. The registries are emptied after
// every input, so that each one starts from the same state.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLException.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLSystem.h"
#include "QLCore/QLUnarchiver.h"
#include "QLProfile/QLAbstractCallStackTenure.h"
#include "QLProfile/QLProcess.h"
#include "QLProfile/QLSessionDataCallStackTenures.h"
#include "QLProfile/QLSessionProfile.h"
#include "QLProfile/QLThread.h"
#include "QLSymbol/QLModule.h"
#include "QLSymbol/QLSourceFile.h"
#include "QLSymbol/QLSymbol.h"

namespace {

using namespace Quellora;

void exercise(const QLSessionProfile& profile) {
    profile.threadIds();
    if (const auto& data = profile.callStackData()) {
        std::vector<uint64_t> addresses;
        for (const auto& sample : data->samples()) sample->getFrames(addresses);
        data->timeForTick(data->beginTick());
        data->tickForTime(1.0);
    }
    std::ostringstream out;
    boost::shared_ptr<QLArchiver> archiver = QLArchiver::createArchiver(out);
    archiver->setObjectUniquingEnabled(true);
    archiver->encodeObjectForKey(&profile, "Session");
    archiver->finishEncoding();
}

void flushRegistries() {
    QLThread::flushRegisteredThreads();
    QLProcess::flushRegisteredProcesses();
    QLSymbol::flushRegisteredSymbols();
    QLModule::flushRegisteredModules();
    QLSourceFile::flushRegisteredSourceFiles();
    QLSystem::flushRegisteredSystemes();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Decoding errors are expected by the thousand: keep them off the output.
    _QLLogError = _QLPrintError = _QLLogWarning = _QLPrintWarning = false;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    {
        QLSessionProfile profile;
        bool read = false;
        try {
            boost::shared_ptr<QLUnarchiver> u = QLUnarchiver::createUnarchiver(in);
            u->setObjectUniquingEnabled(true);
            u->decodeObjectForKey("Session", static_cast<QLUnarchivable*>(&profile));
            u->finishDecoding();
            read = true;
        } catch (const QLException&) {
        }
        if (read) {
            try {
                exercise(profile);
            } catch (const QLException&) {
                // A profile read without a configuration or a store cannot be
                // written again; the archiver says so.
            }
        }
    }
    flushRegistries();
    return 0;
}
