/*
 * Answers package and repository questions and changes packages on SUSE systems. Installed
 * packages, names and file owners are looked up with rpm, mostly through the static helpers of the
 * Red Hat manager, while repositories, availability and changes go through zypper. Availability is
 * found by parsing zypper's search table row by row and comparing the fields here. That search
 * leaves out installed packages, so callers who want to know whether a package can be had at all
 * must ask about installation first.
 */
#include "QLCore/QLPackageManagerSUSELinux.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "QLCore/QLEffectiveUser.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPackageManagerRedHatLinux.h"
#include "QLCore/QLProcessManager.h"

namespace Quellora {

namespace {

// Repository names may hold blanks and parentheses; only an option-like
// start and control characters are refused.
bool isRepositoryName(const std::string& name) {
    if (name.empty() || name[0] == '-') return false;
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return true;
}

// Tokens of a search table row: runs of blanks and '|' separate them.
std::vector<std::string> rowTokens(const std::string& piece) {
    // Empty cells vanish, which shifts the columns. A row like "  | bash | package | 5.1-2 |
    // x86_64 | Main" gives bash, package, 5.1-2, x86_64, Main: the blank status cell leaves no
    // token, so the name comes first.
    std::vector<std::string> tokens;
    std::string token;
    for (const char c : piece) {
        if (c == ' ' || c == '|') {
            // Skips the empty token between neighbouring separators, such as the three characters
            // of " | ".
            if (!token.empty()) tokens.push_back(token);
            token.clear();
        } else {
            token += c;
        }
    }
    // The last token has no separator after it and would otherwise be lost.
    if (!token.empty()) tokens.push_back(token);
    return tokens;
}

}  // namespace

QLPackageManagerSUSELinux::QLPackageManagerSUSELinux() {
    QLProcessManager& processes = QLProcessManager::defaultManager();
    // The tools are looked up independently. Without rpm the installed, name and file owner
    // queries fail; without zypper the repository, search and change calls do.
    for (auto& [name, path] : {std::pair<const char*, std::string*>{"zypper", &zypperPath}, {"rpm", &rpmPath}}) {
        if (!processes.findExe(name, *path)) QL_LOG_WARNING("failed to find " << name << " in path");
    }
}

QLPackageManagerSUSELinux::~QLPackageManagerSUSELinux() = default;

// Builds zypper's name=version-release form, for example bash=5.1-2. A release without a version
// is dropped, and the architecture is not part of the result.
std::string QLPackageManagerSUSELinux::zypperSpec(const QLPackageLinux& package) {
    std::string argument = package.name;
    if (package.version.empty()) return argument;
    argument += "=" + package.version;
    if (!package.release.empty()) argument += "-" + package.release;
    return argument;
}

bool QLPackageManagerSUSELinux::getRepositoryNames(std::vector<std::string>& names) const {
    names.clear();
    // Exports the repository definitions to standard output, where each has a "name=" line.
    const std::vector<std::string> args{"lr", "-e", "-"};
    if (debug_) printBanner(commandLine(zypperPath, args));
    if (debug_) QL_LOG_DEBUG("getRepositoryNames: listing repositories");
    return runReading(zypperPath, args, false, [&](const std::string& piece) {
        const std::size_t at = piece.find("name=");
        // Skips the five characters of "name=", so "name=Main Repository" gives "Main Repository".
        // Names are added as they are read, so the list may be partly filled when the call returns
        // false.
        if (at != std::string::npos) names.push_back(boost::algorithm::trim_copy(piece.substr(at + 5)));
    });
}

bool QLPackageManagerSUSELinux::isRepositoryEnabled(const std::string& name) const {
    if (!isRepositoryName(name)) return refuse("repository name", name);
    const std::vector<std::string> args{"lr", name};
    if (debug_) printBanner(commandLine(zypperPath, args));
    if (debug_) QL_LOG_DEBUG("isRepositoryEnabled: checking if repository " << name << " is enabled");
    bool enabled = false;
    const bool ok = runReading(zypperPath, args, false, [&](const std::string& piece) {
        if (debug_) echo("[zypper] ", piece);
        // Both tests are needed: other properties in the listing, such as automatic refresh, can
        // also say Yes. The match relies on zypper's English wording.
        if (boost::starts_with(piece, "Enabled") && piece.find(": Yes") != std::string::npos) enabled = true;
    });
    if (debug_) QL_LOG_DEBUG("isRepositoryEnabled: " << name << (enabled ? " is enabled" : " is not enabled"));
    return ok && enabled;
}

bool QLPackageManagerSUSELinux::isPackageInstalled(const QLPackageLinux& package) const {
    if (debug_) QL_LOG_DEBUG("isPackageInstalled: checking if package " << describe(package) << " is installed");
    if (!QLPackageManagerRedHatLinux::isValidRpmPackage(package)) return false;
    // The exit status alone gives the answer. Empty fields widen the question: with just a name,
    // any installed version counts.
    const bool installed = runQuietly(rpmPath, {"-q", "--quiet", QLPackageManagerRedHatLinux::rpmSpec(package)});
    if (debug_)
        QL_LOG_DEBUG("isPackageInstalled: " << package.name << (installed ? " is installed" : " is not installed"));
    return installed;
}

bool QLPackageManagerSUSELinux::isPackageAvailable(const QLPackageLinux& package) const {
    if (!QLPackageManagerRedHatLinux::isValidRpmPackage(package)) return false;
    std::vector<std::string> args;
    // The first search lets zypper refresh its repositories and later ones on this object skip
    // that to save time. The flag is set before the search runs, so a failed first search also
    // ends the refreshing. As a global option it has to stand before the search command.
    if (refreshed) args.push_back("--no-refresh");
    refreshed = true;
    // The -s option adds the version and architecture columns that the reader needs. The -u option
    // limits the search to packages not installed, which leaves the status column blank; rowTokens
    // depends on that for its positions.
    for (const char* a : {"--non-interactive", "-q", "search", "-s", "-u", "--match-exact"}) args.push_back(a);
    // The search is by name alone; version, release and architecture are compared in the reader
    // below.
    args.push_back(package.name);
    if (debug_) printBanner(commandLine(zypperPath, args));
    if (debug_) QL_LOG_DEBUG("isPackageAvailable: checking if package " << describe(package) << " is available");
    bool available = false, inTable = false;
    const bool ok = runReading(zypperPath, args, false, [&](const std::string& piece) {
        if (debug_) echo("[zypper] ", piece);
        if (!inTable) {
            // Everything up to and including the "--+---" rule under the headings is skipped, so a
            // heading is not parsed as a package. If no rule appears, nothing matches.
            inTable = boost::starts_with(piece, "--+");
            return;
        }
        std::vector<std::string> tokens = rowTokens(piece);
        // Pads short rows so that the indexing below is valid. A blank line then has an empty
        // name, which cannot match because the requested name was checked to be non-empty.
        tokens.resize(4);
        QLPackageLinux row(tokens[0], tokens[2], "", tokens[3]);
        // The column holds version and release together, split at the first dash: 5.1-2.3 becomes
        // version 5.1 and release 2.3. The release must be copied out before erase cuts it off.
        const std::size_t dash = row.version.find('-');
        if (dash != std::string::npos) {
            row.release = row.version.substr(dash + 1);
            row.version.erase(dash);
        }
        // An empty field in the request matches anything: bash with version 5.1 and no release
        // accepts the row 5.1-2.3.
        const bool match = row.name == package.name && (package.version.empty() || package.version == row.version) &&
                           (package.release.empty() || package.release == row.release) &&
                           (package.arch.empty() || package.arch == row.arch);
        // Keeps an earlier match when later rows differ.
        available = available || match;
        if (debug_)
            QL_LOG_DEBUG("isPackageAvailable: found "
                         << (match ? "matching" : "non-matching") << " available package - name:" << row.name
                         << " version:" << row.version << " release:" << row.release << " arch:" << row.arch);
    });
    if (debug_)
        QL_LOG_DEBUG("isPackageAvailable: " << package.name << (available ? " is available" : " is not available"));
    return ok && available;
}

bool QLPackageManagerSUSELinux::getPackageWithName(const std::string& name, QLPackageLinux& package) const {
    // Both distribution families use rpm's database, so the same query serves with this object's
    // rpm path.
    return QLPackageManagerRedHatLinux::queryRpmPackage(rpmPath, name, package);
}

bool QLPackageManagerSUSELinux::getPackageContainingFile(const std::string& path, QLPackageLinux& package) const {
    return QLPackageManagerRedHatLinux::queryRpmFileOwner(rpmPath, path, package);
}

bool QLPackageManagerSUSELinux::getDebugPackageForPackage(const QLPackageLinux& package, QLPackageLinux& debugPackage,
                                                          bool& installed, bool& available) const {
    debugPackage.reset();
    installed = available = false;
    const std::string candidate = package.name + "-debuginfo";
    if (debug_) QL_LOG_DEBUG("getDebugPackageForPackage: " << package.name << " -> " << candidate);
    // The order in which this helper asks is important here: an installed debug package is missing
    // from the availability search, and is reported as available because the installed answer
    // comes first.
    return checkDebugPackage(package, candidate, debugPackage, installed, available);
}

// The action is zypper's command word and follows the global option. One invalid package stops the
// whole change before zypper starts; an empty list succeeds without running it.
bool QLPackageManagerSUSELinux::changePackages(const char* action, const std::vector<QLPackageLinux>& packages) const {
    if (packages.empty()) return true;
    std::vector<std::string> args{"--non-interactive", action};
    for (const QLPackageLinux& package : packages) {
        if (!QLPackageManagerRedHatLinux::isValidRpmPackage(package)) return false;
        args.push_back(zypperSpec(package));
    }
    // The class name is required: this class's own changePackages hides the base function of the
    // same name, so an unqualified call would not find it.
    return QLPackageManagerLinux::changePackages(zypperPath, args, "[zypper] ");
}

bool QLPackageManagerSUSELinux::installPackages(const std::vector<QLPackageLinux>& packages) {
    QLEffectiveUser user(QLEffectiveUser::ORIGINAL_RUID, QLEffectiveUser::ORIGINAL_RGID);
    return changePackages("install", packages);
}

bool QLPackageManagerSUSELinux::removePackages(const std::vector<QLPackageLinux>& packages) {
    QLEffectiveUser user(QLEffectiveUser::ORIGINAL_RUID, QLEffectiveUser::ORIGINAL_RGID);
    return changePackages("remove", packages);
}

bool QLPackageManagerSUSELinux::installDebugInfoForPackages(const std::vector<QLPackageLinux>& packages) {
    // The base class looks up a debug package for each entry through getDebugPackageForPackage and
    // passes those still to be installed to installPackages above.
    return installDebugInfoBySearch(packages);
}

}  // namespace Quellora
