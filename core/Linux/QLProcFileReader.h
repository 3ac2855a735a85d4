// Line reader of the kernel's text files (/proc, /sys): reads through one
// fixed buffer, with no allocation, and hands out each line as a view. A line
// longer than the buffer is cut to the buffer's length and the rest of it is
// passed over, so no file content can overrun anything.
#ifndef QLCORE_LINUX_QLPROCFILEREADER_H
#define QLCORE_LINUX_QLPROCFILEREADER_H

#include <cstddef>
#include <string_view>

#include <boost/noncopyable.hpp>

namespace Quellora {

class QLProcFileReader : private boost::noncopyable {
public:
    static constexpr std::size_t kBufferSize = 4096;

    // Opens the file for reading; isOpen() tells whether that worked.
    explicit QLProcFileReader(const char* path);
    ~QLProcFileReader();

    bool isOpen() const { return fd_ >= 0; }

    // The next line without its line end; false at the end of the file or
    // after a read error. The view stays valid until the next call.
    bool nextLine(std::string_view& line);

private:
    // Reads more bytes after the ones kept; false when nothing more came.
    bool fill();

    int fd_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool ended_ = false;
    bool skipping_ = false;
    char buffer_[kBufferSize];
};

}  // namespace Quellora

#endif
