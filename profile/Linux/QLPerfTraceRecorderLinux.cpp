#include "Linux/QLPerfTraceRecorderLinux.h"

#include <cstdlib>
#include <exception>
#include <limits>
#include <sstream>

#include <boost/filesystem/operations.hpp>

#include "QLCore/QLLogging.h"

namespace Quellora {

const char* const QLPerfTraceRecorderLinux::TraceEventsDirectory = "/sys/kernel/debug/tracing/events";

QLPerfTraceRecorderLinux::IdFormatMap QLPerfTraceRecorderLinux::traceEventIdFormatMap_(11);
QLPerfTraceRecorderLinux::NameFormatMap QLPerfTraceRecorderLinux::traceEventNameFormatMap_(11);
boost::shared_ptr<QLPerfTraceEventFormat> QLPerfTraceRecorderLinux::schedSwitchEventFormat_;
boost::shared_ptr<QLPerfTraceEventFormat> QLPerfTraceRecorderLinux::rawSyscallEnterEventFormat_;
boost::shared_ptr<QLPerfTraceEventFormat> QLPerfTraceRecorderLinux::rawSyscallExitEventFormat_;
uint64_t QLPerfTraceRecorderLinux::schedSwitchEventId_ = std::numeric_limits<uint64_t>::max();
uint64_t QLPerfTraceRecorderLinux::rawSyscallEnterEventId_ = std::numeric_limits<uint64_t>::max();
uint64_t QLPerfTraceRecorderLinux::rawSyscallExitEventId_ = std::numeric_limits<uint64_t>::max();
bool QLPerfTraceRecorderLinux::debugEventFormats_ = std::getenv("QL_DEBUG_PERF_EVENT_FORMATS") != nullptr;
std::once_flag QLPerfTraceRecorderLinux::discoveryOnce_;

void QLPerfTraceRecorderLinux::_discoverPerfTraceEventFormats() {
    std::call_once(discoveryOnce_, &QLPerfTraceRecorderLinux::_initPerfTraceEventFormats);
}

void QLPerfTraceRecorderLinux::_initPerfTraceEventFormats() {
    try {
        _recursiveAddPerfTraceEventFormats(boost::filesystem::path(TraceEventsDirectory));
    } catch (...) {
        // What was added before the failure stays usable.
        QL_LOG_ERROR("encountered problem adding perf trace events from " << TraceEventsDirectory);
    }

    const auto pick = [](const char* name, boost::shared_ptr<QLPerfTraceEventFormat>& format, uint64_t& id) {
        const NameFormatMap::const_iterator found = traceEventNameFormatMap_.find(name);
        format = found == traceEventNameFormatMap_.end() ? boost::shared_ptr<QLPerfTraceEventFormat>() : found->second;
        if (format) id = format->id();
        return static_cast<bool>(format);
    };
    if (!pick("sched_switch", schedSwitchEventFormat_, schedSwitchEventId_))
        QL_LOG_ERROR("no sched:sched_switch event format found");
    if (!pick("sys_enter", rawSyscallEnterEventFormat_, rawSyscallEnterEventId_))
        QL_LOG_WARNING("no raw_syscalls:sys_enter event format found");
    if (!pick("sys_exit", rawSyscallExitEventFormat_, rawSyscallExitEventId_))
        QL_LOG_WARNING("no raw_syscalls:sys_exit event format found");
}

void QLPerfTraceRecorderLinux::_recursiveAddPerfTraceEventFormats(const boost::filesystem::path& directory) {
    namespace fs = boost::filesystem;
    for (fs::directory_iterator it(directory), end; it != end; ++it) {
        const fs::path& entry = it->path();
        // A link is passed over whatever it names: following one could leave
        // the tree or walk a loop for ever.
        const fs::file_status status = fs::symlink_status(entry);
        if (fs::is_symlink(status)) continue;
        if (fs::is_directory(status)) {
            _recursiveAddPerfTraceEventFormats(entry);
            continue;
        }
        if (entry.filename() != "format") continue;
        try {
            const boost::shared_ptr<QLPerfTraceEventFormat> format(new QLPerfTraceEventFormat(entry.string()));
            traceEventIdFormatMap_[format->id()] = format;
            traceEventNameFormatMap_[format->name()] = format;
            if (debugEventFormats_ && _QLPrintDebug) {
                std::ostringstream text;
                text << "DEBUG: added trace event " << *format;
                _PRINT(text.str(), _QLCallstackDebug);
            }
        } catch (...) {
            QL_LOG_ERROR("failed to add perf trace event format from " << entry.string());
        }
    }
}

}  // namespace Quellora
