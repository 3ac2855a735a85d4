// The stand-in of the kernel sampling drivers at their real control
// directories, /dev/qlprofile (the own driver) and /dev/oprofile, for the
// sampler tests: the calling thread enters a private
// mount namespace with a tmpfs over /dev (null, zero and urandom bound back)
// holding the stand-in control directory. Its event buffer is a FIFO the
// stand-in writes as the driver would, and "enable" is a FIFO too, so that
// the stand-in sees each value as it is written. Two threads
// answer the control files: "enable" (1 stamps the start with the
// time-stamp counter), "dump" (one harmless module-loaded record, so that a
// blocked read returns) and "adapt" (an adapt record with the factor one
// higher than the last).
#ifndef QLTESTS_OWNDRIVERSTANDIN_H
#define QLTESTS_OWNDRIVERSTANDIN_H

#include <fcntl.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <x86intrin.h>

#include <poll.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DriverWordStream.h"
#include "StandInDriver.h"

namespace standin {

const char* const OwnDriverRoot = "/dev/qlprofile";
const char* const OprofileDriverRoot = "/dev/oprofile";

// Puts the calling thread (and the threads and children it makes from now
// on) into a private mount namespace whose /dev is a fresh tmpfs with null,
// zero and urandom bound back and the own driver's control directory, words
// of `wordSize` bytes and a buffer of `bufferWords` words. Answers why not,
// or "" when done.
inline std::string EnterPrivateDevWithDriver(const std::string& root, Layout layout, unsigned wordSize,
                                             uint64_t bufferWords) {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("private mounts: ") + std::strerror(errno);
    char pattern[] = "/tmp/ql-dev.XXXXXX";
    if (!::mkdtemp(pattern)) return std::string("mkdtemp: ") + std::strerror(errno);
    const std::string fresh = pattern;
    if (::mount("tmpfs", fresh.c_str(), "tmpfs", 0, "mode=0755") != 0)
        return std::string("tmpfs: ") + std::strerror(errno);
    for (const char* name : {"null", "zero", "urandom"}) {
        const std::string target = fresh + "/" + name;
        if (!writeText(target, "") ||
            ::mount((std::string("/dev/") + name).c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return std::string("bind /dev/") + name + ": " + std::strerror(errno);
    }
    if (::mount(fresh.c_str(), "/dev", nullptr, MS_MOVE, nullptr) != 0)
        return std::string("move to /dev: ") + std::strerror(errno);
    ::rmdir(fresh.c_str());
    if (!makeControlDirectory(root, layout)) return "cannot make " + root;
    // oprofile's directory has no "enable" of the own driver's list.
    ::unlink((root + "/enable").c_str());
    if (!writeText(root + "/pointer_size", std::to_string(wordSize) + "\n") ||
        !writeText(root + "/buffer_size", std::to_string(bufferWords) + "\n") ||
        ::mkfifo((root + "/enable").c_str(), 0600) != 0)
        return "cannot lay out " + root;
    // A loss counter for every processor, as the driver has.
    const long processors = ::sysconf(_SC_NPROCESSORS_CONF);
    for (long cpu = 1; cpu < processors; ++cpu) {
        const std::string dir = root + "/stats/cpu" + std::to_string(cpu);
        if (::mkdir(dir.c_str(), 0755) != 0 || !writeText(dir + "/sample_lost_overflow", "0\n"))
            return "cannot make " + dir;
    }
    return "";
}

inline std::string EnterPrivateDevWithOwnDriver(unsigned wordSize = 8, uint64_t bufferWords = 65536) {
    return EnterPrivateDevWithDriver(OwnDriverRoot, Layout::Own, wordSize, bufferWords);
}

// Runs `body` on a thread of its own inside EnterPrivateDevWithDriver's
// namespace, pinned to the processor it starts on (time-stamp counters of
// different processors are not compared); answers why it could not, or "".
inline std::string RunWithDriver(const std::string& root, Layout layout, const std::function<void()>& body,
                                 unsigned wordSize = 8) {
    std::string why;
    std::thread runner([&] {
        why = EnterPrivateDevWithDriver(root, layout, wordSize, 65536);
        if (!why.empty()) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(static_cast<unsigned>(::sched_getcpu()), &one);
        if (::sched_setaffinity(0, sizeof one, &one) != 0) {
            why = std::string("sched_setaffinity: ") + std::strerror(errno);
            return;
        }
        body();
    });
    runner.join();
    return why;
}

inline std::string RunWithOwnDriver(const std::function<void()>& body, unsigned wordSize = 8) {
    return RunWithDriver(OwnDriverRoot, Layout::Own, body, wordSize);
}

inline std::string RunWithOprofileDriver(const std::function<void()>& body, unsigned wordSize = 8) {
    return RunWithDriver(OprofileDriverRoot, Layout::Oprofile, body, wordSize);
}

class OwnDriver {
public:
    // Over the control directory made by EnterPrivateDevWithDriver.
    explicit OwnDriver(unsigned wordSize = 8, const std::string& root = OwnDriverRoot)
        : stream_(wordSize), root_(root) {
        // Read and write: the FIFO never lacks a reader, so writes never
        // fail and opening never blocks.
        buffer_ = ::open((root_ + "/buffer").c_str(), O_RDWR | O_CLOEXEC);
        // "enable" is held open for reading and writing too: a value the
        // sampler writes never meets a FIFO without a reader, and each
        // value is one byte.
        enableFd_ = ::open((root_ + "/enable").c_str(), O_RDWR | O_CLOEXEC);
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        watch_ = ::inotify_init1(IN_CLOEXEC);
        ::inotify_add_watch(watch_, root_.c_str(), IN_CLOSE_WRITE);
        control_ = std::thread([this] { _controlLoop(); });
        enable_ = std::thread([this] { _enableLoop(); });
    }
    ~OwnDriver() {
        uint64_t one = 1;
        (void)!::write(stop_, &one, sizeof one);
        control_.join();
        (void)!::write(enableFd_, "q", 1);
        enable_.join();
        ::close(enableFd_);
        ::close(buffer_);
        ::close(stop_);
        ::close(watch_);
    }

    // Called on the stand-in's thread with each value written to "enable",
    // as soon as it is read.
    std::function<void(const std::string&)> onEnable;

    // Writes the stream's words into the event buffer, as the driver would,
    // and keeps them in the record of everything written.
    void write(const WordStream& stream) {
        std::lock_guard<std::mutex> guard(lock_);
        _write(stream);
    }
    // Everything the stand-in wrote, in order.
    WordStream written() const {
        std::lock_guard<std::mutex> guard(lock_);
        return stream_;
    }
    // Bytes written but not read yet.
    int pending() const {
        int bytes = 0;
        ::ioctl(buffer_, FIONREAD, &bytes);
        return bytes;
    }
    std::vector<std::string> enableValues() const {
        std::lock_guard<std::mutex> guard(lock_);
        return enables_;
    }
    // The time-stamp counter read when "enable" became 1.
    uint64_t enableStamp() const { return enableStamp_; }
    int dumps() const { return dumps_; }
    int adapts() const { return adapts_; }

private:
    void _write(const WordStream& stream) {
        const std::string& bytes = stream.bytes();
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(buffer_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
        stream_.append(stream);
    }
    void _enableLoop() {
        char value;
        while (::read(enableFd_, &value, 1) == 1) {
            if (value == 'q') return;
            if (value == '1') enableStamp_ = __rdtsc();
            const std::string text(1, value);
            if (onEnable) onEnable(text);
            std::lock_guard<std::mutex> guard(lock_);
            enables_.push_back(text);
        }
    }
    void _controlLoop() {
        alignas(inotify_event) char events[4096];
        for (;;) {
            pollfd fds[2] = {{stop_, POLLIN, 0}, {watch_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[0].revents) return;
            const ssize_t n = ::read(watch_, events, sizeof events);
            for (ssize_t at = 0; at < n;) {
                const inotify_event* event = reinterpret_cast<const inotify_event*>(events + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                const std::string name = event->len ? event->name : "";
                std::lock_guard<std::mutex> guard(lock_);
                WordStream answer(stream_.wordSize());
                if (name == "dump") {
                    ++dumps_;
                    _write(answer.escape(6));
                } else if (name == "adapt") {
                    ++adapts_;
                    factor_ += 1;
                    _write(answer.adapt(factor_));
                }
            }
        }
    }

    mutable std::mutex lock_;
    WordStream stream_;
    std::vector<std::string> enables_;
    std::string root_;
    int buffer_ = -1;
    int enableFd_ = -1;
    int stop_ = -1;
    int watch_ = -1;
    uint32_t factor_ = 1;
    std::atomic<uint64_t> enableStamp_{0};
    std::atomic<int> dumps_{0};
    std::atomic<int> adapts_{0};
    std::thread control_;
    std::thread enable_;
};

}  // namespace standin

#endif
