/*
 * Decodes the two section payloads that point at a separate debug file, and reduces a stored link
 * name to a bare file name. Both readers clear their outputs first and fill them after the whole
 * input has been checked, so a false return leaves no partial result.
 */
#include "Elf/QLElfDebugFileKeys.h"

#include "QLCore/QLDataExtractor.h"

namespace Quellora {

namespace {

void appendHex(std::string& out, std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    for (const char c : bytes) {
        // As a signed char, a byte such as 0xab would shift to a negative index.
        const unsigned char byte = static_cast<unsigned char>(c);
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
}

}  // namespace

bool QLElfDebugFileKeys::readBuildIdNote(const void* data, std::size_t size, std::string& name, uint32_t& type,
                                         std::string& directory, std::string& file) {
    name.clear();
    type = 0;
    directory.clear();
    file.clear();
    QLDataExtractor note(data, size);
    const uint32_t nameSize = note.getU32();
    const uint32_t descSize = note.getU32();
    const uint32_t noteType = note.getU32();
    const std::string_view owner = note.getBytes(nameSize);
    const std::string_view descriptor = note.getBytes(descSize);
    if (!note.ok() || descriptor.empty()) return false;
    // The name's count includes its terminating NUL.
    name.assign(owner.data(), nameSize ? nameSize - 1 : 0);
    type = noteType;
    // Descriptor bytes ab cd ef give directory "ab" and file "cdef"; a one-byte descriptor leaves
    // file empty.
    appendHex(directory, descriptor.substr(0, 1));
    appendHex(file, descriptor.substr(1));
    return true;
}

bool QLElfDebugFileKeys::readDebugLink(const void* data, std::size_t size, bool needSwap, std::string& name,
                                       uint32_t& crc) {
    name.clear();
    crc = 0;
    QLDataExtractor link(data, size);
    const std::string_view text = link.getCString();
    // The CRC stands at the first multiple of 4 after the NUL.
    const std::size_t crcOffset = (text.size() + 4) & ~std::size_t(3);
    // A 7-character name has its NUL at 7 and its CRC at 8; with 8 characters the NUL is at 8 and
    // the CRC at 12.
    if (!link.ok() || text.empty() || !link.seek(crcOffset)) return false;
    uint32_t value = link.getU32();
    if (!link.ok()) return false;
    if (needSwap) value = __builtin_bswap32(value);
    name.assign(text.data(), text.size());
    crc = value;
    return true;
}

std::string QLElfDebugFileKeys::linkFileName(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    if (last == "." || last == "..") return std::string();
    return last;
}

}  // namespace Quellora
