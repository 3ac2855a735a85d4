#include "QLCore/QLLogging.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QLCore/QLCallstack.h"
#include "QLCore/QLEffectiveUser.h"
#include "QLCore/Internal/QLLogPrintHold.h"
#include "QLCore/Internal/QLTimeText.h"

extern "C" {
bool _QLLogError = true;
bool _QLLogWarning = true;
bool _QLLogDebug = false;
bool _QLLogMessage = true;
bool _QLPrintError = true;
bool _QLPrintWarning = true;
bool _QLPrintDebug = false;
bool _QLPrintMessage = true;
bool _QLCallstackError = false;
bool _QLCallstackWarning = false;
bool _QLCallstackDebug = false;
bool _QLTimestampsPosix = false;
bool _QLTimestampsNone = false;
bool _QLCaptureLog = false;
}

namespace Quellora {

namespace {

const char* const SUPPORT_ADDRESS = "support@quellora.org";
constexpr uintmax_t TRIM_THRESHOLD = 0x200000;
constexpr uintmax_t TRIM_KEEP = 0x100000;

// Everything the log destinations share. Writers to the capture buffer and the
// log file take `writeLock` so that entries of concurrent threads never
// interleave inside one destination.
struct LogState {
    std::map<std::string, bool*> registry;
    std::mutex writeLock;
    // Captures open at once, oldest first: each gets every entry written
    // while it is open, and each thread closes the last one it opened, so
    // that two threads capturing at the same time keep their own texts.
    struct Capture {
        std::thread::id owner;
        std::string text;
    };
    std::vector<Capture> captures;
    // The text of the capture closed last, for a stop with nothing open.
    std::string lastCapture;
    std::unique_ptr<std::ofstream> logFile;
    bool logEnabled = false;
    std::string logPath = "/path/to/log/file";
    bool stderrRedirected = false;
    int savedStderr = -1;
};

LogState& state();

// Holds of the calling thread (QLLogPrintHold.h).
thread_local int tPrintHolds = 0;

// A child made by fork has only the forking thread: a lock another thread
// held at the fork would stay held in it for ever. Writers are kept out for
// the moment of the fork, and the time stamp (the C library's time-zone lock)
// is taken under the same lock, so a child can log as its parent can.
void holdWritersForFork() { state().writeLock.lock(); }
void releaseWritersAfterFork() { state().writeLock.unlock(); }

LogState& state() {
    static LogState* s = [] {
        LogState* made = new LogState;  // never destroyed: logging may run in late destructors
        ::pthread_atfork(&holdWritersForFork, &releaseWritersAfterFork, &releaseWritersAfterFork);
        return made;
    }();
    return *s;
}

std::string timestamp() {
    if (_QLTimestampsNone) return std::string();
    return _QLTimestampsPosix ? QLTimeText::posixLocalNow() : QLTimeText::simpleLocalNow();
}

struct SwitchInit {
    const char* name;
    bool* value;
};

// Reads the switches from the environment before any other initialiser of
// this library can log.
struct LoggingInit {
    LoggingInit() {
        LogState& s = state();
        const SwitchInit switches[] = {
            {"QL_LOG_MESSAGE", &_QLLogMessage},         {"QL_LOG_DEBUG", &_QLLogDebug},
            {"QL_LOG_WARNING", &_QLLogWarning},         {"QL_LOG_ERROR", &_QLLogError},
            {"QL_PRINT_MESSAGE", &_QLPrintMessage},     {"QL_PRINT_DEBUG", &_QLPrintDebug},
            {"QL_PRINT_WARNING", &_QLPrintWarning},     {"QL_PRINT_ERROR", &_QLPrintError},
            {"QL_CALLSTACK_DEBUG", &_QLCallstackDebug}, {"QL_CALLSTACK_WARNING", &_QLCallstackWarning},
            {"QL_CALLSTACK_ERROR", &_QLCallstackError}, {"QL_TIMESTAMPS_POSIX", &_QLTimestampsPosix},
            {"QL_TIMESTAMPS_NONE", &_QLTimestampsNone},
        };
        for (const SwitchInit& sw : switches) {
            s.registry[sw.name] = sw.value;
            const char* env = std::getenv(sw.name);
            if (!env) continue;
            *sw.value = !(std::strcmp(env, "0") == 0 || std::strcmp(env, "false") == 0);
            _PRINT(std::string("NOTE: initializing ") + sw.name + "=" + (*sw.value ? "1" : "0") +
                       " from environment variable",
                   false);
        }
    }
};

__attribute__((init_priority(101))) LoggingInit loggingInit;

// Standard output and error are written through the C library's streams:
// the descriptors and buffers the standard C++ streams write through too
// while they stay synchronised with it, as they are unless a program says
// otherwise. No library sets up the C++ streams at start for its log.
void writeText(std::FILE* stream, const std::string& text) { std::fwrite(text.data(), 1, text.size(), stream); }

}  // namespace

__attribute__((noinline)) void _LOG(const char* level, const std::string& message, std::string_view source, int line,
                                    bool print, bool log, bool capture, bool callstack) {
    LogState& s = state();
    if (tPrintHolds > 0) print = false;
    if (!print && !capture && (!log || !s.logEnabled)) return;

    std::ostringstream entry;
    entry << level << ": " << message << "  [" << source << ":" << line << "]\n";
    if (callstack) GetCallstackDescription(entry, true, 1, 2);
    const std::string entryText = entry.str();

    std::lock_guard<std::mutex> guard(s.writeLock);
    const std::string stamp = timestamp();
    const std::string decorated = stamp.empty() ? entryText : stamp + " " + entryText;
    if (print) writeText(stderr, decorated);
    if (capture || (log && s.logEnabled)) {
        if (capture)
            for (LogState::Capture& open : s.captures) open.text += entryText;
        if (log && s.logEnabled && s.logFile) *s.logFile << decorated;
    }
    asm volatile("" ::: "memory");
}

void _LOG(const std::string& text, bool print, bool log, bool capture) {
    LogState& s = state();
    if (tPrintHolds > 0) print = false;
    if (print) writeText(stderr, text + "\n");
    if (capture || (log && s.logEnabled)) {
        std::lock_guard<std::mutex> guard(s.writeLock);
        if (capture)
            for (LogState::Capture& open : s.captures) open.text.append(text).push_back('\n');
        if (log && s.logEnabled && s.logFile) {
            *s.logFile << text << '\n';
            s.logFile->flush();
        }
    }
}

__attribute__((noinline)) void _PRINT(const std::string& text, bool callstack) {
    writeText(stdout, text + "\n");
    if (callstack) {
        std::ostringstream description;
        GetCallstackDescription(description, true, 1, 2);
        writeText(stdout, description.str());
    }
    std::fflush(stdout);
    asm volatile("" ::: "memory");
}

void StartCaptureLog() {
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.writeLock);
    s.captures.push_back(LogState::Capture{std::this_thread::get_id(), std::string()});
    __atomic_store_n(&_QLCaptureLog, true, __ATOMIC_RELAXED);
}

void StopCaptureLog(std::string& output) {
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.writeLock);
    // The calling thread's last capture; a thread that opened none closes
    // the last one opened by any thread.
    auto open = s.captures.end();
    for (auto it = s.captures.begin(); it != s.captures.end(); ++it)
        if (it->owner == std::this_thread::get_id()) open = it;
    if (open == s.captures.end() && !s.captures.empty()) open = s.captures.end() - 1;
    if (open != s.captures.end()) {
        s.lastCapture.swap(open->text);
        s.captures.erase(open);
    }
    output = s.lastCapture;
    __atomic_store_n(&_QLCaptureLog, !s.captures.empty(), __ATOMIC_RELAXED);
}

void HoldLogPrinting() { ++tPrintHolds; }

void ReleaseLogPrinting() {
    if (tPrintHolds > 0) --tPrintHolds;
}

const char* SupportContactAddress() { return SUPPORT_ADDRESS; }

void SetEnvBool(const char* name, bool value) {
    LogState& s = state();
    if (const char* env = std::getenv(name)) {
        QL_LOG_DEBUG("ignoring set of " << name << " in favor of environment variable =" << env);
        return;
    }
    auto it = s.registry.find(name);
    if (it == s.registry.end()) return;
    *it->second = value;
    QL_LOG_DEBUG("set " << name << " to " << (value ? 1 : 0));
}

bool GetEnvBool(const char* name) {
    LogState& s = state();
    auto it = s.registry.find(name);
    return it != s.registry.end() && *it->second;
}

namespace {

// Keeps at most the last TRIM_KEEP bytes of an oversized log, starting after a
// newline.
void trimLogFile(const std::string& path) {
    namespace fs = std::filesystem;
    try {
        if (!fs::exists(path) || fs::file_size(path) <= TRIM_THRESHOLD) return;
        const std::string tmp = path + ".tmp";
        if (fs::exists(tmp)) fs::remove(tmp);
        std::string tail;
        {
            std::ifstream in(path, std::ios::binary);
            if (!in) throw std::runtime_error("cannot open " + path);
            in.seekg(0, std::ios::end);
            const std::streamoff size = in.tellg();
            in.seekg(size - static_cast<std::streamoff>(TRIM_KEEP), std::ios::beg);
            char c = 0;
            if (in.get(c) && c != '\n') {
                while (in.get(c) && c != '\n') {
                }
            }
            if (in) {
                std::ostringstream rest;
                rest << in.rdbuf();
                tail = rest.str();
            }
        }
        {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            out << tail;
            out.close();
            if (!out) throw std::runtime_error("cannot write " + tmp);
        }
        fs::remove(path);
        fs::rename(tmp, path);
    } catch (const std::exception& e) {
        QL_LOG_ERROR("Unable to Reset log file. ");
        QL_LOG_ERROR("Caught exception: " << e.what());
    }
}

void makeLogDirectory(const std::string& path) {
    namespace fs = std::filesystem;
    try {
        const fs::path dir = fs::path(path).parent_path();
        std::error_code ec;
        const fs::file_status st = fs::status(dir, ec);
        if (st.type() == fs::file_type::not_found || st.type() == fs::file_type::none) {
            if (fs::create_directory(dir)) {
                QL_LOG_DEBUG("create log file directory: " << dir);
            } else {
                QL_LOG_WARNING("unable to create log file directory: " << dir);
            }
        }
    } catch (...) {
        QL_LOG_WARNING("an exception occurred while trying to create log file directory");
    }
}

}  // namespace

void InitLogFile(const std::string& path, bool redirectStderr) {
    QLEffectiveUser user(QLEffectiveUser::ORIGINAL_RUID, QLEffectiveUser::ORIGINAL_RGID);
    LogState& s = state();
    if (s.stderrRedirected || s.logFile) return;

    trimLogFile(path);
    makeLogDirectory(path);

    if (redirectStderr) {
        // Open first and swap descriptors, so a failure leaves standard error intact.
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) return;
        std::fflush(stderr);
        s.savedStderr = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
        s.stderrRedirected = true;
        s.logPath = path;
        QL_LOG_DEBUG("Start Redirecting stderr to file: " << path);
        return;
    }

    auto file = std::make_unique<std::ofstream>(path, std::ios::out | std::ios::app);
    if (!file->is_open()) {
        const int err = errno;
        QL_LOG_WARNING("unable to open log file " << path << " - " << std::strerror(err));
        return;
    }
    {
        std::lock_guard<std::mutex> guard(s.writeLock);
        s.logFile = std::move(file);
        s.logPath = path;
    }
    QL_LOG_DEBUG("Start logging to file: " << path);
    s.logEnabled = true;
}

void DeinitLogFile() {
    QLEffectiveUser user(QLEffectiveUser::ORIGINAL_RUID, QLEffectiveUser::ORIGINAL_RGID);
    LogState& s = state();
    if (s.stderrRedirected) {
        QL_LOG_DEBUG("Stop Redirecting stderr to file: " << s.logPath);
        std::fflush(stderr);
        // Closing the file puts the original standard error back in its place.
        if (s.savedStderr >= 0) {
            ::dup2(s.savedStderr, STDERR_FILENO);
            ::close(s.savedStderr);
            s.savedStderr = -1;
        }
        s.stderrRedirected = false;
    }
    if (s.logFile) {
        QL_LOG_DEBUG("Stop logging to file: " << s.logPath);
        std::lock_guard<std::mutex> guard(s.writeLock);
        s.logFile->close();
        s.logFile.reset();
        s.logEnabled = false;
    }
}

void SetLogFilePathName(const std::string& path) { state().logPath = path; }

void PrintSupportInfo() {
    if (_QLPrintMessage) _PRINT("This bug has been recorded in the log file at " + state().logPath + ". ", false);
    if (_QLPrintMessage)
        _PRINT(std::string("Please send this log file to ") + SUPPORT_ADDRESS + " for assistance. Thank you. ", false);
}

}  // namespace Quellora
