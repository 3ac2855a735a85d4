// The boot time line of /proc/stat ("btime " and the seconds since
// 1970-01-01 UTC): read here only, for the machine's boot time and for the
// figures of /proc/stat alike.
#ifndef QLCORE_LINUX_QLBOOTTIMELINE_H
#define QLCORE_LINUX_QLBOOTTIMELINE_H

#include <charconv>
#include <cstdint>
#include <string_view>

namespace Quellora {

enum class QLBootTimeLine {
    Other,      // not the boot time line
    Valid,      // the boot time line, its seconds read
    Malformed,  // the boot time line, but the rest of it is not one number
};

// Looks at one line of /proc/stat (without its line feed). On the boot time
// line the whole rest must be an unsigned decimal number that fits 64 bits;
// `seconds` is set only when it is.
inline QLBootTimeLine ReadBootTimeLine(std::string_view line, uint64_t& seconds) {
    static constexpr std::string_view kKey = "btime ";
    if (line.substr(0, kKey.size()) != kKey) return QLBootTimeLine::Other;
    const std::string_view rest = line.substr(kKey.size());
    uint64_t value = 0;
    const char* const last = rest.data() + rest.size();
    const std::from_chars_result r = std::from_chars(rest.data(), last, value);
    if (rest.empty() || r.ec != std::errc() || r.ptr != last) return QLBootTimeLine::Malformed;
    seconds = value;
    return QLBootTimeLine::Valid;
}

}  // namespace Quellora

#endif
