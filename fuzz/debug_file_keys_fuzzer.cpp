// Fuzz target: the keys of a separate debug file read from section bytes.
// The input is taken whole as the data of a ".note.gnu.build-id" section and
// as that of a ".gnu_debuglink" section (in both byte orders), in a buffer
// of exactly its size, so that a read past it is caught. What is read must
// come from inside the bytes: a note's texts are hexadecimal of the
// descriptor that fits, a link's name is the text before the first NUL.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Elf/QLElfDebugFileKeys.h"
#include "FuzzCheck.h"

using namespace Quellora;

namespace {

constexpr char kCheckSubject[] = "debug file keys";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(bytes.get(), data, size);

    std::string name, directory, file;
    uint32_t type = 0;
    if (QLElfDebugFileKeys::readBuildIdNote(bytes.get(), size, name, type, directory, file)) {
        uint32_t nameSize = 0, descSize = 0;
        std::memcpy(&nameSize, bytes.get(), 4);
        std::memcpy(&descSize, bytes.get() + 4, 4);
        CHECK(uint64_t(12) + nameSize + descSize <= size, "note read past its bytes");
        CHECK(directory.size() == 2 && file.size() == 2 * (uint64_t(descSize) - 1), "descriptor text size");
        CHECK(directory.find_first_not_of("0123456789abcdef") == std::string::npos &&
                  file.find_first_not_of("0123456789abcdef") == std::string::npos,
              "descriptor text not hexadecimal");
        CHECK(name.size() + 1 == nameSize || (nameSize == 0 && name.empty()), "owner name size");
    } else {
        CHECK(name.empty() && directory.empty() && file.empty() && type == 0, "failed note leaves texts");
    }

    for (const bool swap : {false, true}) {
        std::string link;
        uint32_t crc = 1;
        if (QLElfDebugFileKeys::readDebugLink(bytes.get(), size, swap, link, crc)) {
            CHECK(!link.empty() && link.size() < size && bytes[link.size()] == 0, "link name not terminated");
            CHECK(std::memchr(link.data(), 0, link.size()) == nullptr, "link name holds a NUL");
            const size_t at = (link.size() + 4) & ~size_t(3);
            CHECK(at + 4 <= size, "CRC read past its bytes");
            uint32_t stored = 0;
            std::memcpy(&stored, bytes.get() + at, 4);
            CHECK(crc == (swap ? __builtin_bswap32(stored) : stored), "CRC");
            const std::string last = QLElfDebugFileKeys::linkFileName(link);
            CHECK(last.find('/') == std::string::npos && last != "." && last != "..", "link file name");
        } else {
            CHECK(link.empty() && crc == 0, "failed link leaves values");
        }
    }
    return 0;
}
