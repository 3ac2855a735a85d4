// Where the binary-search table of a 64-bit ELF file's .eh_frame_hdr lies
// and how the file's loadable segments are placed, read once per file so
// that the unwinder can search the table in the target's memory for any
// mapping of the file. Files without such a table (or not 64-bit x86-64 ELF)
// give nothing, and the unwinder's own search takes over.
#ifndef QLPROFILE_LINUX_QLUNWINDTABLELINUX_H
#define QLPROFILE_LINUX_QLUNWINDTABLELINUX_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include <libunwind.h>

namespace Quellora {

class QLUnwindTableLinux {
public:
    struct Load {
        uint64_t offset;
        uint64_t address;
        uint64_t fileSize;
        uint64_t memorySize;
    };

    // Reads the file's ELF and program headers and its .eh_frame_hdr; false
    // when the bytes hold no usable table. Every read is bounds-checked.
    bool parse(const void* data, std::size_t size);
    // The same for the regular file open on fd (mapped for the reading).
    bool parseDescriptor(int fd);

    // The unwinder's description of the table for a mapping of the file
    // that starts at segmentBase with file offset mapOffset; false when that
    // offset lies in no loadable segment.
    bool dynamicInfo(uint64_t segmentBase, uint64_t mapOffset, unw_dyn_info_t& info) const;

    uint64_t headerAddress() const { return headerAddress_; }
    uint64_t tableOffset() const { return tableOffset_; }
    uint64_t fdeCount() const { return fdeCount_; }
    const std::vector<Load>& loads() const { return loads_; }

private:
    uint64_t headerAddress_ = 0;
    uint64_t tableOffset_ = 0;
    uint64_t fdeCount_ = 0;
    std::vector<Load> loads_;
};

}  // namespace Quellora

#endif
