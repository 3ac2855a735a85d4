// Owner of one open file descriptor (closed once, on destruction or reset),
// with whole-buffer reads and writes that retry calls a signal interrupted.
#ifndef QLCORE_INTERNAL_QLFILEDESCRIPTOR_H
#define QLCORE_INTERNAL_QLFILEDESCRIPTOR_H

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace Quellora {

class QLFileDescriptor {
public:
    QLFileDescriptor() noexcept = default;
    // Takes over `fd` (-1 for none).
    explicit QLFileDescriptor(int fd) noexcept : fd_(fd) {}
    ~QLFileDescriptor() { reset(); }

    QLFileDescriptor(QLFileDescriptor&& other) noexcept : fd_(other.release()) {}
    QLFileDescriptor& operator=(QLFileDescriptor&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    QLFileDescriptor(const QLFileDescriptor&) = delete;
    QLFileDescriptor& operator=(const QLFileDescriptor&) = delete;

    // Opens `path` with close-on-exec added to `flags`, retrying an open a
    // signal interrupted; not open (errno set) on failure.
    static QLFileDescriptor open(const char* path, int flags, mode_t mode = 0) noexcept {
        int fd;
        do {
            fd = ::open(path, flags | O_CLOEXEC, mode);
        } while (fd < 0 && errno == EINTR);
        return QLFileDescriptor(fd);
    }

    int get() const noexcept { return fd_; }
    bool isOpen() const noexcept { return fd_ >= 0; }

    // Gives up ownership without closing; the descriptor, or -1.
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

    // Closes the descriptor held, if any (once: a close is never retried,
    // the kernel frees the number even when interrupted), and takes over
    // `fd`. errno is left as it was, so a caller can still report the error
    // that made it give up the descriptor.
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0 && fd_ != fd) {
            const int saved = errno;
            ::close(fd_);
            errno = saved;
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Reads up to `size` bytes into `buffer`, looping over short reads and
// retrying reads a signal interrupted, until the buffer is full or the end
// of the file. `done` receives the number of bytes read (fewer than `size`
// at the end of the file). False on a read error (errno set); `done` then
// counts the bytes that came before it. Async-signal-safe.
inline bool readFully(int fd, void* buffer, std::size_t size, std::size_t& done) noexcept {
    done = 0;
    char* const bytes = static_cast<char*>(buffer);
    while (done < size) {
        const ssize_t n = ::read(fd, bytes + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0) {
            return true;
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// Writes all `size` bytes of `data`, looping over short writes and retrying
// writes a signal interrupted. False on a write error (errno set; a write
// that takes nothing counts as EIO); `done`, when given, receives the number
// of bytes written. No allocation and no locks: async-signal-safe.
inline bool writeFully(int fd, const void* data, std::size_t size, std::size_t* done = nullptr) noexcept {
    const char* const bytes = static_cast<const char*>(data);
    std::size_t written = 0;
    bool ok = true;
    while (written < size) {
        const ssize_t n = ::write(fd, bytes + written, size - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
        } else if (n == 0) {
            errno = EIO;
            ok = false;
            break;
        } else if (errno != EINTR) {
            ok = false;
            break;
        }
    }
    if (done) *done = written;
    return ok;
}

// Kernel text files (/proc, /sys, a driver's control directory) answer at
// once. Whatever stands in their place must not stall the reader either: a
// FIFO without a writer, or one whose writer sends nothing, is waited for at
// most this long per read.
constexpr int kTextFileWaitMilliseconds = 500;

// Opens a kernel text file for reading without waiting (a FIFO's open waits
// for a writer otherwise). Not open, with errno set, on failure; a directory,
// a socket, and a device unless `devices` is true, are refused with EINVAL.
// `regular` tells whether reads can skip the wait.
inline QLFileDescriptor openTextFile(const char* path, bool devices, bool& regular) noexcept {
    QLFileDescriptor file = QLFileDescriptor::open(path, O_RDONLY | O_NONBLOCK);
    regular = false;
    if (!file.isOpen()) return file;
    struct stat status;
    if (::fstat(file.get(), &status) != 0) {
        file.reset();
        return file;
    }
    regular = S_ISREG(status.st_mode);
    const bool device = S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode);
    if (!regular && !S_ISFIFO(status.st_mode) && !(devices && device)) {
        file.reset();
        errno = EINVAL;
    }
    return file;
}

// Waits up to `wait` milliseconds for bytes (or the end) to come from a file
// opened by openTextFile that is not regular; false with ETIMEDOUT when none
// came, or with the poll's error.
inline bool waitTextFile(int fd, int wait = kTextFileWaitMilliseconds) noexcept {
    for (;;) {
        struct pollfd ready = {fd, POLLIN, 0};
        const int n = ::poll(&ready, 1, wait);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = ETIMEDOUT;
        return n > 0;
    }
}

// One read of at most `size` bytes from a file opened by openTextFile: for a
// file that is not regular it first waits up to `wait` milliseconds for
// bytes (or the end) to come, and fails with ETIMEDOUT when none did.
// Retries reads a signal interrupted. The byte count, 0 at the end, or -1.
inline ssize_t readTextFile(int fd, bool regular, void* buffer, std::size_t size,
                            int wait = kTextFileWaitMilliseconds) noexcept {
    if (!regular && !waitTextFile(fd, wait)) return -1;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0 || errno != EINTR) {
            // Polled ready yet nothing to read: the wait is over all the same.
            if (n < 0 && errno == EAGAIN) errno = ETIMEDOUT;
            return n;
        }
    }
}

}  // namespace Quellora

#endif
