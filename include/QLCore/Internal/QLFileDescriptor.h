// Owner of one open file descriptor (closed once, on destruction or reset),
// with whole-buffer reads and writes that retry calls a signal interrupted.
#ifndef QLCORE_INTERNAL_QLFILEDESCRIPTOR_H
#define QLCORE_INTERNAL_QLFILEDESCRIPTOR_H

#include <fcntl.h>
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

}  // namespace Quellora

#endif
