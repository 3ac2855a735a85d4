/*
 * Identifies a file by system, path and an order number derived from a time, so that versions of a
 * file at one path can be told apart. The system is the parent identifier, while path and order
 * are kept and archived here. Given just a path, the constructor assumes the current system and
 * looks up the time itself. The path methods work on the text alone, and isSystemPath() judges it
 * by the rules of the operating system passed in, not those of the machine it runs on.
 */
#include "QLCore/QLFileId.h"

#include "QLChildIdentifierMembers.h"
#include "QLCore/Internal/QLPathText.h"
#include "QLCore/QLArchiver.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLUnarchiver.h"
#include "QLIdentifierOrder.h"

namespace Quellora {

const boost::posix_time::ptime QLFileId::TIME_T_EPOCH(boost::gregorian::date(1970, 1, 1));

namespace {
const std::string KeySysId("SysId");
const std::string KeyPath("Path");
const std::string KeyOrder("Order");

// A file whose modification time cannot be had, for example because it does not exist, gets the
// boot time, so there is still a usable time to make an order from.
boost::posix_time::ptime modifiedOrBootTime(const std::string& path) {
    const boost::posix_time::ptime modified = FileModifiedTime(path);
    if (!modified.is_not_a_date_time()) return modified;
    return LocalMachineBootTime();
}

// Compares plain text, not whole directory names: "/lib" also matches "/lib64/x". A path shorter
// than the prefix does not match.
bool beginsWithAny(const std::string& path, std::initializer_list<const char*> prefixes) {
    for (const char* prefix : prefixes)
        if (path.compare(0, std::char_traits<char>::length(prefix), prefix) == 0) return true;
    return false;
}

bool isWindowsPathSeparator(char c) { return c == ':' || c == '\\' || c == '/'; }

// A path in the Windows directory of a drive: a drive letter, separators
// (':', '\\' or '/'), "Windows" in any case, at least one separator more.
bool isWindowsSystemPath(const std::string& path) {
    // Folds ASCII letters only, so the result does not depend on the locale.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (path.empty() || lower(path[0]) < 'a' || lower(path[0]) > 'z') return false;
    std::size_t at = 1;
    while (at < path.size() && isWindowsPathSeparator(path[at])) ++at;
    // Without a separator after the drive letter, "cwindows\x" would pass as a path on drive C.
    if (at == 1) return false;
    static const char Directory[] = "windows";
    for (const char* c = Directory; *c; ++c, ++at)
        if (at == path.size() || lower(path[at]) != *c) return false;
    // "C:\Windows\x" gets here with at = 10, on the separator, and passes. "C:\WindowsOld\x" has
    // an 'O' there and fails, as does "C:\Windows", which ends there.
    return at < path.size() && isWindowsPathSeparator(path[at]);
}

}  // namespace

QLFileId::QLFileId() : order_(0) {}

QLFileId::QLFileId(const QLSystemId& system, const std::string& path, const unsigned long& order)
    : QLChildIdentifier(system), path_(path), order_(order) {}

QLFileId::QLFileId(const QLSystemId& system, const std::string& path, const boost::posix_time::ptime& time)
    : QLChildIdentifier(system), path_(path), order_(QLOrderFromTime(time)) {}

// The time is looked up during construction, so an object made after the file was modified can
// have a different order.
QLFileId::QLFileId(const std::string& path)
    : QLChildIdentifier(QLSystemId::currentSystemId()),
      path_(path),
      order_(QLOrderFromTime(modifiedOrBootTime(path))) {}

QLFileId::~QLFileId() = default;

// The order takes no part, so a file with order 0 can be valid.
bool QLFileId::isValid() const { return !path_.empty() && asSystemId().isValid(); }

std::ostream& QLFileId::getDescription(std::ostream& os) const {
    if (!isValid()) return os << "INVALID FILE ID";
    return describeParent(os << "File \"" << path_ << '"');
}

void QLFileId::encodeWithArchiver(QLArchiver* archiver) const {
    encodeParent(archiver, KeySysId);
    archiver->encodeStringForKey(path_, KeyPath);
    archiver->encodeIntegerForKey(order_, KeyOrder);
}

void QLFileId::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    decodeParent(unarchiver, KeySysId);
    unarchiver->decodeStringForKey(KeyPath, path_);
    unarchiver->decodeIntegerForKey(KeyOrder, order_);
}

bool QLFileId::isAbsolutePath() const { return QLPathText::hasRootDirectory(path_); }

std::string QLFileId::pathParent() const { return QLPathText::parentPath(path_); }

std::string QLFileId::pathExtension() const { return QLPathText::extension(path_); }

std::string QLFileId::pathLeafBase() const { return QLPathText::stem(path_); }

std::string QLFileId::pathLeaf() const { return QLPathText::fileName(path_); }

bool QLFileId::isSystemPath(const QLOperatingSystem& os) const {
    switch (static_cast<uint32_t>(os)) {
        case QLOperatingSystemLinux:
        case QLOperatingSystemFreeBSD:
            return beginsWithAny(path_, {"/usr/lib", "/lib", "/usr/sbin", "/usr/bin", "/sbin", "/bin", "/boot",
                                         "/opt/gnome/", "/opt/kde/"});
        case QLOperatingSystemMacOSX:
            // The last slash is also the first character when a file lies directly in the root
            // directory, as in "/mach_kernel"; such files count as system files here.
            return path_.find_last_of('/') == 0 ||
                   beginsWithAny(path_, {"/usr/lib", "/lib", "/usr/sbin", "/usr/bin", "/sbin", "/bin", "/System"});
        case QLOperatingSystemWindows: return isWindowsSystemPath(path_);
        case QLOperatingSystemAndroid: return beginsWithAny(path_, {"/system"});
        default: return false;
    }
}

const QLFileId& QLFileId::uniqueFileId(const QLFileId& file) { return unique(file); }

const QLFileId& QLFileId::uniqueFileId(const QLSystemId& system, const std::string& path,
                                       const boost::posix_time::ptime& time) {
    return unique(QLFileId(system, path, time));
}

const QLFileId& QLFileId::uniqueFileId(const std::string& path) { return unique(QLFileId(path)); }

const QLFileId& QLFileId::invalidFileId() { return invalid(); }

}  // namespace Quellora
