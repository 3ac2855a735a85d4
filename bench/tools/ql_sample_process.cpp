// Records a running process with the process sampler until it exits, the way
// a client profiles a program from outside; prints "recording" once the
// recording runs and, at its end, the passes it made and the mean time
// between them:
//   passes=<n> achieved=<seconds>
//   ql_sample_process <pid> <interval seconds>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "QLCore/QLLogging.h"
#include "QLProfile/QLProcess.h"
#include "QLProfile/QLSamplerProcess.h"
#include "QLProfile/QLSessionConfig.h"
#include "QLProfile/QLTimeProfileConfig.h"

using namespace Quellora;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: ql_sample_process <pid> <interval seconds>\n");
        return 2;
    }
    _QLPrintWarning = false;
    boost::shared_ptr<QLSessionConfig> config(new QLSessionConfig(QLSessionConfig::TRIGGER_TIMER_USER));
    config->timerConfig->interval = std::atof(argv[2]);
    QLSamplerProcess sampler(config);
    // Told when the recording ends (the target exited): this thread sleeps
    // until then, beside the target, rather than waking to look.
    std::mutex lock;
    std::condition_variable changed;
    sampler.observers().addObserver([&](const QLSessionRecorder&) {
        std::lock_guard<std::mutex> guard(lock);
        changed.notify_all();
    });
    const boost::shared_ptr<QLProcess> process = QLProcess::processWithNativeIdentifier(std::atoi(argv[1]), true);
    if (!process || !sampler.setTargetProcess(process) || !sampler.start()) return 1;
    std::printf("recording\n");
    std::fflush(stdout);
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return !sampler.isActive(); });
    }
    sampler.stop();
    std::printf("passes=%llu achieved=%.9f\n", static_cast<unsigned long long>(sampler.samplingPasses()),
                sampler.achievedInterval());
    return 0;
}
