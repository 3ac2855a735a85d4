// Fuzz target: the parser of /proc/<pid>/maps lines and the decoding of
// their paths. Every field handed out must lie inside the line, a parsed
// line must give back the numbers its text spells, a line that parses must
// still parse the same after its path is cut away, and a decoded path is
// never longer than its text and only ever cut back to a prefix.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "QLCore/Internal/QLMappedPathLinux.h"
#include "QLMapsLineLinux.h"
#include "FuzzCheck.h"

namespace {

using Quellora::QLMapsLineLinux;

constexpr char kCheckSubject[] = "maps line";

bool inside(std::string_view part, std::string_view whole) {
    return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    QLMapsLineLinux line;
    const bool parsed = line.parse(text);
    CHECK(inside(line.line, text), "trimmed line outside the text");
    if (!parsed) return 0;
    CHECK(inside(line.permissions, line.line) && inside(line.device, line.line) && inside(line.name, line.line),
          "field outside the line");
    const std::string path = Quellora::QLMappedPathLinux::decodeMapsPath(line.name);
    CHECK(path.size() <= line.name.size(), "decoded path longer than its text");
    std::string cut = path;
    Quellora::QLMappedPathLinux::cutPrelinkSuffix(cut);
    CHECK(path.compare(0, cut.size(), cut) == 0, "prelink ending cut to something else than a prefix");
    CHECK(!line.permissions.empty() && line.permissions.size() <= QLMapsLineLinux::kMaxWord, "permissions unbounded");
    CHECK(!line.device.empty() && line.device.size() <= QLMapsLineLinux::kMaxWord, "device unbounded");
    // The start address is the hexadecimal text before the first '-'.
    const std::size_t dash = line.line.find('-');
    CHECK(dash != std::string_view::npos, "no dash");
    uint64_t start = 0;
    std::from_chars(line.line.data(), line.line.data() + dash, start, 16);
    CHECK(start == line.start, "start differs from its text");
    // Up to and including the inode the line parses alone, to the same fields.
    const std::size_t device = static_cast<std::size_t>(line.device.data() - line.line.data()) + line.device.size();
    QLMapsLineLinux head;
    const std::string_view rest = line.line.substr(device);
    std::size_t digits = rest.find_first_not_of(" \t\n\r\v\f");
    if (digits != std::string_view::npos) {
        if (rest[digits] == '+') ++digits;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
        CHECK(head.parse(line.line.substr(0, device + digits)), "head of a parsed line does not parse");
        CHECK(
            head.start == line.start && head.end == line.end && head.offset == line.offset && head.inode == line.inode,
            "head parses to other numbers");
    }
    return 0;
}
