// A fresh private directory under /tmp for one test, removed with everything
// in it when the object goes away.
#ifndef QLTESTS_TEMPDIR_H
#define QLTESTS_TEMPDIR_H

#include <string>

namespace qltest {

class TempDir {
public:
    // Throws std::runtime_error when no directory can be made.
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // The path of an entry of the directory.
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace qltest

#endif
