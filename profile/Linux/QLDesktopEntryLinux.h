// The two values of a desktop entry file that name a program's icon: the
// first word of its Exec value and its Icon value.
#ifndef QLPROFILE_QLDESKTOPENTRYLINUX_H
#define QLPROFILE_QLDESKTOPENTRYLINUX_H

#include <istream>
#include <string>

namespace Quellora {

class QLDesktopEntryLinux {
public:
    // Reads "key=value" lines (lines without "=" are passed over; key and
    // value trimmed of white space; sections not told apart) and answers
    // the last Exec value, cut before its first blank, and the last Icon
    // value; each empty when the text has none.
    static void read(std::istream& in, std::string& exec, std::string& icon);
};

}  // namespace Quellora

#endif
