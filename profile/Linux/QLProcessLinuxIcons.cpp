// The icons of Linux processes: the tables built once per program from the
// desktop entries under /usr/share/applications and the installed icon
// themes, and the look-up of one process's icon file through them.
#include "QLProfile/QLProcessLinux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "QLCore/Internal/QLCaughtException.h"
#include "QLCore/Internal/QLFileDescriptor.h"
#include "QLCore/Internal/QLPathText.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLDesktopEntryLinux.h"

namespace Quellora {

std::map<std::string, std::string> QLProcessLinux::exeToPixMap_;
std::vector<std::string> QLProcessLinux::iconSearchPaths_;
std::vector<std::string> QLProcessLinux::icon16SearchPaths_;
boost::once_flag QLProcessLinux::iconTablesOnce_ = BOOST_ONCE_INIT;

namespace {

namespace fs = std::filesystem;

// Counts the builds of the icon tables, so that an answer kept from the
// tables as they were is not taken from a newer build.
std::atomic<uint64_t> iconTablesBuilds{0};

const char kApplicationsDirectory[] = "/usr/share/applications";
const char kIconsDirectory[] = "/usr/share/icons";
const char kPixmapsDirectory[] = "/usr/share/pixmaps/";

// An icon file larger than this is not taken: icons are small, and a desktop
// entry may name any file.
const off_t kMaxIconFileSize = 64 * 1024 * 1024;

// Called with the directory being listed (as it was queued) and one entry's
// path that is not a directory; true stops the listing of that directory.
typedef std::function<bool(const std::string& directory, const fs::path& entry)> EntryHandler;

// Breadth-first walk from `start`: subdirectories (links followed) are queued
// by their real path unless already visited; every other entry goes to
// `handle`. A directory that cannot be listed, or an entry whose status
// cannot be read (a symbolic-link loop, say), is logged and passed over.
void walkDirectories(const std::vector<std::string>& start, const EntryHandler& handle) {
    std::deque<std::string> queue(start.begin(), start.end());
    std::set<std::string> visited;
    while (!queue.empty()) {
        const std::string directory = queue.front();
        queue.pop_front();
        if (FileExists(directory)) {
            std::error_code error;
            fs::directory_iterator it(directory, error);
            for (; !error && it != fs::directory_iterator(); it.increment(error)) {
                const fs::path& entry = it->path();
                std::error_code statusError;
                const fs::file_status status = fs::status(entry, statusError);
                if (statusError && statusError != std::errc::no_such_file_or_directory) {
                    QL_LOG_WARNING("failed to read the status of " << entry.string() << " - " << statusError.message());
                    continue;
                }
                if (fs::is_directory(status)) {
                    char resolved[PATH_MAX];
                    if (::realpath(entry.c_str(), resolved) != nullptr && visited.count(resolved) == 0)
                        queue.push_back(resolved);
                } else if (handle(directory, entry)) {
                    break;
                }
            }
            if (error) QL_LOG_WARNING("failed to list directory " << directory << " - " << error.message());
        }
        visited.insert(directory);
    }
}

bool isDirectory(const std::string& path) {
    std::error_code error;
    return fs::is_directory(fs::status(path, error));
}

// The bytes of the file at `path`, or null when it cannot be opened or read
// whole, or is no regular file, or is too large for an icon.
boost::shared_ptr<QLData> readIconFile(const std::string& path) {
    // Without waiting for a writer, should the path name a FIFO.
    const QLFileDescriptor file = QLFileDescriptor::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (!file.isOpen()) return boost::shared_ptr<QLData>();
    struct stat status;
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return boost::shared_ptr<QLData>();
    const off_t length = ::lseek(file.get(), 0, SEEK_END);
    if (length < 0 || length > kMaxIconFileSize || ::lseek(file.get(), 0, SEEK_SET) != 0)
        return boost::shared_ptr<QLData>();
    boost::shared_ptr<QLData> data(new QLData(static_cast<uint64_t>(length)));
    std::size_t done = 0;
    if (length > 0 && (!readFully(file.get(), data->mutableBytes(), static_cast<std::size_t>(length), done) ||
                       done != static_cast<std::size_t>(length)))
        return boost::shared_ptr<QLData>();
    return data;
}

}  // namespace

bool QLProcessLinux::_initIconTablesOnce() {
    try {
        boost::call_once(iconTablesOnce_, &QLProcessLinux::_init);
        return true;
    } catch (const std::exception& e) {
        QL_LOG_ERROR("failed to build the process icon tables - " << e.what());
    }
    return false;
}

void QLProcessLinux::_init() {
    _initExeToPixMap();
    _initIconSearchPaths();
    iconTablesBuilds.fetch_add(1, std::memory_order_release);
}

void QLProcessLinux::_initExeToPixMap() {
    std::vector<std::string> files;
    walkDirectories({kApplicationsDirectory}, [&files](const std::string&, const fs::path& entry) {
        if (QLPathText::extension(entry.string()) == ".desktop") files.push_back(entry.string());
        return false;
    });

    std::map<std::string, std::string> table;
    for (const std::string& file : files) {
        std::ifstream in(file.c_str());
        if (!in) continue;
        std::string exec;
        std::string icon;
        QLDesktopEntryLinux::read(in, exec, icon);
        if (!exec.empty() && !icon.empty() && exec != "kcmshell" && exec != "nautilus") table[exec] = icon;
        table["nautilus"] = "file-manager";
    }
    exeToPixMap_.swap(table);
}

void QLProcessLinux::_initIconSearchPaths() {
    std::vector<std::string> start;
    if (FileExists("/usr/share/icons/gnome"))
        start.push_back("/usr/share/icons/gnome");
    else if (FileExists("/opt/gnome/share/icons/gnome"))
        start.push_back("/opt/gnome/share/icons/gnome");
    if (FileExists("/usr/share/icons/default.kde4"))
        start.push_back("/usr/share/icons/default.kde4");
    else if (FileExists("/usr/share/icons/default.kde"))
        start.push_back("/usr/share/icons/default.kde");
    else if (FileExists("/opt/kde3/share/icons/default.kde"))
        start.push_back("/opt/kde3/share/icons/default.kde");

    std::vector<std::string> large;
    std::vector<std::string> small;
    walkDirectories(start, [&large, &small](const std::string& directory, const fs::path& entry) {
        if (QLPathText::extension(entry.string()) != ".png") return false;
        if (directory.find("16x16") != std::string::npos) {
            small.push_back(directory + "/");
            return true;
        }
        if (directory.find("32x32") != std::string::npos) {
            large.push_back(directory + "/");
            return true;
        }
        return false;
    });

    std::vector<std::string> fortyEight;
    if (FileExists(kIconsDirectory)) {
        std::error_code error;
        fs::directory_iterator it(kIconsDirectory, error);
        for (; !error && it != fs::directory_iterator(); it.increment(error)) {
            const fs::path& entry = it->path();
            std::error_code linkError;
            if (!isDirectory(entry.string()) || fs::is_symlink(fs::symlink_status(entry, linkError))) continue;
            const std::string theme = entry.string();
            if (theme.find("HighContrast") != std::string::npos || theme.find("LowContrast") != std::string::npos)
                continue;
            fortyEight.push_back(theme + "/48x48/apps/");
            if (theme.find("gnome") == std::string::npos && theme.find("default.kde") == std::string::npos) {
                small.push_back(theme + "/16x16/apps/");
                large.push_back(theme + "/32x32/apps/");
            }
        }
        if (error) QL_LOG_WARNING("failed to list directory " << kIconsDirectory << " - " << error.message());
    }
    large.insert(large.end(), fortyEight.begin(), fortyEight.end());
    large.push_back(kPixmapsDirectory);

    iconSearchPaths_.swap(large);
    icon16SearchPaths_.swap(small);
}

namespace {

// The Icon value of the desktop entry whose program is the executable path,
// its file name or the process name; empty when there is none.
std::string iconNameFor(const std::string& executablePath, const std::string& name) {
    const std::map<std::string, std::string>& table = QLProcessLinux::exeToPixMap_;
    try {
        std::map<std::string, std::string>::const_iterator found = table.find(executablePath);
        if (found == table.end()) found = table.find(QLPathText::fileName(executablePath));
        if (found == table.end() && !name.empty()) found = table.find(QLPathText::fileName(name));
        if (found != table.end()) return found->second;
    } catch (const std::exception& e) {
        QL_LOG_DEBUG("no icon name for " << executablePath << " - " << e.what());
    }
    return std::string();
}

// The bytes of the named icon: a whole path as it is, else the first PNG of
// that name in the large or the small icon directories.
boost::shared_ptr<QLData> iconData(const std::string& iconName, bool large) {
    if (iconName.empty()) return boost::shared_ptr<QLData>();
    try {
        if (QLPathText::hasRootDirectory(iconName)) return readIconFile(iconName);
        const std::string extension = QLPathText::extension(iconName);
        if (!extension.empty() && extension != ".png") return boost::shared_ptr<QLData>();
        const std::string fileName = QLPathText::stem(iconName) + ".png";
        for (const std::string& directory :
             large ? QLProcessLinux::iconSearchPaths_ : QLProcessLinux::icon16SearchPaths_) {
            const std::string candidate = directory + fileName;
            if (FileExists(candidate)) return readIconFile(candidate);
        }
    } catch (const std::exception& e) {
        QL_LOG_DEBUG("no icon " << iconName << " - " << e.what());
    }
    return boost::shared_ptr<QLData>();
}

}  // namespace

boost::shared_ptr<QLData> QLProcessLinux::_getIconData(bool large) const {
    return iconData(iconNameFor(executablePath_, name_), large);
}

void QLProcessLinux::addDeferredIcon() const {
    std::call_once(iconOnce_, [this] {
        if (iconDeferred_ && _initIconTablesOnce()) addIcon();
    });
}

const std::vector<boost::shared_ptr<QLData>>& QLProcessLinux::iconImageData() const {
    addDeferredIcon();
    return QLProcess::iconImageData();
}

void QLProcessLinux::setName(const std::string& name) {
    addDeferredIcon();
    QLProcess::setName(name);
}

void QLProcessLinux::setExecutablePath(const std::string& path) {
    addDeferredIcon();
    QLProcess::setExecutablePath(path);
}

void QLProcessLinux::encodeWithArchiver(QLArchiver* archiver) const {
    addDeferredIcon();
    QLProcess::encodeWithArchiver(archiver);
}

void QLProcessLinux::_merge(const boost::shared_ptr<QLProcess>& other) {
    addDeferredIcon();
    QLProcess::_merge(other);
}

void QLProcessLinux::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    // Settles the guard without a look-up: the archive's icons are the
    // process's.
    std::call_once(iconOnce_, [] {});
    QLProcess::decodeWithUnarchiver(unarchiver);
}

void QLProcessLinux::addIcon() const {
    // The large icon, else the small one, of one desktop entry looked up once.
    // The tables are built by now: the last name the calling thread asked
    // for, which the processes of one program made together share, is kept
    // with the build it came from.
    thread_local std::string lastPath, lastName, lastIconName;
    thread_local uint64_t lastBuild = 0;
    const uint64_t build = iconTablesBuilds.load(std::memory_order_acquire);
    if (lastBuild != build || lastPath != executablePath_ || lastName != name_) {
        lastIconName = iconNameFor(executablePath_, name_);
        lastPath = executablePath_;
        lastName = name_;
        lastBuild = build;
    }
    const std::string& iconName = lastIconName;
    if (iconName.empty()) return;
    boost::shared_ptr<QLData> icon = iconData(iconName, true);
    if (!icon) icon = iconData(iconName, false);
    if (icon) iconImageData_.push_back(icon);
}

}  // namespace Quellora
