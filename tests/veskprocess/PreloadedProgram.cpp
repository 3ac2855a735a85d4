/*
 * Runs programs in a private mount namespace with its own /dev/shm and collects what they print,
 * log and record. A forked holder process keeps the namespace alive; PreloadedProgram's child and
 * the owner command enter it before they exec. The child's standard output comes back through a
 * pipe and its standard error through a temporary file. Waiting, polling and destruction share one
 * reaped flag, so the child's status is collected once and its pid is not used afterwards. Session
 * files are unpacked and their call stacks matched against nm's function ranges.
 */
#include "PreloadedProgram.h"

#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "Commands.h"
#include "SessionDocument.h"
#include "JavaProgram.h"
#include "WaitUntil.h"

#include "QLProfile/QLSessionDataCallStackTenures.h"
#include "QLProfile/QLSessionProfile.h"

extern char** environ;

namespace qltest {

QueueNamespace::QueueNamespace() {
    if (geteuid() != 0) {
        failure_ = "a private /dev/shm needs root";
        return;
    }
    int ready[2];
    int hold[2];
    // Close-on-exec matters for the hold pipe: a program started later would otherwise inherit the
    // write end, the holder would not see end of file, and the destructor would wait for it
    // forever.
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0) {
        failure_ = "pipe failed";
        return;
    }
    holder_ = fork();
    if (holder_ == 0) {
        ::close(ready[0]);
        ::close(hold[1]);
        char byte = 0;
        // The order counts. The mount tree is made private after the unshare and before the tmpfs
        // is mounted; with shared propagation the new /dev/shm could spread back to the host.
        if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0) {
            byte = 1;
        }
        if (::write(ready[1], &byte, 1) != 1 || byte != 1) _exit(1);
        // Blocks until the parent closes its end, which also happens when the test process dies.
        // The holder closed its own copy of the write end above, or this read would not end.
        while (::read(hold[0], &byte, 1) > 0) {
        }
        _exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    char byte = 0;
    // The parent's write end is already closed, so a holder that died without reporting, or a
    // failed fork, gives a read of 0 bytes instead of a hang.
    const bool made = ::read(ready[0], &byte, 1) == 1 && byte == 1;
    ::close(ready[0]);
    if (!made) {
        failure_ = "cannot mount a tmpfs on /dev/shm in a private mount namespace";
        return;
    }
    // Opened after the ready byte: before the unshare this path would still name the test's own
    // namespace.
    nsFd_ = ::open(("/proc/" + std::to_string(holder_) + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC);
    if (nsFd_ < 0) failure_ = "cannot open the holder's mount namespace";
}

QueueNamespace::~QueueNamespace() {
    if (nsFd_ >= 0) ::close(nsFd_);
    // Has to come before waitpid, because the holder exits when this descriptor closes.
    if (hold_ >= 0) ::close(hold_);
    if (holder_ > 0) {
        int status = 0;
        waitpid(holder_, &status, 0);
    }
}

// Moves the caller itself, which is why PreloadedProgram calls it in the forked child: the test
// process keeps its own /dev/shm.
bool QueueNamespace::enter() const { return nsFd_ >= 0 && setns(nsFd_, CLONE_NEWNS) == 0; }

std::string QueueNamespace::shmPath(const std::string& name) const {
    // The holder's root link resolves inside its mount namespace, so the test can reach the files
    // without entering it. The path works while the holder lives.
    return "/proc/" + std::to_string(holder_) + "/root/dev/shm/" + name;
}

std::string preloadPrefix() { return sanitizerRuntimes(); }

std::string plainProgramsFailWithPrefix() {
    // Tried once per process and remembered. An empty text means there is no prefix or the shell
    // ran with it.
    static const std::string reason = [] {
        const std::string prefix = preloadPrefix();
        if (prefix.empty()) return std::string();
        const CommandResult r = runCommand({"/bin/sh", "-c", "exit 0"}, {{"LD_PRELOAD", prefix}});
        if (r.status == 0) return std::string();
        return "/bin/sh does not run with " + prefix + " preloaded (wait status " + std::to_string(r.status) + ")";
    }();
    return reason;
}

namespace {

// Function name -> [start, end) as nm places it.
std::map<std::string, std::pair<uint64_t, uint64_t>> functionsOf(const std::string& program) {
    std::map<std::string, std::pair<uint64_t, uint64_t>> functions;
    std::istringstream in(runCommand({"nm", "-S", "--defined-only", program}).out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string address, size, type, name;
        // A symbol without a size prints three fields, so the fourth extraction fails and the line
        // is skipped. T and t are global and local code. Address 1139 with size 1a becomes
        // [0x1139, 0x1153).
        if (!(fields >> address >> size >> type >> name) || (type != "T" && type != "t")) continue;
        const uint64_t start = std::stoull(address, nullptr, 16);
        functions[name] = {start, start + std::stoull(size, nullptr, 16)};
    }
    return functions;
}

}  // namespace

bool readSession(const std::string& file, Quellora::QLSessionProfile& profile) {
    const std::string document = file + ".xml";
    // The gzip data starts after the first 8 bytes; tail counts from 1, hence +9.
    const CommandResult unpacked = runShellPipeline("tail -c +9 '" + file + "' | gzip -dc > '" + document + "'");
    if (unpacked.status != 0) return false;
    readSessionDocument(document, profile);
    std::remove(document.c_str());
    return true;
}

std::map<std::string, int> samplesThrough(const Quellora::QLSessionProfile& profile, const std::string& program) {
    const auto functions = functionsOf(program);
    // Starts as an empty range, so with no functions the address test below rejects all frames.
    // Frames are compared with nm's addresses without a load offset, so the program must run at
    // its linked addresses.
    uint64_t textStart = ~0ull, textEnd = 0;
    for (const auto& function : functions) {
        textStart = std::min(textStart, function.second.first);
        textEnd = std::max(textEnd, function.second.second);
    }
    std::map<std::string, int> counts;
    EXPECT_FALSE(functions.empty()) << "nm found no functions in " << program;
    if (!profile.callStackData()) return counts;
    for (const auto& sample : profile.callStackData()->samples()) {
        std::vector<uint64_t> frames;
        sample->getFrames(frames);
        // A set, so a recursive function counts once per sample however many of its frames are on
        // the stack.
        std::set<std::string> seen;
        // The interrupted address, then return addresses, which point after
        // their call.
        for (size_t i = 0; i < frames.size(); ++i) {
            // A call can be the last instruction of its function. With the range [0x1139, 0x1153)
            // its return address is 0x1153, already outside; one less, 0x1152, still finds the
            // caller.
            const uint64_t address = i == 0 ? frames[i] : frames[i] - 1;
            if (address < textStart || address >= textEnd) continue;
            std::string found;
            for (const auto& function : functions) {
                if (address >= function.second.first && address < function.second.second) found = function.first;
            }
            EXPECT_FALSE(found.empty()) << std::hex << address << " is in no function of " << program;
            if (!found.empty()) seen.insert(found);
        }
        for (const std::string& name : seen) ++counts[name];
    }
    return counts;
}

PreloadedProgram::PreloadedProgram(const QueueNamespace& space, const std::vector<std::string>& argv, bool preload,
                                   const std::map<std::string, std::string>& env) {
    char logName[] = "/tmp/ql_vesk_log.XXXXXX";
    const int logFd = mkostemp(logName, O_CLOEXEC);
    logPath_ = logName;
    int out[2];
    if (logFd < 0 || pipe2(out, O_CLOEXEC) != 0) return;

    preload_ = preload;
    std::vector<std::string> args;
    if (preload) args = {QL_VESK_LAUNCH_PATH, QL_VESK_LIBRARY_PATH};
    args.insert(args.end(), argv.begin(), argv.end());
    // Later assignments win: the inherited environment, then the fixed settings, then the caller's
    // changes, which can therefore replace even LD_PRELOAD.
    std::map<std::string, std::string> variables;
    for (char** at = environ; *at; ++at) {
        const std::string entry = *at;
        const size_t equals = entry.find('=');
        if (equals != std::string::npos) variables[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    variables.erase("LD_PRELOAD");
    const std::string prefix = preloadPrefix();
    if (!prefix.empty()) variables["LD_PRELOAD"] = prefix;
    variables["ASAN_OPTIONS"] = "detect_leaks=0";
    variables["QL_PRINT_DEBUG"] = "1";
    variables["QL_PRINT_WARNING"] = "1";
    variables["QL_PRINT_ERROR"] = "1";
    for (const auto& change : env) variables[change.first] = change.second;
    std::vector<std::string> envText;
    for (const auto& variable : variables) envText.push_back(variable.first + "=" + variable.second);
    std::vector<char*> envp;
    // These pointers lead into envText, as those in argp lead into args, so neither vector may
    // change before execve. All of it is built before the fork to keep allocation out of the
    // child.
    for (std::string& text : envText) envp.push_back(&text[0]);
    envp.push_back(nullptr);
    std::vector<char*> argp;
    for (std::string& text : args) argp.push_back(&text[0]);
    argp.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
        if (!space.enter()) _exit(126);
        const int null = ::open("/dev/null", O_RDONLY);
        // dup2 clears close-on-exec on descriptors 0 to 2, so they survive the exec while the
        // originals close. Status 126 means the setup failed, 127 that execve did.
        if (null < 0 || dup2(null, 0) < 0 || dup2(out[1], 1) < 0 || dup2(logFd, 2) < 0) _exit(126);
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    ::close(out[1]);
    ::close(logFd);
    out_ = out[0];
}

PreloadedProgram::~PreloadedProgram() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        wait(std::chrono::seconds(30));
    }
    // A program killed here never ran its exit path: its threads' sample
    // files are left to whoever made it.
    if (preload_ && pid_ > 0 && reaped_) {
        // The private namespace replaces /dev/shm alone, so the child's /tmp is the test's /tmp
        // and its files can be found here by pid.
        const std::string pattern = "/tmp/" + std::to_string(pid_) + "_*_callstacks.*";
        glob_t found = {};
        if (::glob(pattern.c_str(), GLOB_NOSORT, nullptr, &found) == 0) {
            for (size_t i = 0; i < found.gl_pathc; ++i) ::unlink(found.gl_pathv[i]);
        }
        ::globfree(&found);
    }
    if (out_ >= 0) ::close(out_);
    if (!logPath_.empty()) ::unlink(logPath_.c_str());
}

// Returns the next line without its newline. An empty result can mean a timeout, the end of the
// output, a read error or a line that is really empty.
std::string PreloadedProgram::readLine(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Buffered text is searched before the clock is checked, so a complete line already read
        // is returned even with a limit of zero.
        const size_t newline = pending_.find('\n');
        if (newline != std::string::npos) {
            const std::string line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            // The logging switches taken from the environment are noted on
            // standard output.
            if (line.rfind("NOTE: initializing ", 0) == 0) continue;
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || out_ < 0) return "";
        pollfd entry = {out_, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, and the deadline check above decides
        // whether to give up.
        if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t got = ::read(out_, buffer, sizeof(buffer));
        if (got <= 0) return "";
        pending_.append(buffer, static_cast<size_t>(got));
    }
}

std::string PreloadedProgram::log() const {
    std::ifstream in(logPath_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool PreloadedProgram::waitForLog(const std::string& text, std::chrono::milliseconds limit) const {
    // Searches the whole log from its start, so text written before this call matches too.
    return waitUntil([&] { return log().find(text) != std::string::npos; }, limit);
}

bool PreloadedProgram::wait(std::chrono::milliseconds limit) {
    if (reaped_) return true;
    return waitUntil(
        [&] {
            int status = 0;
            // Does not block, so the limit holds. The raw wait status is stored, to be taken apart
            // with the usual wait macros.
            if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
            reaped_ = true;
            status_ = status;
            return true;
        },
        limit);
}

void PreloadedProgram::kill(int signal) {
    // Once reaped, the pid may belong to another process, so no signal is sent.
    if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
}

bool PreloadedProgram::running() {
    if (reaped_) return false;
    int status = 0;
    // Finding the program ended also reaps it; the status is saved here because a later wait
    // returns at once without asking the system.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        status_ = status;
        return false;
    }
    return true;
}

CommandResult runOwner(const QueueNamespace& space, pid_t target, const std::vector<std::string>& steps) {
    std::vector<std::string> argv = {QL_VESK_OWNER_PATH, std::to_string(target)};
    argv.insert(argv.end(), steps.begin(), steps.end());
    return runCommand(argv, {{"ASAN_OPTIONS", std::string("detect_leaks=0")}}, [&] { return space.enter(); });
}

std::vector<long> numbers(const std::string& line) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    std::vector<long> result;
    // The first word is dropped as a label and reading stops at the first thing that is not a
    // number: "sizes 4 8 x 9" gives 4 and 8, an empty line gives nothing.
    for (long n; in >> n;) result.push_back(n);
    return result;
}

}  // namespace qltest
