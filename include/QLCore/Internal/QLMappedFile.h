// Read-only mapping of a whole regular file, and the open that goes before
// it, for the readers of executables and archives. Paths come from process
// maps, debug links and callers, so only a regular file is taken: the open
// never waits (a FIFO or device at the path is opened without blocking, seen
// by fstat and refused unread), and an empty file maps to nothing.
#ifndef QLCORE_INTERNAL_QLMAPPEDFILE_H
#define QLCORE_INTERNAL_QLMAPPEDFILE_H

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "QLCore/Internal/QLFileDescriptor.h"

namespace Quellora {

class QLMappedFile {
public:
    QLMappedFile() noexcept = default;
    // Maps `path`; isOpen() tells whether it worked.
    explicit QLMappedFile(const std::string& path) noexcept { open(path); }
    ~QLMappedFile() { close(); }

    QLMappedFile(const QLMappedFile&) = delete;
    QLMappedFile& operator=(const QLMappedFile&) = delete;
    QLMappedFile(QLMappedFile&& other) noexcept : data_(other.data_), size_(other.size_) {
        other.data_ = nullptr;
        other.size_ = 0;
    }
    QLMappedFile& operator=(QLMappedFile&& other) noexcept {
        if (this != &other) {
            close();
            data_ = other.data_;
            size_ = other.size_;
            other.data_ = nullptr;
            other.size_ = 0;
        }
        return *this;
    }

    // Opens `path` for reading when it is a regular file, without waiting on
    // it, and answers the descriptor with the file's size in `size`. Not
    // open (errno set; ENODEV for something other than a regular file) when
    // the path cannot be opened or is no regular file; `size` is then 0.
    static QLFileDescriptor openRegularFile(const std::string& path, uint64_t& size) noexcept {
        size = 0;
        QLFileDescriptor file = QLFileDescriptor::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
        if (!file.isOpen()) return file;
        struct stat info;
        if (::fstat(file.get(), &info) != 0) {
            file.reset();
            return file;
        }
        if (!S_ISREG(info.st_mode) || info.st_size < 0) {
            file.reset();
            errno = ENODEV;
            return file;
        }
        size = static_cast<uint64_t>(info.st_size);
        return file;
    }

    // Reads up to `length` bytes at `offset` of an open file into `buffer`,
    // retrying reads a signal interrupted and carrying on after short ones.
    // Answers the number of bytes read: fewer at the end of the file, and
    // those before a read error.
    static std::size_t readAt(int fd, void* buffer, std::size_t length, uint64_t offset) noexcept {
        std::size_t done = 0;
        char* const bytes = static_cast<char*>(buffer);
        while (done < length) {
            const uint64_t last = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
            if (offset > last || done > last - offset) break;
            const ssize_t n = ::pread(fd, bytes + done, length - done, static_cast<off_t>(offset + done));
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
        return done;
    }

    // Maps the whole regular file at `path` read-only, after closing any
    // earlier mapping. False (errno set) when it cannot be opened, is no
    // regular file, is empty or cannot be mapped.
    bool open(const std::string& path) noexcept {
        close();
        uint64_t size = 0;
        const QLFileDescriptor file = openRegularFile(path, size);
        return file.isOpen() && map(file.get(), size);
    }

    // Maps `size` bytes, the whole file, of the regular file an open
    // descriptor holds, read-only, after closing any earlier mapping: the
    // size is the one openRegularFile answered, or the caller's own fstat
    // found for a regular file. The descriptor stays the caller's and may be
    // closed once this returns. False (errno set) when the size is 0 or the
    // file cannot be mapped.
    bool map(int fd, uint64_t size) noexcept {
        close();
        if (size == 0 || size > std::numeric_limits<std::size_t>::max()) {
            errno = size == 0 ? EINVAL : EFBIG;
            return false;
        }
        void* const data = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (data == MAP_FAILED) return false;
        data_ = data;
        size_ = static_cast<std::size_t>(size);
        return true;
    }

    // Unmaps the file, if mapped.
    void close() noexcept {
        if (data_) ::munmap(data_, size_);
        data_ = nullptr;
        size_ = 0;
    }

    bool isOpen() const noexcept { return data_ != nullptr; }
    // The mapped bytes and their count; null and 0 when nothing is mapped.
    const void* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace Quellora

#endif
