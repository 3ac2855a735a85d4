// Records a running process with the process sampler until it exits, the way
// a client profiles a program from outside; prints "recording" once the
// recording runs and, at its end, the passes it made and the mean time
// between them:
//   passes=<n> achieved=<seconds>
//   ql_sample_process <pid> <interval seconds>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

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
    const boost::shared_ptr<QLProcess> process = QLProcess::processWithNativeIdentifier(std::atoi(argv[1]), true);
    if (!process || !sampler.setTargetProcess(process) || !sampler.start()) return 1;
    std::printf("recording\n");
    std::fflush(stdout);
    // The recording ends when the target exits.
    while (sampler.isActive()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    sampler.stop();
    std::printf("passes=%llu achieved=%.9f\n", static_cast<unsigned long long>(sampler.samplingPasses()),
                sampler.achievedInterval());
    return 0;
}
