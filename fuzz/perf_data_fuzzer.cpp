// Fuzz target: perf.data files collected by the perf recorder: header,
// attributes, the record walk with its task bookkeeping, and the samples
// turned into call-stack, scheduler and system-call tenures (the file is read
// as each of the three files of a recording). The scheduler and system-call
// tracepoints have the formats of a current kernel. Whatever the bytes, the
// collect must end without reading outside the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Linux/QLPerfTraceEventFormat.h"
#include "QLProfile/QLPerfTraceRecorderLinux.h"
#include "QLCore/QLLogging.h"
#include "QLProfile/QLSessionConfig.h"
#include "QLProfile/QLSessionProfile.h"

namespace {

using namespace Quellora;

const char* const SchedSwitchFormat =
    "name: sched_switch\nID: 372\nformat:\n"
    "\tfield:unsigned short common_type;\toffset:0;\tsize:2;\tsigned:0;\n"
    "\tfield:unsigned char common_flags;\toffset:2;\tsize:1;\tsigned:0;\n"
    "\tfield:unsigned char common_preempt_count;\toffset:3;\tsize:1;\tsigned:0;\n"
    "\tfield:int common_pid;\toffset:4;\tsize:4;\tsigned:1;\n\n"
    "\tfield:char prev_comm[16];\toffset:8;\tsize:16;\tsigned:0;\n"
    "\tfield:pid_t prev_pid;\toffset:24;\tsize:4;\tsigned:1;\n"
    "\tfield:int prev_prio;\toffset:28;\tsize:4;\tsigned:1;\n"
    "\tfield:long prev_state;\toffset:32;\tsize:8;\tsigned:1;\n"
    "\tfield:char next_comm[16];\toffset:40;\tsize:16;\tsigned:0;\n"
    "\tfield:pid_t next_pid;\toffset:56;\tsize:4;\tsigned:1;\n"
    "\tfield:int next_prio;\toffset:60;\tsize:4;\tsigned:1;\n\nprint fmt: \"\"\n";
const char* const SysEnterFormat =
    "name: sys_enter\nID: 443\nformat:\n"
    "\tfield:unsigned short common_type;\toffset:0;\tsize:2;\tsigned:0;\n"
    "\tfield:int common_pid;\toffset:4;\tsize:4;\tsigned:1;\n\n"
    "\tfield:long id;\toffset:8;\tsize:8;\tsigned:1;\n"
    "\tfield:unsigned long args[6];\toffset:16;\tsize:48;\tsigned:0;\n\nprint fmt: \"\"\n";
const char* const SysExitFormat =
    "name: sys_exit\nID: 442\nformat:\n"
    "\tfield:unsigned short common_type;\toffset:0;\tsize:2;\tsigned:0;\n"
    "\tfield:int common_pid;\toffset:4;\tsize:4;\tsigned:1;\n\n"
    "\tfield:long id;\toffset:8;\tsize:8;\tsigned:1;\n"
    "\tfield:long ret;\toffset:16;\tsize:8;\tsigned:1;\n\nprint fmt: \"\"\n";

class Collector : public QLPerfTraceRecorderLinux {
public:
    using QLPerfTraceRecorderLinux::QLPerfTraceRecorderLinux;
    void collectFile(const std::string& path) {
        schedTraceDataPath = syscallTraceDataPath = sampleDataPath = path;
        profile_.reset(new QLSessionProfile(config_, startTime_, endTime_, false, true));
        _collect();
    }
};

std::string gPath;
Collector* gCollector;

void install(const char* text, boost::shared_ptr<QLPerfTraceEventFormat>& format, uint64_t& id) {
    format.reset(new QLPerfTraceEventFormat("fuzz", text));
    id = format->id();
    QLPerfTraceRecorderLinux::traceEventIdFormatMap_[id] = format;
    QLPerfTraceRecorderLinux::traceEventNameFormatMap_[format->name()] = format;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // The perf driver is left alone (loading it would mount the debug file
    // system); its switch is read when the program starts, hence the exec.
    if (!std::getenv("QL_DISABLE_PERF_DRIVER")) {
        ::setenv("QL_DISABLE_PERF_DRIVER", "1", 1);
        ::execv("/proc/self/exe", *argv);
        std::abort();
    }
    (void)argc;
    _QLLogError = _QLPrintError = _QLLogWarning = _QLPrintWarning = false;
    _QLLogDebug = _QLPrintDebug = false;
    char name[] = "/tmp/ql-perf-data-fuzz-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) std::abort();
    ::close(fd);
    gPath = name;
    std::atexit([] { ::unlink(gPath.c_str()); });
    boost::shared_ptr<QLSessionConfig> config(new QLSessionConfig(QLSessionConfig::TRIGGER_TIMER_OS));
    config->schedTraceConfig->setEnabled(true);
    config->syscallTraceConfig->setEnabled(true);
    gCollector = new Collector(config);
    gCollector->setGatherKernelSymbols(false);
    QLPerfTraceRecorderLinux::debugKeepPerfTraceData_ = true;  // read the one file three times
    // The recorder's own discovery first, so that it never runs later over
    // the formats put in its place.
    QLPerfTraceRecorderLinux::_discoverPerfTraceEventFormats();
    install(SchedSwitchFormat, QLPerfTraceRecorderLinux::schedSwitchEventFormat_,
            QLPerfTraceRecorderLinux::schedSwitchEventId_);
    install(SysEnterFormat, QLPerfTraceRecorderLinux::rawSyscallEnterEventFormat_,
            QLPerfTraceRecorderLinux::rawSyscallEnterEventId_);
    install(SysExitFormat, QLPerfTraceRecorderLinux::rawSyscallExitEventFormat_,
            QLPerfTraceRecorderLinux::rawSyscallExitEventId_);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::FILE* out = std::fopen(gPath.c_str(), "wb");
    if (!out) std::abort();
    if (size != 0 && std::fwrite(data, size, 1, out) != 1) std::abort();
    std::fclose(out);
    gCollector->collectFile(gPath);
    return 0;
}
