// Built by the install tests through the installed CMake package only: it
// records the whole machine through perf for SECONDS with call stacks every
// millisecond and the scheduler and system-call traces, collects, and prints
// every tenure of the session. Needs root and the perf tool.
//   usage: installed_recorder SECONDS
// Output lines:
//   ticks START END                       the session's ticks (perf's clock)
//   error ID / warning ID                 the session's ids
//   cs CPU PID TID STATE BEGIN END FRAMES one per call stack (frames
//                                         hexadecimal, comma-separated)
//   tt CPU TID BEGIN END REASON           one per thread run
//   sc CPU TID BEGIN END NUMBER           one per system call
// Tenure ticks count from the session's start.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QLCore/QLErrorManager.h"
#include "QLCore/QLSignalManager.h"
#include "QLProfile/QLPerfTraceRecorderLinux.h"
#include "QLProfile/QLSchedulerTraceConfig.h"
#include "QLProfile/QLSessionConfig.h"
#include "QLProfile/QLSessionDataCallStackTenures.h"
#include "QLProfile/QLSessionDataSystemCallTenures.h"
#include "QLProfile/QLSessionDataThreadTenures.h"
#include "QLProfile/QLSessionProfile.h"
#include "QLProfile/QLSystemCallTraceConfig.h"
#include "QLProfile/QLTimeProfileConfig.h"

using namespace Quellora;

namespace {

std::string framesText(const std::vector<uint64_t>& frames) {
    std::ostringstream text;
    text << std::hex;
    for (size_t i = 0; i < frames.size(); ++i) text << (i ? "," : "") << frames[i];
    return frames.empty() ? "-" : text.str();
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc == 2 ? std::atof(argv[1]) : 0;
    if (seconds <= 0) {
        std::cerr << "usage: " << argv[0] << " SECONDS\n";
        return 2;
    }
    QLSignalManager::defaultManager().start();
    boost::shared_ptr<QLSessionConfig> config(new QLSessionConfig(QLSessionConfig::TRIGGER_TIMER_OS));
    config->timerConfig->interval = 0.001;
    config->timeLimitEnable = true;
    config->timeLimit = seconds;
    config->schedTraceConfig->setEnabled(true);
    config->syscallTraceConfig->setEnabled(true);
    QLPerfTraceRecorderLinux recorder(config);
    const bool started = recorder.start();
    if (started)
        while (recorder.isActive()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const boost::shared_ptr<QLSessionProfile> profile = started ? recorder.collect() : nullptr;
    QLErrorManager errors;
    recorder.getSessionErrors(errors, false);
    for (const std::string& id : errors.errorIds()) std::cout << "error " << id << "\n";
    for (const std::string& id : errors.warningIds()) std::cout << "warning " << id << "\n";
    if (!profile) return 1;
    std::cout << "ticks " << recorder.startTick() << " " << recorder.endTick() << "\n";
    std::vector<uint64_t> frames;
    if (profile->callStackData())
        for (const auto& c : profile->callStackData()->samples()) {
            c->getFrames(frames);
            const QLThreadId& thread = c->context().threadId();
            std::cout << "cs " << c->context().processorIndex() << " " << thread.asProcessId().nativeIdentifier() << " "
                      << thread.nativeIdentifier() << " " << c->context().threadState() << " " << c->beginTick() << " "
                      << c->endTick() << " " << framesText(frames) << "\n";
        }
    if (profile->threadTenureData())
        for (const auto& t : profile->threadTenureData()->samples())
            std::cout << "tt " << t->context().processorIndex() << " " << t->context().threadId().nativeIdentifier()
                      << " " << t->beginTick() << " " << t->endTick() << " " << t->endReason() << "\n";
    if (profile->systemCallData())
        for (const auto& s : profile->systemCallData()->samples())
            std::cout << "sc " << s->context().processorIndex() << " " << s->context().threadId().nativeIdentifier()
                      << " " << s->beginTick() << " " << s->endTick() << " " << s->number() << "\n";
    std::cout << "done" << std::endl;
    return 0;
}
