// Test probe: works the perf driver or the tracepoint discovery in a fresh
// process, since both fix their findings once per process; the tests run it
// inside mount namespaces where perf, debugfs and the tracing tree are what
// the test put there. Log entries go where the QL_PRINT_* switches send them.
//   usage: ql_perf_probe COMMAND
//   available  lines "path P", "available 0|1", "filter 0|1", "force 0|1"
//   load       load, then "loaded", "initialised", "jiffy", the capability
//              flags, "event IDENTIFIER|NAME|GROUP" per event (sorted), the
//              five built-in members as "builtin N IDENTIFIER|GROUP", the
//              trigger event for each built-in id as "trigger N IDENTIFIER",
//              then a second init ("init-again 0|1") and two unloads
//   discover   discovery twice; "ids N", "names N", "format ID NAME PATH"
//              per format by id (sorted), "picked NAME ID" for the three
//   mounted    "mounted 0|1" from /proc/mounts
//   formats DIR  one line per format file at or below DIR, sorted: the path,
//              name and id, then name|type|offset|size|signed of each field,
//              tab-separated ("error" and the path for a file that fails)
#include <algorithm>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "Linux/QLPerfTraceEventFormat.h"
#include "QLProfile/QLPerfTraceRecorderLinux.h"
#include "QLProfile/QLEventProfileConfig.h"
#include "QLProfile/QLProfileDriverLinuxPerf.h"
#include "QLProfile/QLSessionConfig.h"

using namespace Quellora;

namespace {

std::string text(const QLPerfMonEventId& id) { return id.identifier() + "|" + id.group(); }

int load() {
    QLProfileDriverLinuxPerf& driver = *QLProfileDriverLinuxPerf::defaultDriver();
    std::cout << "load " << driver.load({}) << std::endl;
    std::cout << "loaded " << driver.isLoaded() << "\ninitialised " << driver.isInitialised() << "\njiffy "
              << driver.jiffy() << "\nsyscall " << driver.syscallTraceSupported() << "\nsched "
              << driver.schedTraceSupported() << "\nostimecallstacks " << driver.osTimeCallstacksSupported()
              << "\nsamplelimit " << driver.sampleLimitSupported() << "\nadaptive "
              << driver.adaptiveIntervalSupported() << "\ncpuevent " << driver.cpuEventSamplingSupported() << "\n";
    std::vector<std::string> events;
    for (const QLPerfMonEventId& id : driver.events())
        events.push_back(id.identifier() + "|" + id.name() + "|" + id.group());
    std::sort(events.begin(), events.end());
    for (const std::string& e : events) std::cout << "event " << e << "\n";
    std::cout << "builtin cycles " << text(driver.cyclesPerfEvent()) << "\nbuiltin instructions "
              << text(driver.instructionsPerfEvent()) << "\nbuiltin cachemisses " << text(driver.cacheMissesPerfEvent())
              << "\nbuiltin branches " << text(driver.branchesPerfEvent()) << "\nbuiltin branchmisses "
              << text(driver.branchMissesPerfEvent()) << "\n";
    const std::pair<const char*, const QLPerfMonEventId*> builtIns[] = {
        {"cycles", &QLPerfMonEventId::EVENT_ID_CPU_CYCLES},
        {"instructions", &QLPerfMonEventId::EVENT_ID_CPU_INSTRUCTIONS_COMPLETED},
        {"cachemisses", &QLPerfMonEventId::EVENT_ID_CPU_LAST_LEVEL_CACHE_MISSES},
        {"branches", &QLPerfMonEventId::EVENT_ID_CPU_BRANCH_INSTRUCTIONS},
        {"branchmisses", &QLPerfMonEventId::EVENT_ID_CPU_BRANCH_MISPREDICTS},
        {"own", nullptr}};
    for (const auto& builtIn : builtIns) {
        boost::shared_ptr<QLSessionConfig> config(new QLSessionConfig(QLSessionConfig::TRIGGER_EVENT));
        const QLPerfMonEventId own("task-clock", "task-clock", "Software");
        config->eventConfig->triggerEvent = builtIn.second ? *builtIn.second : own;
        driver.setConfig(config);
        std::cout << "trigger " << builtIn.first << " " << driver.triggerEvent().identifier() << "\n";
    }
    std::cout << "init-again " << driver.init() << std::endl;
    std::cout << "unload " << driver.unload() << " " << driver.unload() << " " << driver.isLoaded() << std::endl;
    return 0;
}

int discover() {
    QLPerfTraceRecorderLinux::_discoverPerfTraceEventFormats();
    QLPerfTraceRecorderLinux::_discoverPerfTraceEventFormats();
    std::cout << "ids " << QLPerfTraceRecorderLinux::traceEventIdFormatMap_.size() << "\nnames "
              << QLPerfTraceRecorderLinux::traceEventNameFormatMap_.size() << "\n";
    std::vector<std::string> formats;
    for (const auto& entry : QLPerfTraceRecorderLinux::traceEventIdFormatMap_)
        formats.push_back(std::to_string(entry.first) + " " + entry.second->name() + " " + entry.second->path());
    std::sort(formats.begin(), formats.end());
    for (const std::string& f : formats) std::cout << "format " << f << "\n";
    std::cout << "picked sched_switch " << QLPerfTraceRecorderLinux::schedSwitchEventId_ << " "
              << (QLPerfTraceRecorderLinux::schedSwitchEventFormat_ ? 1 : 0) << "\npicked sys_enter "
              << QLPerfTraceRecorderLinux::rawSyscallEnterEventId_ << " "
              << (QLPerfTraceRecorderLinux::rawSyscallEnterEventFormat_ ? 1 : 0) << "\npicked sys_exit "
              << QLPerfTraceRecorderLinux::rawSyscallExitEventId_ << " "
              << (QLPerfTraceRecorderLinux::rawSyscallExitEventFormat_ ? 1 : 0) << std::endl;
    return 0;
}

int formats(const std::string& dir) {
    std::vector<std::string> out;
    namespace fs = boost::filesystem;
    for (fs::recursive_directory_iterator it(dir), end; it != end; ++it) {
        if (it->path().filename() != "format" || !fs::is_regular_file(it->symlink_status())) continue;
        try {
            const QLPerfTraceEventFormat format(it->path().string());
            std::string line = format.path() + "\t" + format.name() + "\t" + std::to_string(format.id());
            for (const QLPerfTraceEventField& f : format.fields())
                line += "\t" + f.name() + "|" + f.type() + "|" + std::to_string(f.offset()) + "|" +
                        std::to_string(f.size()) + "|" + (f.isSigned() ? "1" : "0");
            out.push_back(line);
        } catch (const std::exception&) {
            out.push_back("error\t" + it->path().string());
        }
    }
    std::sort(out.begin(), out.end());
    for (const std::string& line : out) std::cout << line << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "formats") return formats(argv[2]);
    if (argc != 2) {
        std::cerr << "usage: ql_perf_probe available|load|discover|mounted|formats DIR" << std::endl;
        return 2;
    }
    const std::string command = argv[1];
    if (command == "available") {
        QLProfileDriverLinuxPerf& driver = *QLProfileDriverLinuxPerf::defaultDriver();
        std::cout << "path " << driver.perfBinaryPath() << "\navailable " << driver.isAvailable() << "\nfilter "
                  << driver.isFilterSupported() << "\nforce " << driver.needsForceOverwriteFlag() << std::endl;
        return 0;
    }
    if (command == "load") return load();
    if (command == "discover") return discover();
    if (command == "mounted") {
        std::cout << "mounted " << QLProfileDriverLinuxPerf::_isDebugfsMounted() << std::endl;
        return 0;
    }
    std::cerr << "unknown command " << command << std::endl;
    return 2;
}
