// One window file of a kernel-driver recording: the words of one driver
// read, as the driver delivered them, with what the read's count found.
#ifndef QLPROFILE_QLFILEBUFFERID_H
#define QLPROFILE_QLFILEBUFFERID_H

#include <cstdint>
#include <string>

namespace Quellora {

struct QLFileBufferId {
    std::string path;
    // Words in the file: every whole word of the read that made it.
    uint64_t recordCount = 0;
    // Samples counted in it.
    uint64_t sampleCount = 0;
    // The count stopped at a corrupt point of the stream (or a decoder had
    // to abandon the file): the file outlives the buffer's close, so that
    // it can be sent in.
    bool corrupted = false;
};

}  // namespace Quellora

#endif
