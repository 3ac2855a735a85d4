// Samples the threads of a running program with the process sampler and
// prints its top-down call tree by symbol.
//   usage: ql_call_tree_top [PID SECONDS]
// Without arguments it starts a small workload of its own (a child process
// spending about three quarters of its time in example_hot_alpha and one
// quarter in example_hot_beta) and samples it for two seconds.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "QLProfile/QLCallTree.h"
#include "QLProfile/QLProcess.h"
#include "QLProfile/QLSamplerProcess.h"
#include "QLProfile/QLSessionConfig.h"
#include "QLProfile/QLSessionDataCallStackTenures.h"
#include "QLProfile/QLSessionProfile.h"
#include "QLProfile/QLTimeProfileConfig.h"

using namespace Quellora;

static volatile unsigned long sink;

extern "C" __attribute__((noinline)) void example_hot_alpha() {
    for (int i = 0; i < 300000; i++) sink += static_cast<unsigned long>(i) * 3u;
}

extern "C" __attribute__((noinline)) void example_hot_beta() {
    for (int i = 0; i < 100000; i++) sink ^= static_cast<unsigned long>(i) + 7u;
}

extern "C" __attribute__((noinline)) void example_work_round() {
    example_hot_alpha();
    example_hot_beta();
}

int main(int argc, char** argv) {
    pid_t pid = 0;
    double seconds = 2.0;
    pid_t workload = 0;
    if (argc == 3) {
        pid = static_cast<pid_t>(std::atoi(argv[1]));
        seconds = std::atof(argv[2]);
    } else if (argc == 1) {
        workload = fork();
        if (workload == 0)
            for (;;) example_work_round();
        pid = workload;
    } else {
        std::cerr << "usage: " << argv[0] << " [PID SECONDS]\n";
        return 2;
    }

    boost::shared_ptr<QLSessionConfig> config(new QLSessionConfig(QLSessionConfig::TRIGGER_TIMER_USER));
    config->timerConfig->interval = 0.005;
    config->timeLimitEnable = true;
    config->timeLimit = seconds;
    QLSamplerProcess sampler(config);
    int status = 1;
    if (!sampler.setTargetProcess(QLProcess::processWithNativeIdentifier(pid, true))) {
        std::cerr << "cannot sample process " << pid << "\n";
    } else if (!sampler.start()) {
        std::cerr << "the sampler does not start\n";
    } else {
        while (sampler.isActive()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const boost::shared_ptr<QLSessionProfile> profile = sampler.collect();
        if (profile && profile->callStackData()) {
            const QLCallTree tree(profile->callStackData()->samples(), QLCallTree::TopologyTree,
                                  QLCallTree::GranularitySymbol);
            tree.getDescription(std::cout);
            status = 0;
        } else {
            std::cerr << "no samples\n";
        }
    }
    if (workload > 0) {
        kill(workload, SIGKILL);
        waitpid(workload, nullptr, 0);
    }
    return status;
}
