/*
 * Converts operating system values to short names and back through one table, so both directions
 * agree. A value without a row becomes "unknown", and a name without a row becomes
 * QLOperatingSystemUnknown.
 */
#include "QLCore/QLOperatingSystem.h"

#include "QLNameText.h"

namespace Quellora {

namespace {

struct OperatingSystemName {
    QLOperatingSystem value;
    const char* shortName;
};

const OperatingSystemName kOperatingSystems[] = {
    {QLOperatingSystemLinux, "linux"},     {QLOperatingSystemWindows, "windows"}, {QLOperatingSystemMacOSX, "macosx"},
    {QLOperatingSystemFreeBSD, "freebsd"}, {QLOperatingSystemAndroid, "android"},
};

}  // namespace

std::string OperatingSystemToString(const QLOperatingSystem& system) {
    for (const auto& entry : kOperatingSystems)
        if (entry.value == system) return entry.shortName;
    return "unknown";
}

QLOperatingSystem OperatingSystemFromString(const std::string& text) {
    // " MacOSX " becomes "macosx" here and matches, so names in the table must be lower case
    // without outer blanks.
    const std::string name = NormalizeNameText(text);
    for (const auto& entry : kOperatingSystems)
        if (name == entry.shortName) return entry.value;
    return QLOperatingSystemUnknown;
}

std::ostream& operator<<(std::ostream& os, const QLOperatingSystem& system) {
    return os << OperatingSystemToString(system);
}

}  // namespace Quellora
