// A child process for tests: started with posix_spawnp from an argument list
// and a full environment, its standard input and output connected to pipes.
// Standard error is inherited, so a child's complaints show in the test log,
// unless the child is quiet (its standard error then goes to /dev/null).
#ifndef QLTESTS_TESTCHILD_H
#define QLTESTS_TESTCHILD_H

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

// Constructing a TestChild starts the program, and the parent then reads what it prints through
// one buffer shared by readLine, readLines and readAll, so text taken by one is gone for the
// others. Nothing here writes to the child's input; closing it only signals end of input. wait
// reads nothing, so drain large output before calling it: a child blocked on a full pipe would not
// exit. Destruction closes both pipes and reaps a child not yet waited for.
extern char** environ;

class TestChild {
public:
    using Environment = std::map<std::string, std::string>;

    static Environment currentEnvironment() {
        Environment env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            // Splits at the first '=', so "A=b=c" gives "A" the value "b=c"; an entry without '='
            // is dropped.
            const size_t eq = entry.find('=');
            if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        return env;
    }

    TestChild(const std::vector<std::string>& argv, const Environment& env, bool quiet = false) {
        int in[2], out[2];
        // Close-on-exec keeps the parent's pipe ends out of the child, which would otherwise hold
        // its own input open and never see it end.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<std::string> entries;
        for (const auto& kv : env) entries.push_back(kv.first + "=" + kv.second);
        // Pointers are taken only once entries is complete, since its growth could move the
        // strings.
        std::vector<char*> envp;
        for (std::string& e : entries) envp.push_back(&e[0]);
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
        // A throwing constructor runs no destructor, so the remaining pipe ends are closed here.
        if (rc != 0) {
            closeInput();
            ::close(output_);
            throw std::runtime_error("cannot start " + argv[0]);
        }
    }

    ~TestChild() {
        closeInput();
        // Closed before waiting, so a child still writing gets an error or SIGPIPE instead of
        // blocking forever.
        if (output_ >= 0) ::close(output_);
        if (pid_ > 0) wait();
    }

    TestChild(const TestChild&) = delete;
    TestChild& operator=(const TestChild&) = delete;

    pid_t pid() const { return pid_; }

    // The next line of output without its newline; false at end of output.
    bool readLine(std::string& line) {
        for (;;) {
            const size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return true;
            }
            // A last line without a newline still counts: "a\nb" gives "a", then "b", then false.
            if (!fill()) {
                if (buffer_.empty()) return false;
                line.swap(buffer_);
                buffer_.clear();
                return true;
            }
        }
    }

    // Everything the child writes until it closes its output.
    std::string readAll() {
        while (fill()) {
        }
        std::string all;
        all.swap(buffer_);
        return all;
    }

    std::vector<std::string> readLines() {
        std::vector<std::string> lines;
        for (std::string line; readLine(line);) lines.push_back(line);
        return lines;
    }

    void closeInput() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
    }

    // The raw wait status.
    int wait() {
        // A child that reads until end of input would not exit while this end stays open.
        closeInput();
        int status = -1;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        // Keeps the destructor from waiting a second time.
        pid_ = -1;
        return status;
    }

private:
    // Appends one chunk to the buffer; false means end of output or a read error alike.
    bool fill() {
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::read(output_, chunk, sizeof chunk);
            if (n > 0) {
                buffer_.append(chunk, static_cast<size_t>(n));
                return true;
            }
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
    }

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string buffer_;
};

#endif
