// A private file under /tmp holding given bytes, for tools that read a file;
// removed when the object goes away.
#ifndef QLTESTS_TEMPFILE_H
#define QLTESTS_TEMPFILE_H

#include <string>

namespace qltest {

class TempFile {
public:
    // Throws std::runtime_error when the file cannot be made or written.
    explicit TempFile(const std::string& contents);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace qltest

#endif
