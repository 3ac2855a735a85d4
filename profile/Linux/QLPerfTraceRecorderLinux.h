// The recorder of the perf back end. So far it holds the process-wide
// tracepoint tables: every kernel tracepoint format found under the tracing
// directory, by id and by name, and the three formats whose records the
// recorder decodes (scheduler switches, system-call entries and exits).
//
// The tables are filled once per process, by the first caller of
// _discoverPerfTraceEventFormats, and only read afterwards, without a lock.
#ifndef QLPROFILE_QLPERFTRACERECORDERLINUX_H
#define QLPROFILE_QLPERFTRACERECORDERLINUX_H

#include <cstdint>
#include <mutex>
#include <string>

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/unordered_map.hpp>

#include "Linux/QLPerfTraceEventFormat.h"

namespace Quellora {

class QLPerfTraceRecorderLinux {
public:
    typedef boost::unordered_map<uint64_t, boost::shared_ptr<QLPerfTraceEventFormat>> IdFormatMap;
    typedef boost::unordered_map<std::string, boost::shared_ptr<QLPerfTraceEventFormat>> NameFormatMap;

    // Where the kernel's tracepoint directories lie once debugfs is mounted.
    static const char* const TraceEventsDirectory;

    // Every format found, by id and by its name without the subsystem
    // ("sched_switch"); both maps share the format objects.
    static IdFormatMap traceEventIdFormatMap_;
    static NameFormatMap traceEventNameFormatMap_;
    static boost::shared_ptr<QLPerfTraceEventFormat> schedSwitchEventFormat_;
    static boost::shared_ptr<QLPerfTraceEventFormat> rawSyscallEnterEventFormat_;
    static boost::shared_ptr<QLPerfTraceEventFormat> rawSyscallExitEventFormat_;
    // All ones until the format is found.
    static uint64_t schedSwitchEventId_;
    static uint64_t rawSyscallEnterEventId_;
    static uint64_t rawSyscallExitEventId_;
    // QL_DEBUG_PERF_EVENT_FORMATS was set when the library was loaded.
    static bool debugEventFormats_;

    // Runs _initPerfTraceEventFormats the first time only, even when it found
    // nothing; a caller on another thread meanwhile waits for it.
    static void _discoverPerfTraceEventFormats();
    // The whole discovery: walks TraceEventsDirectory and picks the three
    // formats, logging what is missing.
    static void _initPerfTraceEventFormats();
    // Adds every file named "format" at or below `directory`, in the order
    // the file system lists them; a file that fails to parse is logged and
    // passed over. Symbolic links are never followed. Throws the file-system
    // library's error when a directory cannot be listed or an entry's status
    // cannot be read.
    static void _recursiveAddPerfTraceEventFormats(const boost::filesystem::path& directory);

private:
    static std::once_flag discoveryOnce_;
};

}  // namespace Quellora

#endif
