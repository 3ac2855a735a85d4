// The owning file descriptor and its whole-buffer reads and writes: reads and
// writes that a signal interrupts (handler installed without SA_RESTART) or
// cuts short carry on, the end of the file stops a read, errors are
// reported, and ownership moves so that a descriptor is closed exactly once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QLCore/Internal/QLFileDescriptor.h"

using Quellora::QLFileDescriptor;
using Quellora::readFully;
using Quellora::writeFully;

namespace {

std::atomic<int> handledSignals{0};

void countSignal(int) { handledSignals.fetch_add(1); }

// A handler for one real-time signal, installed without SA_RESTART so that
// the signal makes a blocked read or write return early; the previous action
// comes back at the end of the scope.
class InterruptingSignal {
public:
    InterruptingSignal() : signal_(SIGRTMIN + 6) {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = &countSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(signal_, &action, &saved_);
    }
    ~InterruptingSignal() { ::sigaction(signal_, &saved_, nullptr); }

    // Signals the thread and waits until its handler has run.
    void interrupt(pthread_t thread) const {
        const int before = handledSignals.load();
        ASSERT_EQ(::pthread_kill(thread, signal_), 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (handledSignals.load() == before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_NE(handledSignals.load(), before) << "the signal handler never ran";
    }

private:
    int signal_;
    struct sigaction saved_;
};

// A pipe whose two ends close at the end of the scope.
struct Pipe {
    QLFileDescriptor readEnd, writeEnd;
    Pipe() {
        int fds[2] = {-1, -1};
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            readEnd.reset(fds[0]);
            writeEnd.reset(fds[1]);
        }
    }
};

// Waits until the thread sleeps inside the system call `number`, as
// /proc/self/task/<tid>/syscall shows; false after ten seconds.
bool waitUntilBlockedIn(pid_t tid, long number) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(path);
        long current = -1;
        if (in >> current && current == number) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Waits until a reader has taken every byte out of the pipe; false after
// ten seconds.
bool waitUntilDrained(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int count = -1;
        if (::ioctl(fd, FIONREAD, &count) == 0 && count == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

std::vector<char> pattern(std::size_t size) {
    std::vector<char> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}

}  // namespace

TEST(FileDescriptor, ReadCarriesOnThroughSignalsUntilTheBufferIsFull) {
    if (!std::ifstream("/proc/self/syscall")) GTEST_SKIP() << "no /proc/<pid>/syscall to see a blocked read";
    const InterruptingSignal interrupting;
    Pipe pipe;
    ASSERT_TRUE(pipe.readEnd.isOpen());

    // A plain read of the same pipe gives up with EINTR: the signal does
    // interrupt.
    std::atomic<pid_t> tid{0};
    ssize_t plain = 0;
    int plainError = 0;
    std::thread control([&] {
        tid = static_cast<pid_t>(::syscall(SYS_gettid));
        char c;
        plain = ::read(pipe.readEnd.get(), &c, 1);
        plainError = errno;
    });
    while (tid.load() == 0) std::this_thread::yield();
    ASSERT_TRUE(waitUntilBlockedIn(tid, SYS_read));
    interrupting.interrupt(control.native_handle());
    control.join();
    ASSERT_EQ(plain, -1);
    ASSERT_EQ(plainError, EINTR);

    // Interrupted before the first byte and again between two short reads.
    const std::string first = "the first piece;", second = "the second piece";
    char buffer[32];
    ASSERT_EQ(sizeof buffer, first.size() + second.size());
    std::size_t done = 0;
    bool ok = false;
    tid = 0;
    std::thread reader([&] {
        tid = static_cast<pid_t>(::syscall(SYS_gettid));
        ok = readFully(pipe.readEnd.get(), buffer, sizeof buffer, done);
    });
    while (tid.load() == 0) std::this_thread::yield();
    ASSERT_TRUE(waitUntilBlockedIn(tid, SYS_read));
    interrupting.interrupt(reader.native_handle());
    ASSERT_TRUE(writeFully(pipe.writeEnd.get(), first.data(), first.size()));
    ASSERT_TRUE(waitUntilDrained(pipe.readEnd.get()));
    ASSERT_TRUE(waitUntilBlockedIn(tid, SYS_read));
    interrupting.interrupt(reader.native_handle());
    ASSERT_TRUE(writeFully(pipe.writeEnd.get(), second.data(), second.size()));
    reader.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(done, sizeof buffer);
    EXPECT_EQ(std::string(buffer, done), first + second);
}

TEST(FileDescriptor, WriteLargerThanThePipeCarriesOnThroughSignalsAndShortWrites) {
    if (!std::ifstream("/proc/self/syscall")) GTEST_SKIP() << "no /proc/<pid>/syscall to see a blocked write";
    const InterruptingSignal interrupting;
    Pipe pipe;
    ASSERT_TRUE(pipe.readEnd.isOpen());
    const int capacity = ::fcntl(pipe.writeEnd.get(), F_SETPIPE_SZ, 4096);
    ASSERT_GT(capacity, 0);
    const std::vector<char> data = pattern(64 * static_cast<std::size_t>(capacity) + 123);

    // A plain write into the full pipe comes back short when interrupted.
    std::atomic<pid_t> tid{0};
    ssize_t plain = 0;
    std::thread control([&] {
        tid = static_cast<pid_t>(::syscall(SYS_gettid));
        plain = ::write(pipe.writeEnd.get(), data.data(), data.size());
    });
    while (tid.load() == 0) std::this_thread::yield();
    ASSERT_TRUE(waitUntilBlockedIn(tid, SYS_write));
    interrupting.interrupt(control.native_handle());
    control.join();
    ASSERT_EQ(plain, capacity) << "a plain write is cut short by the signal";
    std::vector<char> drained(static_cast<std::size_t>(capacity));
    std::size_t got = 0;
    ASSERT_TRUE(readFully(pipe.readEnd.get(), drained.data(), drained.size(), got));

    // The whole write goes through while the reader takes the data in pieces
    // and the writer is interrupted each time the pipe is full.
    std::size_t written = 0;
    bool ok = false;
    tid = 0;
    std::thread writer([&] {
        tid = static_cast<pid_t>(::syscall(SYS_gettid));
        ok = writeFully(pipe.writeEnd.get(), data.data(), data.size(), &written);
        pipe.writeEnd.reset();
    });
    while (tid.load() == 0) std::this_thread::yield();
    std::vector<char> received(data.size() + 10);
    std::size_t at = 0;
    for (int round = 0; round < 8; ++round) {
        ASSERT_TRUE(waitUntilBlockedIn(tid, SYS_write));
        interrupting.interrupt(writer.native_handle());
        const std::size_t piece = static_cast<std::size_t>(capacity) / 2 + 100 * static_cast<std::size_t>(round);
        ASSERT_TRUE(readFully(pipe.readEnd.get(), received.data() + at, piece, got));
        ASSERT_EQ(got, piece);
        at += got;
    }
    ASSERT_TRUE(readFully(pipe.readEnd.get(), received.data() + at, received.size() - at, got));
    writer.join();
    at += got;
    EXPECT_TRUE(ok);
    EXPECT_EQ(written, data.size());
    ASSERT_EQ(at, data.size()) << "the read stops at the end of the data";
    EXPECT_TRUE(std::equal(data.begin(), data.end(), received.begin()));
}

TEST(FileDescriptor, ReadStopsAtTheEndAndErrorsCountWhatCameBefore) {
    // The end of the file: true with what was there.
    Pipe pipe;
    ASSERT_TRUE(writeFully(pipe.writeEnd.get(), "0123456789", 10));
    pipe.writeEnd.reset();
    char buffer[100];
    std::size_t done = 99;
    EXPECT_TRUE(readFully(pipe.readEnd.get(), buffer, sizeof buffer, done));
    EXPECT_EQ(std::string(buffer, done), "0123456789");
    EXPECT_TRUE(readFully(pipe.readEnd.get(), buffer, sizeof buffer, done));
    EXPECT_EQ(done, 0u);

    // Errors: a descriptor that is not open, and a full pipe that does not
    // block, after the bytes that fit.
    errno = 0;
    EXPECT_FALSE(readFully(-1, buffer, sizeof buffer, done));
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(done, 0u);
    Pipe full;
    const int capacity = ::fcntl(full.writeEnd.get(), F_SETPIPE_SZ, 4096);
    ASSERT_GT(capacity, 0);
    ASSERT_EQ(::fcntl(full.writeEnd.get(), F_SETFL, O_NONBLOCK), 0);
    const std::vector<char> data = pattern(static_cast<std::size_t>(capacity) * 3);
    std::size_t written = 0;
    errno = 0;
    EXPECT_FALSE(writeFully(full.writeEnd.get(), data.data(), data.size(), &written));
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(written, static_cast<std::size_t>(capacity));

    // A pipe nobody reads any more.
    struct sigaction ignore, saved;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &saved);
    full.readEnd.reset();
    errno = 0;
    EXPECT_FALSE(writeFully(full.writeEnd.get(), "x", 1, &written));
    EXPECT_EQ(errno, EPIPE);
    EXPECT_EQ(written, 0u);
    ::sigaction(SIGPIPE, &saved, nullptr);
}

TEST(FileDescriptor, OwnershipMovesAndTheDescriptorClosesExactlyOnce) {
    Pipe pipe;
    const int fd = pipe.readEnd.release();
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(pipe.readEnd.isOpen());

    auto from = std::make_unique<QLFileDescriptor>(fd);
    auto to = std::make_unique<QLFileDescriptor>(std::move(*from));
    EXPECT_EQ(from->get(), -1);
    EXPECT_EQ(to->get(), fd);
    auto assigned = std::make_unique<QLFileDescriptor>();
    *assigned = std::move(*to);
    QLFileDescriptor& same = *assigned;
    *assigned = std::move(same);
    EXPECT_EQ(to->get(), -1);
    ASSERT_EQ(assigned->get(), fd);
    EXPECT_TRUE(isOpen(fd));

    assigned.reset();
    EXPECT_FALSE(isOpen(fd)) << "the last owner closes the descriptor";
    // The number now names another open file; the moved-from objects must
    // leave it alone.
    ASSERT_EQ(::dup2(pipe.writeEnd.get(), fd), fd);
    from.reset();
    to.reset();
    EXPECT_TRUE(isOpen(fd));

    // release gives the descriptor back unclosed; reset closes the old one
    // and takes the new one.
    {
        QLFileDescriptor owner(fd);
        EXPECT_EQ(owner.release(), fd);
    }
    EXPECT_TRUE(isOpen(fd));
    const int other = ::dup(fd);
    ASSERT_GE(other, 0);
    {
        QLFileDescriptor owner(fd);
        owner.reset(other);
        EXPECT_FALSE(isOpen(fd));
        EXPECT_EQ(owner.get(), other);
    }
    EXPECT_FALSE(isOpen(other));
}

TEST(FileDescriptor, OpenAddsCloseOnExec) {
    const QLFileDescriptor file = QLFileDescriptor::open("/proc/self/stat", O_RDONLY);
    ASSERT_TRUE(file.isOpen());
    EXPECT_TRUE(::fcntl(file.get(), F_GETFD) & FD_CLOEXEC);
    errno = 0;
    const QLFileDescriptor missing = QLFileDescriptor::open("/proc/self/no-such-file", O_RDONLY);
    EXPECT_FALSE(missing.isOpen());
    EXPECT_EQ(errno, ENOENT);
}
