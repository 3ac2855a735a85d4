#include "QLProfile/QLDriverFilesystem.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "QLCore/Internal/QLFileDescriptor.h"
#include "QLCore/QLEffectiveUser.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"

namespace Quellora {

const std::string QLDriverFilesystem::TEMP_FILE_PREFIX("quellora-profile");
bool QLDriverFilesystem::debug_ = std::getenv("QL_DEBUG_DRIVER_FILESYSTEM") != nullptr;

namespace {

constexpr size_t PathBufferSize = 4096;
// The longest first line a control file gives.
constexpr size_t LineLimit = 4096;

// The path a descriptor was opened on, for messages only; empty (and logged)
// when the link cannot be read. A link text that fills the buffer is cut to
// one byte less than its size.
std::string FileDescriptorPath(int fd) {
    char link[PathBufferSize];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PathBufferSize];
    const ssize_t n = ::readlink(link, target, sizeof target);
    if (n < 0) {
        const int err = errno;
        QL_LOG_ERROR("failed to read link " << link << " - " << std::strerror(err));
        return std::string();
    }
    return std::string(target, std::min(static_cast<size_t>(n), PathBufferSize - 1));
}

// A kernel refusal that asks to try again: an interrupted call at once, a
// call that would block after a short pause, so that a real-time read thread
// never spins on a busy driver.
bool retryAfter(int err) {
    if (err == EINTR) return true;
    if (err != EAGAIN) return false;
    const struct timespec pause = {0, 1000000};
    ::nanosleep(&pause, nullptr);
    return true;
}

// One transfer of at most what the 32-bit count can report.
size_t transferLength(uint64_t length) {
    constexpr uint64_t Largest = 0x7ffff000;  // the most one read or write moves on Linux
    return static_cast<size_t>(length < Largest ? length : Largest);
}

// True when the descriptor is at offset 0 or cannot seek at all.
bool rewind(int fd) {
    if (::lseek(fd, 0, SEEK_SET) != static_cast<off_t>(-1) || errno == ESPIPE) return true;
    const int err = errno;
    QL_LOG_ERROR("failed to seek file descriptor #" << fd << " [" << FileDescriptorPath(fd) << "] - "
                                                    << std::strerror(err) << " (" << err << ")");
    return false;
}

// One read or write of a descriptor: `call` makes it, `what` names it in
// the failure message. Never as root: the descriptor keeps its rights.
template <typename Call>
bool transfer(int fd, bool seek, const char* what, int32_t& count, Call call) {
    count = 0;
    if (fd < 0) return false;
    for (;;) {
        if (seek && !rewind(fd)) return false;
        const ssize_t n = call();
        if (n >= 0) {
            count = static_cast<int32_t>(n);
            return true;
        }
        const int err = errno;
        if (retryAfter(err)) continue;
        QL_LOG_ERROR("failed to " << what << " file descriptor #" << fd << " [" << FileDescriptorPath(fd) << "] - "
                                  << std::strerror(err) << " (" << err << ")");
        return false;
    }
}

}  // namespace

QLDriverFilesystem::QLDriverFilesystem(const std::string& root) : root_(root) {}

QLDriverFilesystem::~QLDriverFilesystem() = default;

bool QLDriverFilesystem::readString(const std::string& name, std::string& text) const {
    text.clear();
    QLEffectiveUser root(0, 0);
    // Opened without waiting, and read with bounded waits: a FIFO in the
    // control file's place fails instead of stalling its reader.
    bool regular = false;
    QLFileDescriptor file = openTextFile(path(name).c_str(), true, regular);
    if (!file.isOpen()) return false;
    const int fd = file.get();
    // Control files are a line or two and give their value in one read: a
    // read that fills less than it asked for ends the file. Otherwise read
    // on up to the first line feed, cutting a file that never ends a line (a
    // device) at a page.
    char buffer[LineLimit];
    size_t have = 0;
    bool ok = true;
    while (have < sizeof buffer) {
        const ssize_t n = readTextFile(fd, regular, buffer + have, sizeof buffer - have);
        if (n < 0) {
            ok = false;
            break;
        }
        const size_t asked = sizeof buffer - have;
        const void* feed = std::memchr(buffer + have, '\n', static_cast<size_t>(n));
        have += static_cast<size_t>(n);
        if (feed) {
            have = static_cast<size_t>(static_cast<const char*>(feed) - buffer);
            break;
        }
        if (static_cast<size_t>(n) < asked) break;
    }
    if (ok) text.assign(buffer, have);
    return ok;
}

bool QLDriverFilesystem::writeString(const std::string& name, const std::string& text) const {
    QLEffectiveUser root(0, 0);
    // Never waits: a FIFO without a reader in the file's place fails (ENXIO).
    const int fd = ::open(path(name).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    // A driver takes a value in one write; a refusal of it (or of the close)
    // is the driver rejecting the value.
    bool ok = true;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 && errno != EINTR) ok = false;
    return ok;
}

template <typename T>
bool QLDriverFilesystem::writeInt(const std::string& name, T value) const {
    return writeString(name, std::to_string(value));
}

template bool QLDriverFilesystem::writeInt<int32_t>(const std::string&, int32_t) const;
template bool QLDriverFilesystem::writeInt<uint64_t>(const std::string&, uint64_t) const;

bool QLDriverFilesystem::exists(const std::string& name) const {
    QLEffectiveUser root(0, 0);
    return ::access(path(name).c_str(), F_OK) == 0;
}

bool QLDriverFilesystem::openFileDescriptor(const std::string& name, int& fd) const {
    QLEffectiveUser root(0, 0);
    const std::string full = path(name);
    // Opened without waiting (a device's open may wait otherwise), then made
    // blocking again: the read thread waits in the driver's read by design.
    fd = ::open(full.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            const int err = errno;
            ::close(fd);
            fd = -1;
            errno = err;
        }
    }
    if (fd < 0) {
        const int err = errno;
        fd = -1;
        QL_LOG_ERROR("failed to open " << full << " - " << std::strerror(err) << " (" << err << ")");
        return false;
    }
    if (debug_) QL_LOG_DEBUG("opened file descriptor #" << fd << " [" << FileDescriptorPath(fd) << "]");
    return true;
}

bool QLDriverFilesystem::readFileDescriptor(int fd, void* destination, uint64_t length, int32_t& bytesRead,
                                            bool seek) const {
    return transfer(fd, seek, "read", bytesRead, [&] { return ::read(fd, destination, transferLength(length)); });
}

bool QLDriverFilesystem::writeFileDescriptor(int fd, const void* source, uint64_t length, int32_t& bytesWritten,
                                             bool seek) const {
    return transfer(fd, seek, "write", bytesWritten, [&] { return ::write(fd, source, transferLength(length)); });
}

void QLDriverFilesystem::closeFileDescriptor(int fd) const {
    QLEffectiveUser root(0, 0);
    if (fd < 0) return;
    // The path is gone once the descriptor is: take it first for the message.
    const std::string where = FileDescriptorPath(fd);
    if (::close(fd) != 0) {
        const int err = errno;
        QL_LOG_ERROR("failed to close file descriptor #" << fd << " [" << where << "] - " << std::strerror(err) << " ("
                                                         << err << ")");
    }
}

int QLDriverFilesystem::ioControl(int fd, int request, void* argument) const {
    QLEffectiveUser root(0, 0);
    return ::ioctl(fd, static_cast<unsigned long>(request), argument);
}

int QLDriverFilesystem::ioControl(const std::string& name, int request, void* argument) const {
    QLEffectiveUser root(0, 0);
    int fd = -1;
    if (!openFileDescriptor(name, fd)) return -5;
    const int result = ioControl(fd, request, argument);
    closeFileDescriptor(fd);
    return result;
}

bool QLDriverFilesystem::createTempFile(std::string& path) const {
    QLEffectiveUser root(0, 0);
    return CreateTempFile(path, TEMP_FILE_PREFIX);
}

bool QLDriverFilesystem::removeTempFile(const std::string& path) const {
    QLEffectiveUser root(0, 0);
    if (!FileExists(path)) return false;
    return FileRemove(path);
}

bool QLDriverFilesystem::lookupDcookie(uint64_t cookie, std::string& path) const {
    if (dcookieResolver_) {
        if (dcookieResolver_(cookie, path)) return true;
        if (cookie != 0) QL_LOG_WARNING("lookup dcookie 0x" << std::hex << cookie << std::dec << " failed (-1)");
        return false;
    }
    QLEffectiveUser root(0, 0);
    char buffer[PathBufferSize];
#if defined(SYS_lookup_dcookie)
    const long result = ::syscall(SYS_lookup_dcookie, cookie, buffer, sizeof buffer);
#elif defined(__x86_64__)
    const long result = ::syscall(212, cookie, buffer, sizeof buffer);
#else
    errno = ENOSYS;
    const long result = -1;
#endif
    if (result < 0) {
        if (cookie != 0)
            QL_LOG_WARNING("lookup dcookie 0x" << std::hex << cookie << std::dec << " failed (" << result << ")");
        return false;
    }
    // The kernel says how much it wrote; a path that fills the buffer ends there.
    const size_t limit = std::min(static_cast<size_t>(result), sizeof buffer);
    const void* end = std::memchr(buffer, '\0', limit);
    path.assign(buffer, end ? static_cast<const char*>(end) - buffer : limit);
    return true;
}

}  // namespace Quellora
