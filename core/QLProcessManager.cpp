#include "QLCore/QLProcessManager.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "QLCore/Internal/QLTimeText.h"

#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLSignalManager.h"
#include "QLCore/Internal/QLFileDescriptor.h"

extern char** environ;

namespace Quellora {

bool QLProcessManager::debug_ = std::getenv("QL_DEBUG_PROCESS_MANAGER") != nullptr;
bool QLProcessManager::debugSpawn_ = std::getenv("QL_DEBUG_SPAWN_COMMAND") != nullptr;

namespace {

const char PID_MARK[] = "%PID%";
const size_t PID_MARK_LENGTH = sizeof PID_MARK - 1;
const size_t PID_ROOM = 10;  // decimal digits of the largest pid_t
const char SYSTEM_PATH[] = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// Managers still alive. The signal manager keeps their listeners after they
// are destroyed (it has no removal), so a late SIGCHLD must find out here.
std::mutex& liveLock() {
    static std::mutex* lock = new std::mutex;  // never destroyed: used during exit
    return *lock;
}
std::set<const QLProcessManager*>& liveManagers() {
    static auto* managers = new std::set<const QLProcessManager*>;
    return *managers;
}

// The text of an ERROR entry as standard error shows it, for a child that
// may only write finished bytes.
std::string stderrEntry(const std::string& message, int line) {
    if (!_QLPrintError) return std::string();
    std::string stamp;
    if (_QLTimestampsPosix)
        stamp = QLTimeText::posixLocalNow();
    else if (!_QLTimestampsNone)
        stamp = QLTimeText::simpleLocalNow();
    std::string entry = stamp.empty() ? std::string() : stamp + " ";
    entry += "ERROR: " + message + "  [" + std::string(QL_SOURCE) + ":" + std::to_string(line) + "]\n";
    return entry;
}

// One argument split at its "%PID%" marks, with a buffer that holds it once
// the marks are filled in.
struct SpawnArgument {
    std::vector<std::string> pieces;
    std::vector<char> buffer;

    explicit SpawnArgument(const std::string& text) {
        size_t from = 0;
        for (;;) {
            const size_t mark = text.find(PID_MARK, from);
            pieces.push_back(text.substr(from, mark == std::string::npos ? std::string::npos : mark - from));
            if (mark == std::string::npos) break;
            from = mark + PID_MARK_LENGTH;
        }
        size_t size = 1;
        for (const auto& p : pieces) size += p.size();
        buffer.assign(size + PID_ROOM * (pieces.size() - 1), '\0');
        if (pieces.size() == 1) std::memcpy(buffer.data(), pieces[0].data(), pieces[0].size());
    }

    bool hasMarks() const { return pieces.size() > 1; }

    // Async-signal-safe: plain character copies into the buffer.
    void fill(const char* pid, size_t pidLength) {
        char* out = buffer.data();
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (i > 0)
                for (size_t k = 0; k < pidLength; ++k) *out++ = pid[k];
            const std::string& piece = pieces[i];
            for (size_t k = 0; k < piece.size(); ++k) *out++ = piece[k];
        }
        *out = '\0';
    }

    std::string text(const std::string& pid) const {
        std::string result = pieces[0];
        for (size_t i = 1; i < pieces.size(); ++i) result += pid + pieces[i];
        return result;
    }
};

// Everything the child needs, made before the fork: between fork and exec the
// child of a threaded process may only do async-signal-safe work.
class SpawnPlan {
public:
    SpawnPlan(const std::string& path, const std::vector<std::string>& arguments, const std::string& workingDirectory,
              bool fixedEnvironment, const std::vector<int>& handed)
        : path_(path), workingDirectory_(workingDirectory), handed_(handed) {
        std::sort(handed_.begin(), handed_.end());
        for (const auto& a : arguments) arguments_.emplace_back(a);
        argv_.push_back(const_cast<char*>(path_.c_str()));
        for (auto& a : arguments_) argv_.push_back(a.buffer.data());
        argv_.push_back(nullptr);

        setUser_ = ::geteuid() == 0;
        setGroup_ = ::getegid() == 0;
        // A child raised to real root on behalf of another real user gets a
        // clean start: no loader or shell start-up variables, a fixed PATH,
        // and no descriptors beyond the standard three.
        cleanStart_ = fixedEnvironment || (setUser_ && ::getuid() != 0);
        if (fixedEnvironment) {
            environment_.push_back(SYSTEM_PATH);
            environment_.push_back("LC_ALL=C");
        } else if (cleanStart_) {
            for (char** e = environ; e && *e; ++e) {
                const std::string entry(*e);
                const std::string name = entry.substr(0, entry.find('='));
                if (name.compare(0, 3, "LD_") == 0 || name == "BASH_ENV" || name == "ENV" || name == "IFS" ||
                    name == "PATH")
                    continue;
                environment_.push_back(entry);
            }
            environment_.push_back(SYSTEM_PATH);
        }
        if (cleanStart_) {
            for (auto& e : environment_) envp_.push_back(const_cast<char*>(e.c_str()));
            envp_.push_back(nullptr);
        }

        accessFailed_ = stderrEntry("unable to access working directory: " + workingDirectory, __LINE__);
        changeFailed_ = stderrEntry("unable to change to working directory: " + workingDirectory, __LINE__);
        // The system's error text goes between the two halves.
        const std::string execEntry = stderrEntry("execv() of " + path + " failed: \x01", __LINE__);
        const size_t split = execEntry.find('\x01');
        if (split != std::string::npos) {
            execFailedHead_ = execEntry.substr(0, split);
            execFailedTail_ = execEntry.substr(split + 1);
        }
    }

    std::string commandText(pid_t pid) const {
        std::string text = path_;
        for (const auto& a : arguments_) text += " " + a.text(std::to_string(pid));
        return text;
    }

    // The child's side; never returns. `execSeen` is the close-on-exec write
    // end of the parent's pipe: the exec, or the child's end, closes it.
    [[noreturn]] void runChild(int execSeen) {
        char pid[PID_ROOM + 1];
        size_t pidLength = 0;
        {
            char reversed[PID_ROOM + 1];
            unsigned long value = static_cast<unsigned long>(::getpid());
            do {
                reversed[pidLength++] = static_cast<char>('0' + value % 10);
                value /= 10;
            } while (value != 0 && pidLength < PID_ROOM);
            for (size_t i = 0; i < pidLength; ++i) pid[i] = reversed[pidLength - 1 - i];
        }
        for (auto& a : arguments_)
            if (a.hasMarks()) a.fill(pid, pidLength);

        ::setsid();
        if (setUser_) ::setresuid(0, 0, 0);
        if (setGroup_) ::setresgid(0, 0, 0);
        if (cleanStart_) closeDescriptorsFrom(3, execSeen);
        // Handed down across the exec, under the numbers they have here.
        for (const int fd : handed_) ::fcntl(fd, F_SETFD, 0);

        const int directory = ::open(workingDirectory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (directory < 0) fail(accessFailed_);
        ::close(directory);
        if (::chdir(workingDirectory_.c_str()) != 0) fail(changeFailed_);

        // Standard error stays reachable for the exec failure line only.
        const int errorOut = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
        const int devNull = ::open("/dev/null", O_WRONLY);
        if (devNull >= 0) {
            ::dup2(devNull, 2);
            ::dup2(devNull, 1);
            if (devNull > 2) ::close(devNull);
        }
        if (cleanStart_)
            ::execve(path_.c_str(), argv_.data(), envp_.data());
        else
            ::execv(path_.c_str(), argv_.data());
        if (errorOut >= 0 && !execFailedHead_.empty()) {
            const char* reason = ::strerrordesc_np(errno);
            if (!reason) reason = "unknown error";
            writeFully(errorOut, execFailedHead_.data(), execFailedHead_.size());
            writeFully(errorOut, reason, std::strlen(reason));
            writeFully(errorOut, execFailedTail_.data(), execFailedTail_.size());
        }
        ::_exit(255);
    }

private:
    [[noreturn]] static void fail(const std::string& entry) {
        writeFully(2, entry.data(), entry.size());
        ::_exit(255);
    }

    // Closes every descriptor from `first` on except `keep` and the ones
    // handed to the child.
    void closeDescriptorsFrom(unsigned int first, int keep) const {
        bool ranges = true;
        unsigned int from = first;
        const auto spare = [&](int fd) {
            if (fd < 0 || static_cast<unsigned int>(fd) < from) return;
            const unsigned int kept = static_cast<unsigned int>(fd);
            if (kept > from && ::close_range(from, kept - 1, 0) != 0) ranges = false;
            from = kept + 1;
        };
        // Both in ascending order, each descriptor spared once.
        std::size_t next = 0;
        for (; next < handed_.size() && handed_[next] < keep; ++next) spare(handed_[next]);
        spare(keep);
        for (; next < handed_.size(); ++next) spare(handed_[next]);
        if (ranges && ::close_range(from, ~0u, 0) == 0) return;
        struct rlimit limit;
        rlim_t last = 65536;
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) last = limit.rlim_cur;
        for (rlim_t fd = first; fd < last; ++fd) {
            const int open = static_cast<int>(fd);
            if (open == keep || std::binary_search(handed_.begin(), handed_.end(), open)) continue;
            ::close(open);
        }
    }

    std::string path_;
    std::string workingDirectory_;
    std::vector<int> handed_;
    std::vector<SpawnArgument> arguments_;
    std::vector<char*> argv_;
    bool setUser_ = false;
    bool setGroup_ = false;
    bool cleanStart_ = false;
    std::vector<std::string> environment_;
    std::vector<char*> envp_;
    std::string accessFailed_;
    std::string changeFailed_;
    std::string execFailedHead_;
    std::string execFailedTail_;
};

bool isExecutableFile(const std::string& path) {
    return FileExists(path) && FileCanExecute(path) && !DirectoryExists(path);
}

}  // namespace

QLProcessManager& QLProcessManager::defaultManager() {
    static QLProcessManager manager;
    return manager;
}

QLProcessManager::QLProcessManager() {
    {
        std::lock_guard<std::mutex> guard(liveLock());
        liveManagers().insert(this);
    }
    try {
        QLProcessManager* self = this;
        QLSignalManager::defaultManager().addListener(SIGCHLD, [self](const siginfo_t& info) {
            std::lock_guard<std::mutex> guard(liveLock());
            if (liveManagers().count(self)) self->_handleChildSignal(info);
        });
    } catch (...) {
        std::lock_guard<std::mutex> guard(liveLock());
        liveManagers().erase(this);
        throw;
    }
}

QLProcessManager::~QLProcessManager() {
    std::lock_guard<std::mutex> guard(liveLock());
    liveManagers().erase(this);
}

bool QLProcessManager::findExe(const std::string& name, std::string& path) const {
    path.clear();
    if (name.empty()) return false;
    if (name.find('/') != std::string::npos) {
        if (char* resolved = ::realpath(name.c_str(), nullptr)) {
            path = resolved;
            std::free(resolved);
            if (isExecutableFile(path)) return true;
        }
        path.clear();
        return false;
    }
    const char* searchPath = std::getenv("PATH");
    if (!searchPath) return false;
    const std::string entries(searchPath);
    size_t from = 0;
    while (from <= entries.size()) {
        size_t end = entries.find(':', from);
        if (end == std::string::npos) end = entries.size();
        const std::string directory = entries.substr(from, end - from);
        from = end + 1;
        // Empty and relative entries would name the current directory.
        if (directory.empty() || directory[0] != '/') continue;
        const std::string candidate = directory + "/" + name;
        if (isExecutableFile(candidate)) {
            path = candidate;
            return true;
        }
    }
    return false;
}

int QLProcessManager::spawn(const std::string& path, const std::vector<std::string>& arguments,
                            const std::string& workingDirectory) {
    return spawnChild(path, arguments, workingDirectory, false, {});
}

int QLProcessManager::spawn(const std::string& path, const std::vector<std::string>& arguments,
                            const std::string& workingDirectory, const std::vector<int>& handedDescriptors) {
    return spawnChild(path, arguments, workingDirectory, false, handedDescriptors);
}

int QLProcessManager::spawnChild(const std::string& path, const std::vector<std::string>& arguments,
                                 const std::string& workingDirectory, bool fixedEnvironment,
                                 const std::vector<int>& handedDescriptors) {
    if (!FileExists(path)) {
        QL_LOG_ERROR("command not found: " << path);
        return -1;
    }
    if (!FileCanExecute(path)) {
        QL_LOG_ERROR("unable to execute: " << path);
        return -1;
    }
    SpawnPlan plan(path, arguments, workingDirectory, fixedEnvironment, handedDescriptors);
    // The answer waits until the child runs the program (or has failed to),
    // so whoever looks at the pid finds the program, not a copy of this one.
    // The pipe's write end closes on exec or when the child ends; above the
    // standard descriptors, which the child redirects.
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) == 0) {
        for (int& end : ends) {
            if (end > 2) continue;
            const int moved = ::fcntl(end, F_DUPFD_CLOEXEC, 3);
            ::close(end);
            end = moved;
        }
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (ends[0] >= 0) ::close(ends[0]);
        plan.runChild(ends[1]);
    }
    const int forkError = errno;
    if (ends[1] >= 0) ::close(ends[1]);
    if (ends[0] >= 0) {
        if (pid > 0) {
            char byte;
            while (::read(ends[0], &byte, 1) == -1 && errno == EINTR) {
            }
        }
        ::close(ends[0]);
    }
    errno = forkError;
    if (pid > 0 && debugSpawn_) {
        const std::string rule(80, '-');
        _PRINT(rule + "\n" + plan.commandText(pid) + "\n" + rule, false);
    }
    return pid;
}

int QLProcessManager::run(const std::string& path, const std::vector<std::string>& arguments,
                          const std::string& workingDirectory) {
    return waitForChild(spawn(path, arguments, workingDirectory));
}

int QLProcessManager::runWithFixedEnvironment(const std::string& path, const std::vector<std::string>& arguments,
                                              const std::string& workingDirectory) {
    return waitForChild(spawnChild(path, arguments, workingDirectory, true, {}));
}

int QLProcessManager::waitForChild(int pid) {
    if (pid == -1) return -1;
    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited == -1 && errno == EINTR);
    return waited == pid ? status : -1;
}

void QLProcessManager::_handleChildSignal(const siginfo_t& info) {
    // A child that dumped core was killed by its signal all the same.
    if (info.si_code != CLD_EXITED && info.si_code != CLD_KILLED && info.si_code != CLD_DUMPED) return;
    if (debug_) QL_LOG_DEBUG("child process pid:" << info.si_pid << " exited with status " << info.si_status);
    childExitDelegate.notifyObservers(info.si_pid, info.si_status);
}

}  // namespace Quellora
