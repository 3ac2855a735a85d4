// The two keys by which an ELF image names its separate debug file, read
// from the bytes of the sections that hold them: the GNU build-id note
// (".note.gnu.build-id") and the debug link (".gnu_debuglink": a file name
// and the CRC-32 of the debug file). Every read stays inside the bytes given.
#ifndef QLSYMBOL_ELF_QLELFDEBUGFILEKEYS_H
#define QLSYMBOL_ELF_QLELFDEBUGFILEKEYS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace Quellora {

class QLElfDebugFileKeys {
public:
    // The note type of a GNU build id (NT_GNU_BUILD_ID).
    static const uint32_t NOTE_TYPE_GNU_BUILD_ID = 3;

    // The first note of a note section's data, its header words in host
    // byte order (as libelf gives a note section's data): the owner name
    // (namesz - 1 bytes from byte 12), the type, and the descriptor (descsz
    // bytes from byte 12 + namesz) as lower-case hexadecimal text split into
    // its first byte (directory) and the rest (file). False, with every
    // field empty, when the header, the name or the descriptor does not fit
    // in the data or the descriptor is empty.
    static bool readBuildIdNote(const void* data, std::size_t size, std::string& name, uint32_t& type,
                                std::string& directory, std::string& file);
    // Whether a note read above is a GNU build id.
    static bool isGnuBuildId(const std::string& name, uint32_t type) {
        return name == "GNU" && type == NOTE_TYPE_GNU_BUILD_ID;
    }

    // The debug link of a ".gnu_debuglink" section's data: the NUL-
    // terminated file name from byte 0 and the CRC-32 at the first multiple
    // of 4 after the NUL, in the image's byte order (swapped when needSwap).
    // False, with the name empty and the CRC 0, when the name is empty or
    // unterminated or the CRC does not fit in the data.
    static bool readDebugLink(const void* data, std::size_t size, bool needSwap, std::string& name, uint32_t& crc);

    // The last component of a stored link name: the text after the last
    // '/'; empty for a name that ends in '/' or whose last component is "."
    // or "..", which name no file.
    static std::string linkFileName(const std::string& name);
};

}  // namespace Quellora

#endif
