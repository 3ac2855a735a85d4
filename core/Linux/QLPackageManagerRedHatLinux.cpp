/*
 * Answers package questions and changes packages by running yum, rpm and debuginfo-install.
 * Whether a package is installed or available is read from yum's exit status, while details by
 * name or by owned file are parsed from rpm's output. Package fields are validated before they are
 * put on a command line. The rpm queries and the spec builder take what they need as parameters,
 * so the SUSE manager uses them too. The first yum query in the process refreshes the metadata
 * cache on which the later ones rely.
 */
#include "QLCore/QLPackageManagerRedHatLinux.h"

#include <mutex>

#include <boost/algorithm/string/trim.hpp>

#include "QLCore/QLEffectiveUser.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLProcessManager.h"

namespace Quellora {

namespace {

// Shared by all instances, so the cache is refreshed at most once per process. A failed refresh
// counts as done too, because _initYumCache logs the failure and returns normally.
std::once_flag yumCacheOnce;

// One field per line, in the order in which queryRpmPackage fills its fields; a change here must
// be matched there.
const char kQueryFormat[] = "%{NAME}\n%{VERSION}\n%{RELEASE}\n%{ARCH}\n";
// The asterisks are for yum to expand. Arguments are passed as a vector, so no quoting is added.
const char kEnableDebugInfo[] = "--enablerepo=*-debuginfo";
const char kEnableDebug[] = "--enablerepo=*debug";

}  // namespace

QLPackageManagerRedHatLinux::QLPackageManagerRedHatLinux() {
    QLProcessManager& processes = QLProcessManager::defaultManager();
    for (auto& [name, path] : {std::pair<const char*, std::string*>{"yum", &yumPath},
                               {"rpm", &rpmPath},
                               {"debuginfo-install", &debuginfoInstallPath}}) {
        // A missing tool is logged but does not stop construction. A path left empty makes the
        // later calls that use it return false.
        if (!processes.findExe(name, *path)) QL_LOG_WARNING("failed to find " << name << " in path");
    }
}

QLPackageManagerRedHatLinux::~QLPackageManagerRedHatLinux() = default;

bool QLPackageManagerRedHatLinux::isValidRpmName(const std::string& name) {
    return isToken(name, "._+-") || refuse("package name", name);
}

// Empty version, release or architecture is allowed and leaves that part open; the name is
// required. Unlike the name, version and release may not contain '-', since rpmSpec uses it as the
// separator: a version of "1.2-3" is refused.
bool QLPackageManagerRedHatLinux::isValidRpmPackage(const QLPackageLinux& package) {
    if (!isValidRpmName(package.name)) return false;
    if (!package.version.empty() && !isToken(package.version, "._+~^"))
        return refuse("package version", package.version);
    if (!package.release.empty() && !isToken(package.release, "._+~^"))
        return refuse("package release", package.release);
    if (!package.arch.empty() && !isToken(package.arch, "_")) return refuse("package architecture", package.arch);
    return true;
}

// Stops at the first empty field, because a later part would be misread without the one before it.
// All four fields give bash-5.1-2.x86_64; with an empty version the result is just bash, even if
// release and architecture are set.
std::string QLPackageManagerRedHatLinux::rpmSpec(const QLPackageLinux& package) {
    std::string argument = package.name;
    if (package.version.empty()) return argument;
    argument += "-" + package.version;
    if (package.release.empty()) return argument;
    argument += "-" + package.release;
    if (package.arch.empty()) return argument;
    return argument + "." + package.arch;
}

bool QLPackageManagerRedHatLinux::getRepositoryNames(std::vector<std::string>& names) const {
    names.clear();
    return false;
}

bool QLPackageManagerRedHatLinux::isRepositoryEnabled(const std::string&) const { return false; }

void QLPackageManagerRedHatLinux::_initYumCache() const {
    QLEffectiveUser user(QLEffectiveUser::ORIGINAL_RUID, QLEffectiveUser::ORIGINAL_RGID);
    const std::vector<std::string> args{"makecache", "-q"};
    if (debug_) printBanner(commandLine(yumPath, args));
    QL_LOG_DEBUG("updating yum cache...");
    if (!runQuietly(yumPath, args))
        QL_LOG_WARNING("failed to update yum cache");
    else
        QL_LOG_DEBUG("successfully updated yum cache");
}

// The argument "what" is yum's list filter, "available" or "installed". The listing itself is not
// parsed: the answer rests on yum failing when nothing matches.
bool QLPackageManagerRedHatLinux::yumQuery(const char* what, const QLPackageLinux& package) const {
    if (!isValidRpmPackage(package)) return false;
    // Must come before the query, which passes --cacheonly and so sees what is already in the
    // local cache. Threads arriving during the refresh wait here until it ends. If the refresh
    // failed, the query still runs on the cache as it stands.
    std::call_once(yumCacheOnce, [this] { _initYumCache(); });
    const std::vector<std::string> args{"list",           what,         "-q",          "--nogpgcheck",
                                        kEnableDebugInfo, kEnableDebug, "--cacheonly", rpmSpec(package)};
    if (debug_) printBanner(commandLine(yumPath, args));
    return runQuietly(yumPath, args);
}

bool QLPackageManagerRedHatLinux::isPackageAvailable(const QLPackageLinux& package) const {
    const bool available = yumQuery("available", package);
    if (debug_)
        QL_LOG_DEBUG("isPackageAvailable: " << package.name << (available ? " is available" : " is not available"));
    return available;
}

bool QLPackageManagerRedHatLinux::isPackageInstalled(const QLPackageLinux& package) const {
    // Goes through yum and not rpm, so this question can trigger the cache refresh as well.
    const bool installed = yumQuery("installed", package);
    if (debug_)
        QL_LOG_DEBUG("isPackageInstalled: " << package.name << (installed ? " is installed" : " is not installed"));
    return installed;
}

// Fills the package from rpm's answer, or leaves it cleared and returns false. The package is
// cleared before the name is read, so the name must not be a reference to the name field of that
// same package.
bool QLPackageManagerRedHatLinux::queryRpmPackage(const std::string& rpmPath, const std::string& name,
                                                  QLPackageLinux& package) {
    package.reset();
    if (!isValidRpmName(name)) return false;
    const std::vector<std::string> args{"-q", "--qf", kQueryFormat, name};
    if (debug_) printBanner(commandLine(rpmPath, args));
    std::vector<std::string> fields;
    const bool ok = runReading(rpmPath, args, false, [&](const std::string& piece) {
        if (debug_) echo("[rpm] ", piece);
        // When several versions or architectures are installed, rpm prints four lines for each.
        // Two kernels give eight lines, of which the first four are kept and the rest are read and
        // dropped.
        if (fields.size() < 4) fields.push_back(boost::algorithm::trim_copy(piece));
    });
    // Pads with empty strings, so the indexing below is valid even when rpm printed nothing.
    fields.resize(4);
    // The exit status has to be checked as well, since rpm prints its "is not installed" message
    // on standard output, where it would be taken for a name.
    if (ok && !fields[0].empty()) package = QLPackageLinux(fields[0], fields[1], fields[2], fields[3]);
    if (debug_) QL_LOG_DEBUG("getPackageWithName: " << name << " -> " << describe(package));
    return !package.name.empty();
}

// Works in two steps: rpm first names the owner of the file, then queryRpmPackage splits that
// answer into fields. An owner printed as bash-5.1-2.x86_64 becomes the name asked for in the
// second query.
bool QLPackageManagerRedHatLinux::queryRpmFileOwner(const std::string& rpmPath, const std::string& path,
                                                    QLPackageLinux& package) {
    package.reset();
    if (!FileExists(path)) return false;
    if (!isSafePath(path)) return refuse("file path", path);
    // The "--" ends the options, so what follows is taken as a file.
    const std::vector<std::string> args{"-qf", "--", path};
    if (debug_) printBanner(commandLine(rpmPath, args));
    std::string found;
    bool first = true;
    const bool ok = runReading(rpmPath, args, false, [&](const std::string& piece) {
        if (debug_) echo("[rpm] ", piece);
        // A file can belong to several packages, one per line; the first one is used.
        if (first) found = boost::algorithm::trim_copy(piece);
        first = false;
    });
    if (debug_) QL_LOG_DEBUG("getPackageContainingFile: " << path << " -> " << found);
    if (!ok || found.empty()) return false;
    return queryRpmPackage(rpmPath, found, package);
}

bool QLPackageManagerRedHatLinux::getPackageWithName(const std::string& name, QLPackageLinux& package) const {
    return queryRpmPackage(rpmPath, name, package);
}

bool QLPackageManagerRedHatLinux::getPackageContainingFile(const std::string& path, QLPackageLinux& package) const {
    package.reset();
    if (!queryRpmFileOwner(rpmPath, path, package)) return false;
    return true;
}

bool QLPackageManagerRedHatLinux::getDebugPackageForPackage(const QLPackageLinux& package, QLPackageLinux& debugPackage,
                                                            bool& installed, bool& available) const {
    // Cleared before the source package is read, so the two parameters must be different objects.
    debugPackage.reset();
    installed = available = false;
    // An empty package name yields "-debuginfo", which isToken refuses for its leading '-', so
    // both questions are then answered with false.
    const std::string candidate = package.name + "-debuginfo";
    if (debug_) QL_LOG_DEBUG("getDebugPackageForPackage: " << package.name << " -> " << candidate);
    return checkDebugPackage(package, candidate, debugPackage, installed, available);
}

bool QLPackageManagerRedHatLinux::installPackages(const std::vector<QLPackageLinux>& packages) {
    QLEffectiveUser user(QLEffectiveUser::ORIGINAL_RUID, QLEffectiveUser::ORIGINAL_RGID);
    // Nothing to do counts as success, and yum is not started.
    if (packages.empty()) return true;
    std::vector<std::string> args{"install", "-y", kEnableDebugInfo, kEnableDebug};
    for (const QLPackageLinux& package : packages) {
        // The whole list is checked before yum runs, so one invalid package means that none of
        // them is installed.
        if (!isValidRpmPackage(package)) return false;
        args.push_back(rpmSpec(package));
    }
    return changePackages(yumPath, args, "[yum] ");
}

bool QLPackageManagerRedHatLinux::removePackages(const std::vector<QLPackageLinux>& packages) {
    QLEffectiveUser user(QLEffectiveUser::ORIGINAL_RUID, QLEffectiveUser::ORIGINAL_RGID);
    if (packages.empty()) return true;
    // Without -y yum would stop to ask for confirmation.
    std::vector<std::string> args{"remove", "-y"};
    for (const QLPackageLinux& package : packages) {
        if (!isValidRpmPackage(package)) return false;
        args.push_back(rpmSpec(package));
    }
    return changePackages(yumPath, args, "[yum] ");
}

bool QLPackageManagerRedHatLinux::installDebugInfoForPackages(const std::vector<QLPackageLinux>& packages) {
    QLEffectiveUser user(QLEffectiveUser::ORIGINAL_RUID, QLEffectiveUser::ORIGINAL_RGID);
    // The path was looked up in the constructor and the tool may have been removed since, so it is
    // checked again. Without it, each debug package is searched for and installed through yum.
    if (debuginfoInstallPath.empty() || !FileExists(debuginfoInstallPath)) return installDebugInfoBySearch(packages);
    std::vector<std::string> args{"-t", "-y", kEnableDebugInfo, kEnableDebug};
    for (const QLPackageLinux& package : packages) {
        if (!isValidRpmName(package.name)) return false;
        // The bare name is passed, so version, release and architecture do not narrow what the
        // tool picks.
        args.push_back(package.name);
    }
    return changePackages(debuginfoInstallPath, args, "[yum] ");
}

}  // namespace Quellora
