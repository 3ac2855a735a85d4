// Lister of the entries of a /proc directory that are named by a decimal
// number (process and thread ids), closing the directory on every way out.
#ifndef QLCORE_INTERNAL_QLPROCDIRECTORYREADER_H
#define QLCORE_INTERNAL_QLPROCDIRECTORYREADER_H

#include <dirent.h>

#include <cstring>
#include <string_view>

#include <boost/noncopyable.hpp>

#include "QLCore/Internal/QLTextScanner.h"

namespace Quellora {

class QLProcDirectoryReader : private boost::noncopyable {
public:
    explicit QLProcDirectoryReader(const char* path) : dir_(::opendir(path)) {}
    ~QLProcDirectoryReader() {
        if (dir_) ::closedir(dir_);
    }

    bool isOpen() const { return dir_ != nullptr; }

    // The value of the next entry whose name begins with a decimal digit, in
    // directory order; false at the end of the listing.
    bool nextNumber(int& number) {
        if (!dir_) return false;
        while (const struct dirent* entry = ::readdir(dir_)) {
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
            QLTextScanner scanner(std::string_view(entry->d_name, ::strnlen(entry->d_name, sizeof entry->d_name)));
            number = 0;
            scanner.number(number);
            return true;
        }
        return false;
    }

private:
    DIR* dir_;
};

}  // namespace Quellora

#endif
