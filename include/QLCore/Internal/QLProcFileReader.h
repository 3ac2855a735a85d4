// Line reader of the kernel's text files (/proc, /sys): reads through one
// fixed buffer, with no allocation, and hands out each line as a view. A line
// longer than the buffer is cut to the buffer's length and the rest of it is
// passed over, so no file content can overrun anything.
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

    // Opens the file for reading; isOpen() tells whether that worked.
    explicit QLProcFileReader(const char* path) : file_(QLFileDescriptor::open(path, O_RDONLY)) {}

    bool isOpen() const { return file_.isOpen(); }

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
        const std::size_t room = kBufferSize - end_;
        std::size_t got = 0;
        // Short of the room asked for means the end of the file or an error:
        // no read is tried after either.
        if (!readFully(file_.get(), buffer_ + end_, room, got) || got < room) ended_ = true;
        end_ += got;
        return got > 0;
    }

    QLFileDescriptor file_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool ended_ = false;
    bool skipping_ = false;
    bool lineEnded_ = true;
    char buffer_[kBufferSize];
};

}  // namespace Quellora

#endif
