/*
 * Creates a uniquely named file, writes the given bytes in a loop because write may take only part
 * of them, and closes it; path_ then names it until the destructor unlinks it.
 */
#include "TempFile.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace qltest {

TempFile::TempFile(const std::string& contents) {
    char pattern[] = "/tmp/qltest-file-XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd < 0) throw std::runtime_error(std::string("mkstemp: ") + std::strerror(errno));
    path_ = pattern;
    size_t done = 0;
    while (done < contents.size()) {
        const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Saved first, since close and unlink may change errno. The file is removed here
            // because a constructor that throws gets no destructor call.
            const int error = errno;
            ::close(fd);
            ::unlink(path_.c_str());
            throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(error));
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

TempFile::~TempFile() { ::unlink(path_.c_str()); }

}  // namespace qltest
