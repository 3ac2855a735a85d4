// The one diagnostic channel: leveled log entries to standard error, a log
// file and an in-memory capture buffer, under process-wide switches.
#ifndef QLCORE_QLLOGGING_H
#define QLCORE_QLLOGGING_H

#include "QLCore/QLCoreExport.h"

#include <atomic>
#include <sstream>
#include <string>
#include <string_view>

// Process-wide switches, read from the environment when libQLCore loads.
extern "C" {
extern QLCORE_EXPORT bool _QLLogError;
extern QLCORE_EXPORT bool _QLLogWarning;
extern QLCORE_EXPORT bool _QLLogDebug;
extern QLCORE_EXPORT bool _QLLogMessage;
extern QLCORE_EXPORT bool _QLPrintError;
extern QLCORE_EXPORT bool _QLPrintWarning;
extern QLCORE_EXPORT bool _QLPrintDebug;
extern QLCORE_EXPORT bool _QLPrintMessage;
extern QLCORE_EXPORT bool _QLCallstackError;
extern QLCORE_EXPORT bool _QLCallstackWarning;
extern QLCORE_EXPORT bool _QLCallstackDebug;
extern QLCORE_EXPORT bool _QLTimestampsPosix;
extern QLCORE_EXPORT bool _QLTimestampsNone;
extern QLCORE_EXPORT bool _QLCaptureLog;
}

namespace Quellora {

// Whether a capture is open. StartCaptureLog and StopCaptureLog set and
// clear it on any thread while others log: it is read and written only as
// one atomic access.
inline bool QLCaptureLogOn() { return __atomic_load_n(&_QLCaptureLog, __ATOMIC_RELAXED); }

// Full form: one entry with level word, message and place.
QLCORE_EXPORT void _LOG(const char* level, const std::string& message, std::string_view source, int line, bool print,
                        bool log, bool capture, bool callstack);
// Short form: one raw line with no level, place or timestamp.
QLCORE_EXPORT void _LOG(const std::string& text, bool print, bool log, bool capture);
// A line on standard output, optionally followed by the caller's call stack.
QLCORE_EXPORT void _PRINT(const std::string& text, bool callstack);

// Captures nest: each StartCaptureLog opens a capture that receives every
// entry written (by any thread) until the same thread's StopCaptureLog closes
// it and hands over its text. _QLCaptureLog stays on while one is open.
QLCORE_EXPORT void StartCaptureLog();
QLCORE_EXPORT void StopCaptureLog(std::string& output);
// The address users are asked to write to for support.
QLCORE_EXPORT const char* SupportContactAddress();
QLCORE_EXPORT void SetEnvBool(const char* name, bool value);
QLCORE_EXPORT bool GetEnvBool(const char* name);

// Log file (opened and closed by clients).
QLCORE_EXPORT void InitLogFile(const std::string& path, bool redirectStderr);
QLCORE_EXPORT void DeinitLogFile();
QLCORE_EXPORT void SetLogFilePathName(const std::string& path);
QLCORE_EXPORT void PrintSupportInfo();

// The source name of a log or throw site: the path the build gives __FILE__
// (relative to the library's source directory), without its extension. A
// shared header compiled from an installed copy (an absolute path) is named
// by its path below QLCore/, as inside the project's own build.
constexpr std::string_view QLSourceName(std::string_view file) {
    if (!file.empty() && file.front() == '/') {
        constexpr std::string_view shared = "/include/QLCore/";
        const auto at = file.rfind(shared);
        if (at != std::string_view::npos) file.remove_prefix(at + shared.size());
    }
    const auto slash = file.rfind('/');
    const auto dot = file.rfind('.');
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) return file.substr(0, dot);
    return file;
}

}  // namespace Quellora

#define QL_SOURCE (::Quellora::QLSourceName(__FILE__))

#define QL_LOG_LEVEL_(word, logSw, printSw, csExpr, expr)                                       \
    do {                                                                                        \
        if ((logSw) || (printSw)) {                                                             \
            std::ostringstream qlLogStream_;                                                    \
            qlLogStream_ << expr;                                                               \
            ::Quellora::_LOG(word, qlLogStream_.str(), QL_SOURCE, __LINE__, (printSw), (logSw), \
                             ::Quellora::QLCaptureLogOn(), (csExpr));                           \
        }                                                                                       \
    } while (0)

#define QL_LOG_ERROR(expr) QL_LOG_LEVEL_("ERROR", _QLLogError, _QLPrintError, _QLCallstackError, expr)
#define QL_LOG_WARNING(expr) QL_LOG_LEVEL_("WARNING", _QLLogWarning, _QLPrintWarning, _QLCallstackWarning, expr)
#define QL_LOG_DEBUG(expr) QL_LOG_LEVEL_("DEBUG", _QLLogDebug, _QLPrintDebug, _QLCallstackDebug, expr)
// The same with the call stack forced on.
#define QL_LOG_ERROR_STACK(expr) QL_LOG_LEVEL_("ERROR", _QLLogError, _QLPrintError, true, expr)
#define QL_LOG_WARNING_STACK(expr) QL_LOG_LEVEL_("WARNING", _QLLogWarning, _QLPrintWarning, true, expr)

// A plain message (short form, MESSAGE switches).
#define QL_LOG_MESSAGE(expr)                                                                                    \
    do {                                                                                                        \
        if (_QLLogMessage || _QLPrintMessage) {                                                                 \
            std::ostringstream qlLogStream_;                                                                    \
            qlLogStream_ << expr;                                                                               \
            ::Quellora::_LOG(qlLogStream_.str(), _QLPrintMessage, _QLLogMessage, ::Quellora::QLCaptureLogOn()); \
        }                                                                                                       \
    } while (0)

// A WARNING written at most once per process; the flag is spent even when the
// level's switches are off.
#define QL_LOG_WARNING_ONCE(expr)                                \
    do {                                                         \
        static std::atomic<bool> qlWarnedOnce_{false};           \
        if (!qlWarnedOnce_.exchange(true)) QL_LOG_WARNING(expr); \
    } while (0)

#endif
