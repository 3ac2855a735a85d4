/*
 * Takes a desktop entry as "key=value" lines and keeps one program word and one icon value, where
 * a later line overrides an earlier one.
 */
#include "QLDesktopEntryLinux.h"

#include <boost/algorithm/string/trim.hpp>

namespace Quellora {

void QLDesktopEntryLinux::read(std::istream& in, std::string& exec, std::string& icon) {
    exec.clear();
    icon.clear();
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first "=" only, so "Icon=a=b" yields the value "a=b".
        const std::string::size_type equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string key = line.substr(0, equals);
        std::string value = line.substr(equals + 1);
        boost::algorithm::trim(key);
        boost::algorithm::trim(value);
        if (key == "Exec") {
            const std::string::size_type blank = value.find(' ');
            if (blank != std::string::npos) value.erase(blank);
            exec = value;
        } else if (key == "Icon") {
            icon = value;
        }
    }
}

}  // namespace Quellora
