// Line reader of the kernel's text files (/proc, /sys): reads through one
// fixed buffer, with no allocation, and hands out each line as a view. A line
// longer than the buffer is cut to the buffer's length and the rest of it is
// passed over, so no file content can overrun anything. Nothing put in the
// file's place stalls it: a device or socket is not opened, a FIFO is waited
// for a bounded time per read, and no more than a limit of bytes is read
// (failed() tells of each).
#ifndef QLCORE_INTERNAL_QLPROCFILEREADER_H
#define QLCORE_INTERNAL_QLPROCFILEREADER_H

#include <fcntl.h>

#include <cstddef>
#include <cstring>
#include <string_view>

#include <boost/noncopyable.hpp>

#include "QLCore/Internal/QLFileDescriptor.h"

namespace Quellora {

class QLProcFileReader : private boost::noncopyable {
public:
    static constexpr std::size_t kBufferSize = 4096;
    // The most bytes read of one file unless told otherwise: far more than
    // any /proc or /sys text holds.
    static constexpr std::size_t kDefaultLimit = std::size_t(64) << 20;

    // Opens the file for reading; isOpen() tells whether that worked (errno
    // says why not). At most `limit` bytes are read, and a file that is not
    // regular is waited for at most `wait` milliseconds a read.
    explicit QLProcFileReader(const char* path, std::size_t limit = kDefaultLimit, int wait = kTextFileWaitMilliseconds)
        : file_(openTextFile(path, false, regular_)), limit_(limit), wait_(wait) {
        // A FIFO is open once its writer sends (or leaves), as a blocking
        // open would be, but only for so long.
        if (file_.isOpen() && !regular_ && !waitTextFile(file_.get(), wait_)) file_.reset();
        if (!file_.isOpen()) error_ = errno;
    }

    bool isOpen() const { return file_.isOpen(); }

    // Whether the file could not be read to its end: not opened, a read
    // error, a wait that timed out or the byte limit reached. error() is
    // the errno of that (EFBIG for the limit), 0 while none happened.
    bool failed() const { return error_ != 0; }
    int error() const { return error_; }

    // The next line without its line end; false at the end of the file or
    // after a read error. The view stays valid until the next call.
    bool nextLine(std::string_view& line) {
        lineEnded_ = true;
        if (!file_.isOpen()) return false;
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
                lineEnded_ = false;
                return true;
            }
        }
    }

    // Whether the line handed out last ended in a line feed: false for a last
    // line that runs into the end of the file. A line cut at the buffer's
    // length counts as ended.
    bool lineEnded() const { return lineEnded_; }

private:
    // Reads more bytes after the ones kept, until the buffer is full or the
    // file ends; false when nothing more came.
    bool fill() {
        if (ended_ || !file_.isOpen()) return false;
        if (begin_ > 0) {
            std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        if (end_ == kBufferSize) return false;
        std::size_t room = kBufferSize - end_;
        if (read_ + room > limit_) room = limit_ - read_;
        if (room == 0) {
            ended_ = true;
            error_ = EFBIG;
            return false;
        }
        // Up to the room, as long as reads bring bytes; the end of the file
        // or an error ends the file: no read is tried after either.
        std::size_t got = 0;
        while (got < room) {
            const ssize_t n = readTextFile(file_.get(), regular_, buffer_ + end_ + got, room - got, wait_);
            if (n <= 0) {
                if (n < 0) error_ = errno;
                ended_ = true;
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        end_ += got;
        read_ += got;
        return got > 0;
    }

    bool regular_ = false;
    QLFileDescriptor file_;
    const std::size_t limit_;
    const int wait_;
    std::size_t read_ = 0;
    int error_ = 0;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool ended_ = false;
    bool skipping_ = false;
    bool lineEnded_ = true;
    char buffer_[kBufferSize];
};

}  // namespace Quellora

#endif
