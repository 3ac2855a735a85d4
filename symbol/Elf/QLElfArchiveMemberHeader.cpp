#include "Elf/QLElfArchiveMemberHeader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "QLCore/QLDataExtractor.h"

namespace Quellora {

namespace {

// Field widths of a member header, in file order.
constexpr std::size_t kNameSize = 16;
constexpr std::size_t kSizeOffset = 16 + 12 + 6 + 6 + 8;
constexpr std::size_t kSizeSize = 10;

// Padding around the name and size fields: blank, tab, line feed and NUL.
constexpr std::string_view kPadding(" \t\n\0", 4);

std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kPadding);
    if (first == std::string_view::npos) return std::string_view();
    const std::size_t last = text.find_last_not_of(kPadding);
    return text.substr(first, last - first + 1);
}

// The decimal digits at the start of `text` as a number, saturating at the
// largest value; 0 when it starts with something else.
uint64_t leadingDecimal(std::string_view text) {
    const uint64_t largest = std::numeric_limits<uint64_t>::max();
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') break;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        value = value > (largest - digit) / 10 ? largest : value * 10 + digit;
    }
    return value;
}

}  // namespace

QLElfArchiveMemberHeader::QLElfArchiveMemberHeader(const void* data, unsigned long size, unsigned long offset,
                                                   const char* extendedNames, unsigned long extendedNamesSize)
    : header_(), size_(0), kind_(MemberKindRegular) {
    const std::string_view header = QLDataExtractor(data, size).subView(offset, HEADER_SIZE).view();
    if (header.size() != HEADER_SIZE) throw std::length_error("truncated Elf ar_hdr");
    std::memcpy(header_, header.data(), HEADER_SIZE);

    const std::string_view nameField = header.substr(0, kNameSize);
    const std::string_view name = trimmed(nameField);
    if (name == "/") {
        kind_ = MemberKindSymbolTable;
        name_ = "/";
    } else if (name == "//") {
        kind_ = MemberKindExtendedNames;
        name_ = "//";
    } else if (!extendedNames || nameField[0] != '/') {
        // A short name ends at its '/'.
        name_ = std::string(name.substr(0, name.find('/')));
    } else {
        // "/N": the long name at offset N of the table, up to its '/'.
        const std::string_view table = QLDataExtractor(extendedNames, extendedNamesSize).view();
        const uint64_t start = leadingDecimal(name.substr(1));
        std::size_t end = table.size();
        if (start < table.size()) end = std::min(table.find('/', static_cast<std::size_t>(start) + 1), table.size());
        if (end > table.size() || end <= start) throw std::invalid_argument("invalid extended name table string index");
        name_ = std::string(table.substr(static_cast<std::size_t>(start), end - static_cast<std::size_t>(start)));
    }
    size_ = leadingDecimal(trimmed(header.substr(kSizeOffset, kSizeSize)));
}

QLElfArchiveMemberHeader::~QLElfArchiveMemberHeader() = default;

}  // namespace Quellora
