// A stream buffer over a gzip file, read through zlib, for line readers of
// compressed text such as the kernel's configuration. A read error, a damaged
// stream or a file that is no gzip stream throws std::ios_base::failure from
// the read that meets it, so a stream over the buffer sets badbit (and
// rethrows when asked to) only once it has read that far.
#ifndef QLCORE_QLGZIPFILEBUFFER_H
#define QLCORE_QLGZIPFILEBUFFER_H

#include <zlib.h>

#include <streambuf>
#include <string>

namespace Quellora {

class QLGzipFileBuffer : public std::streambuf {
public:
    QLGzipFileBuffer() = default;
    ~QLGzipFileBuffer() override;
    QLGzipFileBuffer(const QLGzipFileBuffer&) = delete;
    QLGzipFileBuffer& operator=(const QLGzipFileBuffer&) = delete;

    // Opens the file for reading, as the caller now is; false when it
    // cannot be opened.
    bool open(const std::string& path);

protected:
    int_type underflow() override;

private:
    gzFile file_ = nullptr;
    char buffer_[4096];
};

}  // namespace Quellora

#endif
