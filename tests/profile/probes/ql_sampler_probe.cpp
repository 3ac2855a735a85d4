// Probe: profiles a process from a program of its own (so that the test can
// run it under other user ids): sets the target, prints whether it was taken
// with the log of the attempt, and when it was, records for a while and
// prints the number of samples. It prints "recording" once the recording
// runs, so that a test can end it from outside at a moment of its choice.
//   usage: ql_sampler_probe PID SECONDS [INTERVAL]
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "QLCore/QLLogging.h"
#include "QLProfile/QLProcess.h"
#include "QLProfile/QLSamplerProcess.h"
#include "QLProfile/QLSessionConfig.h"
#include "QLProfile/QLSessionDataCallStackTenures.h"
#include "QLProfile/QLSessionProfile.h"
#include "QLProfile/QLTimeProfileConfig.h"

using namespace Quellora;

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    _QLPrintError = false;
    _QLLogError = true;
    boost::shared_ptr<QLSessionConfig> config(new QLSessionConfig(QLSessionConfig::TRIGGER_TIMER_USER));
    config->timerConfig->interval = argc > 3 ? std::atof(argv[3]) : 0.01;
    QLSamplerProcess sampler(config);
    const boost::shared_ptr<QLProcess> process = QLProcess::processWithNativeIdentifier(std::atoi(argv[1]), true);
    std::cout << "uid=" << ::getuid() << " euid=" << ::geteuid() << "\n";
    StartCaptureLog();
    const bool taken = process && sampler.setTargetProcess(process);
    std::string log;
    StopCaptureLog(log);
    std::cout << "target=" << (taken ? "ok" : "refused") << "\n" << log;
    if (!taken) return 0;
    if (!sampler.start()) {
        std::cout << "start=failed\n";
        return 1;
    }
    std::cout << "recording" << std::endl;
    std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(argv[2])));
    sampler.stop();
    const boost::shared_ptr<QLSessionProfile>& profile = sampler.collect();
    std::cout << "samples=" << profile->callStackData()->size() << "\n";
    return 0;
}
