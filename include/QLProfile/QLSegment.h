// One executable file mapping of a traced process: where in its file the
// mapping begins and the file's path, as the unwinder needs them to read the
// file's unwind tables. The default value stands for no mapping.
#ifndef QLPROFILE_QLSEGMENT_H
#define QLPROFILE_QLSEGMENT_H

#include "QLProfile/QLProfileExport.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace Quellora {

class QLPROFILE_EXPORT QLSegment {
public:
    QLSegment() : offset_(0) {}
    QLSegment(uint64_t offset, const std::string& path) : offset_(offset), path_(path) {}

    uint64_t offset() const { return offset_; }
    const std::string& path() const { return path_; }

    bool operator==(const QLSegment& other) const { return offset_ == other.offset_ && path_ == other.path_; }
    bool operator!=(const QLSegment& other) const { return !(*this == other); }

private:
    uint64_t offset_;
    std::string path_;
};

// The path, then "+0x<offset>" when the offset is not 0.
QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& os, const QLSegment& segment);

}  // namespace Quellora

#endif
