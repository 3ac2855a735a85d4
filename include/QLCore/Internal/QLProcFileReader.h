// Line reader of the kernel's text files (/proc, /sys): reads through one
// fixed buffer, with no allocation, and hands out each line as a view. A line
// longer than the buffer is cut to the buffer's length and the rest of it is
// passed over, so no file content can overrun anything.
#ifndef QLCORE_INTERNAL_QLPROCFILEREADER_H
#define QLCORE_INTERNAL_QLPROCFILEREADER_H

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string_view>

#include <boost/noncopyable.hpp>

namespace Quellora {

class QLProcFileReader : private boost::noncopyable {
public:
    static constexpr std::size_t kBufferSize = 4096;

    // Opens the file for reading; isOpen() tells whether that worked.
    explicit QLProcFileReader(const char* path) : fd_(::open(path, O_RDONLY | O_CLOEXEC)) {}
    ~QLProcFileReader() {
        if (fd_ >= 0) ::close(fd_);
    }

    bool isOpen() const { return fd_ >= 0; }

    // The next line without its line end; false at the end of the file or
    // after a read error. The view stays valid until the next call.
    bool nextLine(std::string_view& line) {
        if (fd_ < 0) return false;
        for (;;) {
            const void* found = std::memchr(buffer_ + begin_, '\n', end_ - begin_);
            if (found) {
                const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - buffer_);
                const std::string_view text(buffer_ + begin_, at - begin_);
                begin_ = at + 1;
                if (skipping_) {
                    skipping_ = false;
                    continue;
                }
                line = text;
                return true;
            }
            if (skipping_) {
                begin_ = end_;
                if (!fill()) return false;
                continue;
            }
            if (begin_ == 0 && end_ == kBufferSize) {
                // A line longer than the buffer: hand out what fits, drop the rest.
                line = std::string_view(buffer_, end_);
                begin_ = end_;
                skipping_ = true;
                return true;
            }
            if (!fill()) {
                if (begin_ == end_) return false;
                line = std::string_view(buffer_ + begin_, end_ - begin_);
                begin_ = end_;
                return true;
            }
        }
    }

private:
    // Reads more bytes after the ones kept; false when nothing more came.
    bool fill() {
        if (ended_ || fd_ < 0) return false;
        if (begin_ > 0) {
            std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        if (end_ == kBufferSize) return false;
        ssize_t n;
        do {
            n = ::read(fd_, buffer_ + end_, kBufferSize - end_);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            ended_ = true;
            return false;
        }
        end_ += static_cast<std::size_t>(n);
        return true;
    }

    int fd_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool ended_ = false;
    bool skipping_ = false;
    char buffer_[kBufferSize];
};

}  // namespace Quellora

#endif
