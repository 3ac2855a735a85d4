// Fuzz target: the ELF header probe. The first byte of the input is an
// offset; the rest is the bytes, in a buffer of exactly their size so that
// a read past them is caught. The header read at the offset must answer as
// the one read from the same bytes moved to offset 0, a header that is not
// ELF must answer zero, and the name functions must name every value they
// are given.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "QLSymbol/Elf/QLElfHeader.h"
#include "FuzzCheck.h"

namespace {

using namespace Quellora;

constexpr char kCheckSubject[] = "ELF header";

bool sameAnswers(const QLElfHeader& a, const QLElfHeader& b) {
    return a.isElf() == b.isElf() && a.is64Bit() == b.is64Bit() && a.needSwap() == b.needSwap() &&
           a.operatingSystem() == b.operatingSystem() && a.elfAbi() == b.elfAbi() &&
           a.elfAbiVersion() == b.elfAbiVersion() && a.elfFileType() == b.elfFileType() &&
           a.architecture() == b.architecture();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const unsigned long offset = data[0];
    const size_t length = size - 1;
    const std::unique_ptr<uint8_t[]> bytes(new uint8_t[length ? length : 1]);
    if (length) std::memcpy(bytes.get(), data + 1, length);

    const QLElfHeader header(bytes.get(), length, offset);
    CHECK(QLElfHeader::isElf(bytes.get(), length, offset) == header.isElf(), "static probe differs");
    if (offset <= length) {
        const QLElfHeader moved(bytes.get() + offset, length - offset, 0);
        CHECK(sameAnswers(header, moved), "answers depend on where the bytes start");
    }
    if (length < offset + QLElfHeader::HEADER_SIZE) CHECK(!header.isElf(), "ELF without 64 bytes");
    if (!header.isElf()) {
        CHECK(header.elfAbi() == 0 && header.elfAbiVersion() == 0 && header.elfFileType() == 0 &&
                  header.operatingSystem() == QLOperatingSystemUnknown,
              "a header that is not ELF answers values");
    }
    CHECK(header.elfFileType() <= 0xffff, "e_type is 16-bit");
    CHECK(!QLElfHeader::elfFileTypeName(header.elfFileType()).empty(), "file type without a name");
    uint32_t sectionType = 0;
    if (length >= sizeof sectionType) std::memcpy(&sectionType, bytes.get(), sizeof sectionType);
    CHECK(!QLElfHeader::elfSectionTypeName(sectionType).empty(), "section type without a name");
    CHECK(!QLElfHeader::elfFileTypeName(sectionType).empty(), "file type without a name");
    const char* abiName = QLElfHeader::elfAbiName(header.elfAbi());
    CHECK(!abiName || std::strlen(abiName) > 0, "empty OS ABI name");
    return 0;
}
