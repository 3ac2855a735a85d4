/*
 * Answers questions about Debian packages, and installs or removes them, by running apt-get,
 * apt-cache and dpkg, whose paths the constructor looks up. Queries check the name first, then run
 * a program and pick fields from its output piece by piece in a lambda. The lookups build on each
 * other: a file leads through queryOwner() to a name and on to getPackageWithName(), and the
 * search for a debug package asks queryStatus() for the installed version. Changes pass through
 * changePackages(), which prepares the arguments for apt-get.
 */
#include "QLCore/QLPackageManagerDebianLinux.h"

#include <climits>
#include <cstdlib>
#include <mutex>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "QLCore/QLEffectiveUser.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLProcessManager.h"

namespace Quellora {

namespace {

// These are arrays rather than pointers, so that sizeof counts the characters plus the closing
// null; users subtract one to get the prefix length.
const char kPackagePrefix[] = "Package: ";
const char kVersionPrefix[] = "Version: ";
const char kArchitecturePrefix[] = "Architecture: ";
const char kStatusPrefix[] = "Status: ";
const char kNotInstalled[] = "not installed and no info is available";

// Shared by all managers in the process: the apt cache is refreshed at most once, and a refresh
// that failed is not repeated, because _initAptCache() returns normally then too.
std::once_flag aptCacheOnce;

// The name with every regular-expression metacharacter escaped.
std::string regexEscaped(const std::string& name) {
    std::string text;
    for (const char c : name) {
        // "libstdc++6" becomes "libstdc\+\+6"; unescaped, the plus signs would mean repetition
        // instead of themselves.
        if (std::string("\\.^$*+?()[]{}|").find(c) != std::string::npos) text += '\\';
        text += c;
    }
    return text;
}

std::string afterPrefix(const std::string& piece, std::size_t prefixLength) {
    // The caller must have matched the prefix already, since substr() throws when the piece is
    // shorter. "Version: 1.2-3\n" gives "1.2-3".
    return boost::algorithm::trim_copy(piece.substr(prefixLength));
}

// The other name of a path on a merged /usr: /usr/X/... for /X/... and the
// reverse, for the top directories X that are links to /usr/X here; empty
// when the path has no such other name.
std::string mergedUsrAlias(const std::string& path) {
    for (const char* top : {"bin", "sbin", "lib", "lib32", "lib64", "libx32"}) {
        const std::string root = std::string("/") + top;
        const std::string usr = "/usr" + root;
        std::string alias;
        // The slash after the directory keeps "/lib64/x" from matching "lib". "/usr/bin/env" gives
        // "/bin/env", and "/bin/env" gives "/usr/bin/env".
        if (boost::starts_with(path, usr + "/"))
            alias = root + path.substr(usr.size());
        else if (boost::starts_with(path, root + "/"))
            alias = usr + path.substr(root.size());
        else
            continue;
        char resolved[PATH_MAX];
        // The two paths name the same file only if the top directory really resolves to its /usr
        // counterpart. Where /bin is a directory of its own, the alias would be a different file.
        if (::realpath(root.c_str(), resolved) && usr == resolved) return alias;
        // A path lies under only one of these directories, so there is no point in trying the
        // others.
        return std::string();
    }
    return std::string();
}

}  // namespace

QLPackageManagerDebianLinux::QLPackageManagerDebianLinux() {
    QLProcessManager& processes = QLProcessManager::defaultManager();
    for (auto& [name, path] : {std::pair<const char*, std::string*>{"apt-get", &aptGetPath},
                               {"dpkg", &dpkgPath},
                               {"apt-cache", &aptCachePath}}) {
        // A missing program is only logged and construction goes on.
        if (!processes.findExe(name, *path)) QL_LOG_WARNING("failed to find " << name << " in path");
    }
}

QLPackageManagerDebianLinux::~QLPackageManagerDebianLinux() = default;

bool QLPackageManagerDebianLinux::isValidName(const std::string& name) {
    return isToken(name, "+.-") || refuse("package name", name);
}

bool QLPackageManagerDebianLinux::isValidPackage(const QLPackageLinux& package) {
    if (!isValidName(package.name)) return false;
    // An empty version is accepted and means that no particular one is asked for.
    return package.version.empty() || isToken(package.version, "+.~:-") || refuse("package version", package.version);
}

std::string QLPackageManagerDebianLinux::aptSpec(const QLPackageLinux& package) {
    // "bash" with version "5.1-2" gives "bash=5.1-2"; the bare name leaves the choice of version
    // to apt.
    return package.version.empty() ? package.name : package.name + "=" + package.version;
}

bool QLPackageManagerDebianLinux::getRepositoryNames(std::vector<std::string>& names) const {
    // The caller's list is emptied even though the result is false.
    names.clear();
    return false;
}

bool QLPackageManagerDebianLinux::isRepositoryEnabled(const std::string&) const { return false; }

void QLPackageManagerDebianLinux::_initAptCache() const {
    // Declared first so that it lasts through both apt-get runs and ends with the function.
    QLEffectiveUser user(QLEffectiveUser::ORIGINAL_RUID, QLEffectiveUser::ORIGINAL_RGID);
    if (debug_) printBanner(commandLine(aptGetPath, {"update"}));
    QL_LOG_DEBUG("updating apt cache...");
    if (!runQuietly(aptGetPath, {"update"})) {
        QL_LOG_WARNING("failed to update apt cache");
        // The check is pointless after a failed update. The caller is not told of either failure
        // and goes on to query the cache as it stands.
        return;
    }
    QL_LOG_DEBUG("rebuilding apt cache...");
    if (!runQuietly(aptGetPath, {"check"}))
        QL_LOG_WARNING("failed to rebuild apt cache");
    else
        QL_LOG_DEBUG("successfully updated and rebuilt apt cache");
}

bool QLPackageManagerDebianLinux::isPackageAvailable(const QLPackageLinux& package) const {
    // Checked before the refresh, so a refused package does not set off an apt-get run.
    if (!isValidPackage(package)) return false;
    const std::vector<std::string> args{"show", aptSpec(package)};
    // Threads that arrive during the refresh wait here until it is done.
    std::call_once(aptCacheOnce, [this] { _initAptCache(); });
    if (debug_) printBanner(commandLine(aptCachePath, args));
    // The outcome of the run is the answer; the text that apt-cache prints is not examined.
    const bool available = runQuietly(aptCachePath, args);
    if (debug_)
        QL_LOG_DEBUG("isPackageAvailable: " << package.name << (available ? " is available" : " is not available"));
    return available;
}

bool QLPackageManagerDebianLinux::queryStatus(const std::string& name, std::string& version) const {
    version.clear();
    if (!isValidName(name)) return false;
    const std::vector<std::string> args{"-s", name};
    if (debug_) printBanner(commandLine(dpkgPath, args));
    // decided makes the first status line final, and stanzaEnded shuts out everything after the
    // first blank line, so later text that looks like a field changes nothing.
    bool installed = false, decided = false, stanzaEnded = false;
    // The result of the run is not used: without a status line that says installed, the answer
    // stays false.
    runReading(dpkgPath, args, true, [&](const std::string& piece) {
        if (debug_) echo("[dpkg] ", piece);
        if (stanzaEnded) return;
        if (boost::algorithm::trim_copy(piece).empty()) {
            stanzaEnded = true;
        } else if (!decided && boost::starts_with(piece, kStatusPrefix)) {
            // "want flag status": only a status of exactly "installed" counts;
            // "config-files", "half-installed" and the like do not.
            const std::string status = afterPrefix(piece, sizeof kStatusPrefix - 1);
            // The last word is the status: "install ok installed" counts, "deinstall ok
            // config-files" does not. Without a blank the whole text is compared.
            const std::size_t blank = status.rfind(' ');
            installed = status.substr(blank == std::string::npos ? 0 : blank + 1) == "installed";
            decided = true;
        } else if (version.empty() && boost::starts_with(piece, kVersionPrefix)) {
            version = afterPrefix(piece, sizeof kVersionPrefix - 1);
        } else if (!decided && piece.find(kNotInstalled) != std::string::npos) {
            decided = true;
        }
    });
    // dpkg can show a version for a package that was removed but left its configuration files.
    // Callers must get one only for an installed package.
    if (!installed) version.clear();
    return installed;
}

bool QLPackageManagerDebianLinux::isPackageInstalled(const QLPackageLinux& package) const {
    std::string version;
    // Only the name is looked up; the version in package plays no part in the answer.
    const bool installed = queryStatus(package.name, version);
    if (debug_)
        QL_LOG_DEBUG("isPackageInstalled: " << package.name << (installed ? " is installed" : " is not installed"));
    return installed;
}

bool QLPackageManagerDebianLinux::getPackageWithName(const std::string& name, QLPackageLinux& package) const {
    package.reset();
    if (!isValidName(name)) return false;
    // Escaping and the two anchors limit the pattern to this exact name; without the anchors
    // "bash" would also match "bash-completion". The last option asks for a single version of the
    // package.
    const std::vector<std::string> args{"show", "^" + regexEscaped(name) + "$", "--no-all-versions"};
    if (debug_) printBanner(commandLine(aptCachePath, args));
    std::string foundName, foundVersion, foundArch;
    const bool ok = runReading(aptCachePath, args, true, [&](const std::string& piece) {
        if (debug_) echo("[apt-cache] ", piece);
        // Once all three fields are known, further records are ignored. Until then a repeated
        // field replaces the earlier one.
        if (!foundName.empty() && !foundVersion.empty() && !foundArch.empty()) return;
        if (boost::starts_with(piece, kPackagePrefix))
            foundName = afterPrefix(piece, sizeof kPackagePrefix - 1);
        else if (boost::starts_with(piece, kVersionPrefix))
            foundVersion = afterPrefix(piece, sizeof kVersionPrefix - 1);
        else if (boost::starts_with(piece, kArchitecturePrefix))
            foundArch = afterPrefix(piece, sizeof kArchitecturePrefix - 1);
    });
    // package was reset at the start, so it stays empty when the run fails or shows no name. A
    // missing version or architecture does not count as failure.
    if (ok && !foundName.empty()) {
        package.name = foundName;
        package.version = foundVersion;
        package.arch = foundArch;
    }
    if (debug_) QL_LOG_DEBUG("getPackageWithName: " << name << " -> " << describe(package));
    return !package.name.empty();
}

bool QLPackageManagerDebianLinux::getPackageContainingFile(const std::string& path, QLPackageLinux& package) const {
    package.reset();
    if (!FileExists(path)) return false;
    // dpkg reads the argument as a pattern: only a plain absolute path is
    // looked up, so that it names that one file.
    if (!isSafePath(path) || path.find_first_of("*?[]\\") != std::string::npos) return refuse("file path", path);
    std::string found;
    // The path is tried as given first; the alias costs a second dpkg run only when that finds no
    // owner.
    if (!queryOwner(path, found)) {
        // dpkg knows a file of a merged /usr by the path it was installed
        // under, which may be the other one.
        const std::string alias = mergedUsrAlias(path);
        if (alias.empty() || !queryOwner(alias, found)) return false;
    }
    // dpkg supplies just the name. The other fields come from apt-cache, so the lookup fails for a
    // package that apt-cache does not show.
    return getPackageWithName(found, package);
}

bool QLPackageManagerDebianLinux::queryOwner(const std::string& path, std::string& name) const {
    name.clear();
    // The "--" ends the options, so the path is read as an argument whatever it starts with.
    const std::vector<std::string> args{"-S", "--", path};
    if (debug_) printBanner(commandLine(dpkgPath, args));
    // Owner lines read "package[:arch][, ...]: path". Lines of a diversion
    // ("diversion by p from: path") name the diverting package, not the
    // owner. Pieces are joined to whole lines first.
    const std::string suffix = ": " + path;
    std::string line;
    const auto takeLine = [&] {
        if (!line.empty() && line.back() == '\n') line.pop_back();
        // The suffix includes the colon and blank, so the whole path has to match: "coreutils:
        // /usr/bin/ls" is no answer for "/bin/ls".
        if (!boost::starts_with(line, "diversion by ") && boost::ends_with(line, suffix)) {
            const std::string owners = line.substr(0, line.size() - suffix.size());
            // Cutting at the first colon removes the architecture and any further owners:
            // "libc6:amd64, libc6:i386" gives "libc6".
            name = boost::algorithm::trim_copy(owners.substr(0, owners.find(':')));
        }
        line.clear();
    };
    const bool ok = runReading(dpkgPath, args, true, [&](const std::string& piece) {
        if (debug_) echo("[dpkg] ", piece);
        line += piece;
        // A piece without a line feed is only part of a line and waits in line for the rest.
        if (!line.empty() && line.back() == '\n') takeLine();
    });
    // Handles a last line that came without a line feed. If nothing is left over, the empty line
    // does not match and name is unchanged.
    takeLine();
    if (debug_) QL_LOG_DEBUG("getPackageContainingFile: " << escapedForLog(path) << " -> " << name);
    // A name found in the output is discarded when the run itself failed.
    if (!ok) name.clear();
    return !name.empty();
}

bool QLPackageManagerDebianLinux::getDebugPackageForPackage(const QLPackageLinux& package, QLPackageLinux& debugPackage,
                                                            bool& installed, bool& available) const {
    debugPackage.reset();
    installed = available = false;
    if (!isValidName(package.name)) return false;
    // For "bash" the pattern is "^bash-(dbgsym|dbg)$", which matches "bash-dbgsym" and "bash-dbg"
    // but no longer name.
    const std::vector<std::string> args{"search", "^" + regexEscaped(package.name) + "-(dbgsym|dbg)$"};
    if (debug_) printBanner(commandLine(aptCachePath, args));
    std::string found;
    const bool ok = runReading(aptCachePath, args, true, [&](const std::string& piece) {
        if (debug_) echo("[apt-cache] ", piece);
        // Result lines read "name - description"; only the text before the first separator is
        // examined, so a description that mentions "-dbg" has no effect.
        const std::size_t dash = piece.find(" - ");
        if (dash == std::string::npos) return;
        const std::string text = piece.substr(0, dash);
        // A "-dbgsym" package replaces whatever was found before, while "-dbg" is taken only if
        // nothing was. The former therefore wins in either order of lines.
        if (text.find("-dbgsym") != std::string::npos)
            found = boost::algorithm::trim_copy(text);
        else if (found.empty() && text.find("-dbg") != std::string::npos)
            found = boost::algorithm::trim_copy(text);
    });
    if (debug_) QL_LOG_DEBUG("getDebugPackageForPackage: " << package.name << " -> " << found);
    if (!ok || found.empty()) return false;
    // The debug package has to match the build that is installed, which may
    // differ from the version the caller has (often the candidate's).
    QLPackageLinux build = package;
    std::string installedVersion;
    // If the package is not installed, the copy keeps the version the caller passed.
    if (queryStatus(package.name, installedVersion)) build.version = installedVersion;
    return checkDebugPackage(build, found, debugPackage, installed, available);
}

bool QLPackageManagerDebianLinux::changePackages(const char* action,
                                                 const std::vector<QLPackageLinux>& packages) const {
    // An empty list counts as success and apt-get is not started.
    if (packages.empty()) return true;
    // "-y" answers the questions of apt-get in advance, so the run does not wait for input.
    std::vector<std::string> args{"--ignore-missing", "-q", "-y", action};
    for (const QLPackageLinux& package : packages) {
        // The whole list is checked before anything runs: one refused package means that none is
        // changed.
        if (!isValidPackage(package)) return false;
        args.push_back(aptSpec(package));
    }
    return QLPackageManagerLinux::changePackages(aptGetPath, args, "[apt-get] ");
}

bool QLPackageManagerDebianLinux::installPackages(const std::vector<QLPackageLinux>& packages) {
    // Has to be in place before changePackages() starts apt-get, and lasts until its result is
    // returned; removePackages() follows the same order.
    QLEffectiveUser user(QLEffectiveUser::ORIGINAL_RUID, QLEffectiveUser::ORIGINAL_RGID);
    return changePackages("install", packages);
}

bool QLPackageManagerDebianLinux::removePackages(const std::vector<QLPackageLinux>& packages) {
    QLEffectiveUser user(QLEffectiveUser::ORIGINAL_RUID, QLEffectiveUser::ORIGINAL_RGID);
    return changePackages("remove", packages);
}

bool QLPackageManagerDebianLinux::installDebugInfoForPackages(const std::vector<QLPackageLinux>& packages) {
    return installDebugInfoBySearch(packages);
}

}  // namespace Quellora
