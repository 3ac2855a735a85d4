#include "QLCore/QLFileId.h"

#include <boost/filesystem/path.hpp>
#include <boost/regex.hpp>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLIdentifierHash.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLUnarchiver.h"
#include "QLIdentifierOrder.h"
#include "QLCore/Internal/QLInternSet.h"

namespace Quellora {

const boost::posix_time::ptime QLFileId::TIME_T_EPOCH(boost::gregorian::date(1970, 1, 1));

namespace {
const std::string KeySysId("SysId");
const std::string KeyPath("Path");
const std::string KeyOrder("Order");

QLInternSet<QLFileId>& fileIds() {
    return QLInternSet<QLFileId>::instance();
}
QLInternSet<QLFileId>& fileIdsAtLoad = fileIds();

boost::posix_time::ptime modifiedOrBootTime(const std::string& path) {
    const boost::posix_time::ptime modified = FileModifiedTime(path);
    if (!modified.is_not_a_date_time()) return modified;
    return LocalMachineBootTime();
}

bool beginsWithAny(const std::string& path, std::initializer_list<const char*> prefixes) {
    for (const char* prefix : prefixes)
        if (path.compare(0, std::char_traits<char>::length(prefix), prefix) == 0) return true;
    return false;
}

const boost::regex& windowsSystemPathPattern() {
    static const boost::regex pattern("[a-zA-Z]{1}[\\:\\\\/]+Windows[\\:\\\\/]+.*",
                                      boost::regex::perl | boost::regex::icase);
    return pattern;
}

// Applies a Boost.Filesystem decomposition to the path; any failure gives
// the empty text.
template <class Part>
std::string pathPart(const std::string& path, Part part) {
    try {
        return part(boost::filesystem::path(path)).string();
    } catch (...) {
        return std::string();
    }
}
}  // namespace

QLFileId::QLFileId() : system_(&QLSystemId::invalidSystemId()), order_(0), hash_(0) {}

QLFileId::QLFileId(const QLSystemId& system, const std::string& path, const unsigned long& order)
    : system_(&QLSystemId::uniqueSystemId(system)), path_(path), order_(order), hash_(0) {}

QLFileId::QLFileId(const QLSystemId& system, const std::string& path, const boost::posix_time::ptime& time)
    : system_(&QLSystemId::uniqueSystemId(system)), path_(path), order_(QLOrderFromTime(time)), hash_(0) {}

QLFileId::QLFileId(const std::string& path)
    : system_(&QLSystemId::currentSystemId()),
      path_(path),
      order_(QLOrderFromTime(modifiedOrBootTime(path))),
      hash_(0) {}

QLFileId::QLFileId(const QLFileId& other)
    : QLUniqueArchivable(other),
      QLUnarchivable(other),
      system_(other.system_),
      path_(other.path_),
      order_(other.order_),
      hash_(other.hash_.load(std::memory_order_relaxed)) {}

QLFileId& QLFileId::operator=(const QLFileId& other) {
    QLUniqueArchivable::operator=(other);
    system_ = other.system_;
    path_ = other.path_;
    order_ = other.order_;
    hash_.store(other.hash_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
}

QLFileId::~QLFileId() = default;

bool QLFileId::isValid() const {
    return !path_.empty() && system_->isValid();
}

std::ostream& QLFileId::getDescription(std::ostream& os) const {
    if (!isValid()) return os << "INVALID FILE ID";
    os << "File \"" << path_ << "\"; ";
    return system_->getDescription(os);
}

void QLFileId::encodeWithArchiver(QLArchiver* archiver) const {
    archiver->encodeObjectForKey(system_, KeySysId);
    archiver->encodeStringForKey(path_, KeyPath);
    archiver->encodeIntegerForKey(order_, KeyOrder);
}

void QLFileId::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    QLSystemId system;
    unarchiver->decodeObjectForKey(KeySysId, &system);
    system_ = &QLSystemId::uniqueSystemId(system);
    unarchiver->decodeStringForKey(KeyPath, path_);
    unarchiver->decodeIntegerForKey(KeyOrder, order_);
}

bool QLFileId::isAbsolutePath() const {
    try {
        return boost::filesystem::path(path_).has_root_directory();
    } catch (...) {
        return false;
    }
}

std::string QLFileId::pathParent() const {
    return pathPart(path_, [](const boost::filesystem::path& p) { return p.parent_path(); });
}

std::string QLFileId::pathExtension() const {
    return pathPart(path_, [](const boost::filesystem::path& p) { return p.extension(); });
}

std::string QLFileId::pathLeafBase() const {
    return pathPart(path_, [](const boost::filesystem::path& p) { return p.stem(); });
}

std::string QLFileId::pathLeaf() const {
    return pathPart(path_, [](const boost::filesystem::path& p) { return p.filename(); });
}

bool QLFileId::isSystemPath(const QLOperatingSystem& os) const {
    switch (static_cast<uint32_t>(os)) {
        case QLOperatingSystemLinux:
        case QLOperatingSystemFreeBSD:
            return beginsWithAny(path_, {"/usr/lib", "/lib", "/usr/sbin", "/usr/bin", "/sbin", "/bin",
                                         "/boot", "/opt/gnome/", "/opt/kde/"});
        case QLOperatingSystemMacOSX:
            return path_.find_last_of('/') == 0 ||
                   beginsWithAny(path_,
                                 {"/usr/lib", "/lib", "/usr/sbin", "/usr/bin", "/sbin", "/bin", "/System"});
        case QLOperatingSystemWindows:
            try {
                return boost::regex_match(path_, windowsSystemPathPattern());
            } catch (...) {
                return false;
            }
        case QLOperatingSystemAndroid:
            return beginsWithAny(path_, {"/system"});
        default:
            return false;
    }
}

const QLFileId& QLFileId::uniqueFileId(const QLFileId& file) {
    return fileIds().intern(file);
}

const QLFileId& QLFileId::uniqueFileId(const QLSystemId& system, const std::string& path,
                                       const boost::posix_time::ptime& time) {
    return fileIds().internMade([&] { return QLFileId(system, path, time); });
}

const QLFileId& QLFileId::uniqueFileId(const std::string& path) {
    return fileIds().internMade([&] { return QLFileId(path); });
}

const QLFileId& QLFileId::invalidFileId() {
    static const QLFileId& invalid = uniqueFileId(QLFileId());
    return invalid;
}

bool operator==(const QLFileId& a, const QLFileId& b) {
    if (&a == &b) return true;
    return a.order_ == b.order_ && a.path_ == b.path_ && *a.system_ == *b.system_;
}

bool operator<(const QLFileId& a, const QLFileId& b) {
    if (&a == &b) return false;
    const int byPath = a.path_.compare(b.path_);
    if (byPath != 0) return byPath < 0;
    if (a.order_ != b.order_) return a.order_ < b.order_;
    return *a.system_ < *b.system_;
}

std::size_t hash_value(const QLFileId& file) {
    uint64_t h = file.hash_.load(std::memory_order_relaxed);
    if (h) return h;
    QLHashCombine(h, hash_value(*file.system_));
    QLHashCombine(h, QLStringHash(file.path_));
    QLHashCombine(h, file.order_);
    file.hash_.store(h, std::memory_order_relaxed);
    return h;
}

std::ostream& operator<<(std::ostream& os, const QLFileId& file) {
    return file.getDescription(os);
}

}  // namespace Quellora
