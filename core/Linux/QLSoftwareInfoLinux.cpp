/*
 * Works out the distribution's name once, at construction, and answers the later questions about
 * the distribution from that text. The name comes from /etc/lsb-release if that file gives an
 * identifier, else from the first readable file in a table of release files, else it is a fixed
 * text for an unknown one. The kernel's release and build come from uname() and play no part in
 * that choice. The questions are mostly prefix tests on the stored name, so a change in how it is
 * put together changes their answers too.
 */
#include "QLCore/QLSoftwareInfoLinux.h"

#include <sys/utsname.h>

#include <cctype>
#include <fstream>

#include "QLCore/QLPlatform.h"

namespace Quellora {

namespace {

struct ReleaseFile {
    const char* path;
    int lineLimit;  // -1: every line
    // Stands in for the name when the file can be read but is blank; the value "Debian" also turns
    // on the prefix rule in nameFromReleaseFile().
    const char* distribution;
};

// Searched in this order; the first file that yields a name ends the search.
const ReleaseFile kReleaseFiles[] = {
    {"/etc/angstrom-version", 1, "Angstrom"},
    {"/etc/annvix-release", -1, "Annvix"},
    {"/etc/arch-release", -1, "Arch Linux"},
    {"/etc/arklinux-release", -1, "Arklinux"},
    {"/etc/aurox-release", -1, "Aurox Linux"},
    {"/etc/blackcat-release", -1, "BlackCat"},
    {"/etc/cobalt-release", -1, "Cobalt"},
    {"/etc/conectiva-release", -1, "Conectiva"},
    {"/etc/debian_release", -1, "Debian"},
    {"/etc/debian-version", -1, "Debian"},
    {"/etc/debian_version", -1, "Debian"},
    {"/etc/fedora-release", -1, "Fedora"},
    {"/etc/gentoo-release", -1, "Gentoo"},
    {"/etc/immunix-release", -1, "Immunix"},
    {"/etc/knoppix_version", -1, "Knoppix]"},
    {"/etc/lfs-release", -1, "Linux-From-Scratch"},
    {"/etc/linuxppc-release", -1, "Linux-PPC"},
    {"/etc/mandrake-release", -1, "Mandrake"},
    {"/etc/mandriva-release", -1, "Mandriva/Mandrake Linux"},
    {"/etc/mandakelinux-release", -1, "Mandriva/Mandrake Linux"},
    {"/etc/mklinux-release", -1, "MkLinux"},
    {"/etc/nld-release", -1, "Novell Linux Desktop"},
    {"/etc/pld-release", -1, "PLD Linux"},
    {"/etc/redhat-release", -1, "Red Hat"},
    {"/etc/redhat_version", -1, "Red Hat"},
    {"/etc/slackware-version", -1, "Slackware"},
    {"/etc/slackware-release", -1, "Slackware"},
    {"/etc/e-smith-release", -1, "SME Server"},
    {"/etc/release", -1, "Solaris SPARC"},
    {"/etc/sun-release", -1, "Sun JDS"},
    {"/etc/SuSE-release", 1, "SUSE Linux"},
    {"/etc/novell-release", -1, "SUSE Linux"},
    {"/etc/sles-release", -1, "SUSE Linux ES9"},
    {"/etc/tinysofa-release", -1, "Tiny Sofa"},
    {"/etc/turbolinux-release", -1, "TurboLinux"},
    {"/etc/ultrapenguin-release", -1, "UltraPenguin"},
    {"/etc/UnitedLinux-release", -1, "UnitedLinux"},
    {"/etc/va-release", -1, "VA-Linux/RH-VALE"},
    {"/etc/yellowdog-release", -1, "Yellow Dog"},
};

const char* const kWhiteSpace = " \t\n\r\v\f";

std::string trimmed(const std::string& text) {
    const std::string::size_type first = text.find_first_not_of(kWhiteSpace);
    // A text of nothing but blanks ends here, since substr() would throw for a start of npos.
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

// compare() limits the count to the text's length, so a text shorter than the prefix is merely
// unequal and needs no check of its own.
bool beginsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// "DISTRIB_ID DISTRIB_RELEASE (DISTRIB_CODENAME)" from /etc/lsb-release;
// empty without an identifier.
std::string nameFromLsbRelease() {
    const char* const path = "/etc/lsb-release";
    if (!FileExists(path)) return std::string();
    std::ifstream in(path);
    if (!in.is_open()) return std::string();
    std::string id, release, codename, line;
    while (std::getline(in, line)) {
        // Split at the first "=", so a value may hold further ones. A repeated key keeps its last
        // value.
        const std::string::size_type equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = trimmed(line.substr(0, equals));
        const std::string value = trimmed(line.substr(equals + 1));
        if (key == "DISTRIB_ID")
            id = value;
        else if (key == "DISTRIB_RELEASE")
            release = value;
        else if (key == "DISTRIB_CODENAME")
            codename = value;
    }
    std::string name;
    // A release or codename alone gives no name, which sends the constructor on to the release
    // files. Ubuntu, 22.04 and jammy give "Ubuntu 22.04 (jammy)".
    if (!id.empty()) {
        name = id;
        if (!release.empty()) name += " " + release;
        if (!codename.empty()) name += " (" + codename + ")";
    }
    return trimmed(name);
}

// The non-empty lines of one release file joined by "; ", or the file's
// distribution name when it holds none; empty when it cannot be read.
std::string nameFromReleaseFile(const ReleaseFile& file) {
    if (!FileExists(file.path)) return std::string();
    std::ifstream in(file.path);
    if (!in.is_open()) return std::string();
    // Debian's version file usually holds just "12.5" or "trixie/sid"; the prefix put before the
    // first non-blank line makes these "Debian 12.5" and "Debian trixie/sid", which isDebian()
    // relies on.
    const bool debian = std::string(file.distribution) == "Debian";
    std::string name, line;
    // The limit counts lines read, blank ones included: with a limit of 1 and a blank first line,
    // nothing is taken and the distribution's name is returned.
    for (int read = 0; file.lineLimit < 0 || read < file.lineLimit; ++read) {
        if (!std::getline(in, line)) break;
        line = trimmed(line);
        if (line.empty()) continue;
        if (name.empty()) {
            // A bare version number or a testing name tells only the release.
            if (debian && (std::isdigit(static_cast<unsigned char>(line[0])) || line.find("/sid") != std::string::npos))
                name = "Debian ";
        } else {
            name += "; ";
        }
        name += line;
    }
    return name.empty() ? std::string(file.distribution) : name;
}

}  // namespace

QLSoftwareInfoLinux::QLSoftwareInfoLinux() {
    std::string name = nameFromLsbRelease();
    // A file that can be opened never yields an empty name, so even a blank one ends the search,
    // and the table's order decides when several are present.
    for (const ReleaseFile& file : kReleaseFiles) {
        if (!name.empty()) break;
        name = nameFromReleaseFile(file);
    }
    name = trimmed(name);
    operatingSystemName_ = name.empty() ? "Unknown Distribution" : name;

    // If uname() fails, version and build are left as they were.
    struct utsname system;
    if (::uname(&system) == 0) {
        operatingSystemVersion_ = system.release;
        operatingSystemBuild_ = std::string(system.version) + " (" + system.machine + ")";
    }
}

QLSoftwareInfoLinux::~QLSoftwareInfoLinux() = default;

bool QLSoftwareInfoLinux::isAndroid() const { return false; }

bool QLSoftwareInfoLinux::isUbuntu() const { return beginsWith(operatingSystemName_, "Ubuntu"); }

bool QLSoftwareInfoLinux::isSLES() const { return beginsWith(operatingSystemName_, "SUSE Linux Enterprise"); }

bool QLSoftwareInfoLinux::isOpenSUSE() const { return beginsWith(operatingSystemName_, "openSUSE"); }

bool QLSoftwareInfoLinux::isRHEL() const {
    return beginsWith(operatingSystemName_, "CentOS") || beginsWith(operatingSystemName_, "Red Hat Enterprise Linux");
}

// The dot keeps the match to major version 6: "CentOS release 6.10 (Final)" fits, a name with
// "release 7.9" does not.
bool QLSoftwareInfoLinux::isRHEL6() const {
    return isRHEL() && operatingSystemName_.find("release 6.") != std::string::npos;
}

bool QLSoftwareInfoLinux::isMandrake() const {
    return beginsWith(operatingSystemName_, "Mandrake") || beginsWith(operatingSystemName_, "Mandriva");
}

bool QLSoftwareInfoLinux::isFedora() const { return beginsWith(operatingSystemName_, "Fedora"); }

bool QLSoftwareInfoLinux::isDebian() const { return beginsWith(operatingSystemName_, "Debian"); }

}  // namespace Quellora
