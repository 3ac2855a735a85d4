// Test helper: answers one machine or platform query per run, so that values
// computed once per process can be observed fresh, and inside namespaces the
// test has made.
//   usage: ql_machine_query QUERY [ARG]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "QLCore/QLHardwareInfo.h"
#include "QLCore/QLMachineInfoLinux.h"
#include "QLCore/QLNetworkUtils.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLProcessor.h"

using namespace Quellora;

namespace {

// Prints real, effective and saved ids, in that order. It is called after the query has run, so an
// id that the query switched and did not put back shows in the output, even when only the saved
// one differs.
void printIds() {
    uid_t ru, eu, su;
    gid_t rg, eg, sg;
    getresuid(&ru, &eu, &su);
    getresgid(&rg, &eg, &sg);
    std::cout << "uids " << ru << " " << eu << " " << su << "\n"
              << "gids " << rg << " " << eg << " " << sg << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s QUERY [ARG]\n", argv[0]);
        return 2;
    }
    const std::string query = argv[1];
    // A missing argument becomes an empty string, which atoi turns into 0: "kptr-set" alone passes
    // 0 to the setter, and "running" alone asks about process 0.
    const std::string arg = argc > 2 ? argv[2] : "";
    if (query == "isvm") {
        // Two calls in one process put a repeated answer next to the first, so a test can see
        // whether they agree.
        std::cout << LocalMachineIsVM() << "\n" << LocalMachineIsVM() << "\n";
    } else if (query == "probe-guest") {
        std::cout << "probe " << _LocalMachineProbeGuestTool() << "\n";
        printIds();
    } else if (query == "system-info") {
        QLMachineInfoLinux probe;  // runs the identification program
        std::string manufacturer, product, version;
        probe._systemInfo(manufacturer, product, version);
        // Brackets keep empty fields and stray blanks visible. The name from the same object
        // follows the three fields, so a test can compare it with what it may be built from.
        std::cout << "manufacturer [" << manufacturer << "]\nproduct [" << product << "]\nversion [" << version
                  << "]\nname [" << probe.name() << "]\n";
        printIds();
    } else if (query == "machine-name") {
        std::cout << "name [" << QLMachineInfo::currentMachineInfo()->name() << "]\n";
    } else if (query == "machine-memory") {
        const auto machine = QLMachineInfo::currentMachineInfo();
        std::cout << "memory " << machine->memorySize() << " swap " << machine->swapSize() << "\n";
    } else if (query == "hardware") {
        const auto hardware = QLHardwareInfo::currentHardwareInfo();
        std::cout << "count " << hardware->processorCount() << "\n";
        for (const auto& p : hardware->processors()) {
            std::cout << "cpu [" << p->name() << "] [" << p->version() << "] " << p->clockFrequency() << " "
                      << ProcessorToString(p->type()) << "\n";
            std::vector<std::string> keys;
            p->properties().getKeys(keys);
            // Sorting makes the output independent of the order in which getKeys hands the keys
            // over.
            std::sort(keys.begin(), keys.end());
            for (const std::string& key : keys)
                std::cout << "  " << key << "=" << p->properties().stringForKey(key) << "\n";
        }
    } else if (query == "netid") {
        const std::string& first = LocalMachineUniqueIdentifier();
        std::cout << "id " << first << "\n";
        // Compares addresses, not text: 1 means the second call answered the very object that the
        // first one did, while an equal string stored elsewhere would print 0.
        std::cout << "same " << (&first == &LocalMachineUniqueIdentifier()) << "\n";
        for (const std::string& a : LocalMachineIpAddresses()) std::cout << "addr " << a << "\n";
    } else if (query == "kptr-get") {
        std::cout << GetRestrictedKernelPointers() << "\n";
    } else if (query == "kptr-set") {
        std::cout << SetRestrictedKernelPointers(std::atoi(arg.c_str())) << "\n";
    } else if (query == "boot-time") {
        try {
            std::cout << boost::posix_time::to_simple_string(LocalMachineBootTime()) << "\n";
        } catch (const std::exception& e) {
            // An exception counts as an answer here: it goes to standard output and the exit
            // status stays 0, so the test reads the message like any other result.
            std::cout << "exception " << e.what() << "\n";
        }
    } else if (query == "current-frequency") {
        std::cout << LocalMachineCurrentProcessorFrequency() << " " << LocalMachineProcessorFrequency() << "\n";
    } else if (query == "unknown-cpuid-twice") {
        std::cout << ProcessorFromX86CpuId("AuthenticAMD", 4, 15, 0) << "|"
                  << ProcessorFromX86CpuId("CyrixInstead", 0, 6, 1) << "\n";
    } else if (query == "processor-type-twice") {
        // The cast prints the type as a plain number, where the "hardware" query prints it through
        // ProcessorToString.
        std::cout << static_cast<uint32_t>(QLHardwareInfo::currentProcessorType()) << " "
                  << static_cast<uint32_t>(QLHardwareInfo::currentProcessorType()) << "\n";
    } else if (query == "running") {
        std::cout << IsProcessRunning(std::atoi(arg.c_str())) << "\n";
    } else {
        // Shares status 2 with the usage error and leaves standard output empty. A query that was
        // recognised and returns normally ends with 0, even when its answer is negative.
        std::fprintf(stderr, "unknown query %s\n", query.c_str());
        return 2;
    }
    return 0;
}
