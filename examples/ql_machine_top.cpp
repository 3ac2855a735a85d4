// Records the whole machine through perf for a few seconds, with call stacks,
// scheduler switches and system calls, and prints the call trees of the
// processes with the most samples, then the scheduler's and the system
// calls' totals. Needs root and the perf tool.
//   usage: ql_machine_top [SECONDS [PROCESSES]]   (default 2 seconds, 3 processes)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "QLCore/QLErrorManager.h"
#include "QLCore/QLSignalManager.h"
#include "QLProfile/QLCallTree.h"
#include "QLProfile/QLPerfTraceRecorderLinux.h"
#include "QLProfile/QLProcess.h"
#include "QLProfile/QLSessionConfig.h"
#include "QLProfile/QLSessionDataCallStackTenures.h"
#include "QLProfile/QLSessionDataSystemCallTenures.h"
#include "QLProfile/QLSessionDataThreadTenures.h"
#include "QLProfile/QLSessionProfile.h"
#include "QLProfile/QLSchedulerTraceConfig.h"
#include "QLProfile/QLSystemCallTraceConfig.h"
#include "QLProfile/QLTimeProfileConfig.h"

using namespace Quellora;

namespace {

void printErrors(const QLPerfTraceRecorderLinux& recorder) {
    QLErrorManager errors;
    recorder.getSessionErrors(errors, false);
    for (const std::string& id : errors.errorIds()) {
        std::cerr << "error: ";
        recorder.getErrorMessage(std::cerr, id);
        std::cerr << "\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    const int shown = argc > 2 ? std::atoi(argv[2]) : 3;
    if (argc > 3 || seconds <= 0 || shown < 0) {
        std::cerr << "usage: " << argv[0] << " [SECONDS [PROCESSES]]\n";
        return 2;
    }
    // Child exits reach the recorder through the signal manager: a perf that
    // ends on its own ends the recording.
    QLSignalManager::defaultManager().start();

    boost::shared_ptr<QLSessionConfig> config(new QLSessionConfig(QLSessionConfig::TRIGGER_TIMER_OS));
    config->timerConfig->interval = 0.001;
    config->timeLimitEnable = true;
    config->timeLimit = seconds;
    config->schedTraceConfig->setEnabled(true);
    config->syscallTraceConfig->setEnabled(true);
    QLPerfTraceRecorderLinux recorder(config);
    if (!recorder.start()) {
        std::cerr << "the recording does not start\n";
        printErrors(recorder);
        return 1;
    }
    // The time limit ends the recording.
    while (recorder.isActive()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const boost::shared_ptr<QLSessionProfile> profile = recorder.collect();
    printErrors(recorder);
    if (!profile || !profile->callStackData()) {
        std::cerr << "no samples\n";
        return 1;
    }

    // The call-stack samples by process, the busiest first.
    std::map<QLProcessId, std::vector<boost::shared_ptr<QLAbstractCallStackTenure>>> byProcess;
    for (const auto& sample : profile->callStackData()->samples())
        byProcess[sample->context().threadId().asProcessId()].push_back(sample);
    std::vector<std::pair<std::size_t, QLProcessId>> busiest;
    for (const auto& process : byProcess) busiest.emplace_back(process.second.size(), process.first);
    std::sort(busiest.begin(), busiest.end(), [](const auto& a, const auto& b) {
        return a.first > b.first || (a.first == b.first && a.second < b.second);
    });
    std::cout << "Call stacks: " << profile->callStackData()->samples().size() << " samples in " << byProcess.size()
              << " processes\n";
    for (std::size_t i = 0; i < busiest.size() && i < static_cast<std::size_t>(shown); ++i) {
        const QLProcessId& id = busiest[i].second;
        const boost::shared_ptr<QLProcess> process = QLProcess::processWithId(id, false, false);
        std::cout << "Process " << (process ? process->name() : std::string("?")) << " [" << id.nativeIdentifier()
                  << "] - " << busiest[i].first << " samples\n";
        const QLCallTree tree(byProcess[id], QLCallTree::TopologyTree, QLCallTree::GranularitySymbol);
        tree.getDescription(std::cout);
    }

    // The scheduler: how many runs, and why they ended.
    if (profile->threadTenureData()) {
        std::map<int, std::size_t> reasons;
        for (const auto& run : profile->threadTenureData()->samples()) ++reasons[run->endReason()];
        std::cout << "Scheduler: " << profile->threadTenureData()->samples().size() << " thread runs (end reasons:";
        for (const auto& reason : reasons) std::cout << " " << reason.first << "=" << reason.second;
        std::cout << ")\n";
    }
    // The system calls: how many of each number.
    if (profile->systemCallData()) {
        std::map<int, std::size_t> numbers;
        for (const auto& call : profile->systemCallData()->samples()) ++numbers[call->number()];
        std::cout << "System calls: " << profile->systemCallData()->samples().size() << " calls\n";
        for (const auto& number : numbers)
            std::cout << "  system call " << number.first << ": " << number.second << "\n";
    }
    return 0;
}
