#include "QLGzipFileBuffer.h"

#include <ios>

namespace Quellora {

QLGzipFileBuffer::~QLGzipFileBuffer() {
    if (file_) gzclose(file_);
}

bool QLGzipFileBuffer::open(const std::string& path) {
    if (file_) gzclose(file_);
    setg(buffer_, buffer_, buffer_);
    file_ = gzopen(path.c_str(), "rbe");
    return file_ != nullptr;
}

QLGzipFileBuffer::int_type QLGzipFileBuffer::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (!file_) return traits_type::eof();
    const int got = gzread(file_, buffer_, sizeof buffer_);
    int status = Z_OK;
    gzerror(file_, &status);
    // zlib copies a file without a gzip header as it is: that is no gzip
    // stream either. A stream cut short reads up to the cut, then fails.
    if (got < 0 || gzdirect(file_) || (got == 0 && status != Z_OK))
        throw std::ios_base::failure("damaged or missing gzip stream");
    if (got == 0) return traits_type::eof();
    setg(buffer_, buffer_, buffer_ + got);
    return traits_type::to_int_type(*gptr());
}

}  // namespace Quellora
