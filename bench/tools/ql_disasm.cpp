// A disassembler as a program of its own: decodes a file of raw x86 code from
// its first byte to its last through the library's whole-buffer decoding and
// prints one line per instruction, mnemonic and operands, the way a user
// reads a listing:
//   ql_disasm [-32] [-n] <file>
// -32 decodes 32-bit code (64-bit by default); -n decodes without printing.
// The file is decoded in windows of a few thousand instructions, each
// handed to the library whole and printed before the next, so the
// program's memory follows a window, not the file.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "QLDisassemblerX86/QLDisassemblerLibX86.h"

using namespace QLDisassemblerLibX86;

namespace {

// Bytes handed to one call. An instruction is at most 15 bytes long, so
// every instruction that starts more than 15 bytes before a window's end
// decodes there as it would in one pass over the whole file; the next
// window starts at the first instruction after that point.
const uint64_t kWindow = 64 * 1024;
const uint64_t kLongestInstruction = 15;

// Output gathered in a block of its own and written whole.
class Listing {
public:
    ~Listing() { flush(); }

    void add(const std::string& mnemonic, const std::string& operands) {
        if (used_ + mnemonic.size() + operands.size() + 2 > sizeof(buffer_)) flush();
        std::memcpy(buffer_ + used_, mnemonic.data(), mnemonic.size());
        used_ += mnemonic.size();
        if (!operands.empty()) {
            buffer_[used_++] = ' ';
            std::memcpy(buffer_ + used_, operands.data(), operands.size());
            used_ += operands.size();
        }
        buffer_[used_++] = '\n';
    }

    bool flush() {
        size_t done = 0;
        while (done < used_) {
            const ssize_t written = ::write(STDOUT_FILENO, buffer_ + done, used_ - done);
            if (written <= 0) return false;
            done += static_cast<size_t>(written);
        }
        used_ = 0;
        return true;
    }

private:
    char buffer_[256 * 1024];
    size_t used_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    bool is64Bit = true, print = true;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-32") == 0)
            is64Bit = false;
        else if (std::strcmp(argv[i], "-n") == 0)
            print = false;
        else
            path = argv[i];
    }
    if (!path) {
        std::fprintf(stderr, "usage: ql_disasm [-32] [-n] <file>\n");
        return 2;
    }
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        std::fprintf(stderr, "ql_disasm: cannot open %s\n", path);
        return 3;
    }
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    const unsigned char* code = nullptr;
    if (size > 0) {
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped == MAP_FAILED) {
            std::fprintf(stderr, "ql_disasm: cannot map %s\n", path);
            return 3;
        }
        ::madvise(mapped, size, MADV_SEQUENTIAL);
        code = static_cast<const unsigned char*>(mapped);
    }
    ::close(fd);

    static Listing listing;
    QLDisassemblyX86JNISharedPtrVector records;
    uint64_t position = 0, instructions = 0;
    bool succeeded = true;
    while (position < size) {
        const uint64_t rest = size - position;
        const bool last = rest <= kWindow;
        const uint64_t length = last ? rest : kWindow;
        succeeded = disassemble(position, code + position, length, is64Bit, records);
        // Instructions that start this far in are whole in the window; the
        // last window keeps everything.
        const uint64_t keepBelow = last ? size : position + length - kLongestInstruction;
        uint64_t next = position;
        for (const QLDisassemblyX86JNISharedPtr& record : records) {
            if (record->address() >= keepBelow) break;
            if (print) listing.add(record->mnemonic(), record->operands());
            next = record->address() + record->length();
            ++instructions;
        }
        if (!succeeded || next == position) break;
        position = next;
    }
    if (print && !listing.flush()) return 4;
    if (!print) std::printf("%llu instructions\n", static_cast<unsigned long long>(instructions));
    return succeeded ? 0 : 1;
}
