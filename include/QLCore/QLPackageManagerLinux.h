// Front end to a Linux distribution's package tools: which package owns a
// file, what a package is called and whether it is installed or available,
// its debug-info package, and installing and removing packages. One family
// manager per distribution family; defaultManager() picks the running one.
#ifndef QLCORE_QLPACKAGEMANAGERLINUX_H
#define QLCORE_QLPACKAGEMANAGERLINUX_H

#include "QLCore/QLCoreExport.h"

#include <functional>
#include <string>
#include <vector>

#include "QLCore/QLBoostConfig.h"
#include <boost/shared_ptr.hpp>

#include "QLCore/QLLazySharedPointer.h"
#include "QLCore/QLPackageLinux.h"

namespace Quellora {

class QLSoftwareInfoLinux;

class QLCORE_EXPORT QLPackageManagerLinux {
public:
    virtual ~QLPackageManagerLinux();

    // Clears `names` first; true when the listing succeeded.
    virtual bool getRepositoryNames(std::vector<std::string>& names) const = 0;
    virtual bool isRepositoryEnabled(const std::string& name) const = 0;
    // True when the package can be installed from a repository.
    virtual bool isPackageAvailable(const QLPackageLinux& package) const = 0;
    virtual bool isPackageInstalled(const QLPackageLinux& package) const = 0;
    // `package` is reset first and filled when a package of that name exists.
    virtual bool getPackageWithName(const std::string& name, QLPackageLinux& package) const = 0;
    // `package` is reset first and describes the owner of `path` on success.
    virtual bool getPackageContainingFile(const std::string& path, QLPackageLinux& package) const = 0;
    // True when a debug package exists that is installed or available;
    // `debugPackage` is reset on false.
    virtual bool getDebugPackageForPackage(const QLPackageLinux& package, QLPackageLinux& debugPackage, bool& installed,
                                           bool& available) const = 0;
    // True when the tool reported success (at once for an empty list).
    virtual bool installPackages(const std::vector<QLPackageLinux>& packages) = 0;
    // True when the debug packages were installed or nothing needed installing.
    virtual bool installDebugInfoForPackages(const std::vector<QLPackageLinux>& packages) = 0;
    virtual bool removePackages(const std::vector<QLPackageLinux>& packages) = 0;

    // The manager of the running distribution's family, made on the first
    // call that finds one; empty when the family is none of Red Hat, SUSE
    // and Debian.
    static boost::shared_ptr<QLPackageManagerLinux>& defaultManager();

    // Set when QL_DEBUG_PACKAGE_MANAGER_LINUX is present at load, whatever its value.
    static bool debug_;
    // The running system's description, taken on first use.
    static QLLazySharedPointer<QLSoftwareInfoLinux> linuxSoftwareInfo_;

protected:
    using PieceReader = std::function<void(const std::string& piece)>;

    // Exit status 0 from a normal exit; -1, a signal or any other status fail.
    static bool succeeded(int status);
    // The tool's path followed by each argument after one blank.
    static std::string commandLine(const std::string& tool, const std::vector<std::string>& args);
    // 80 '-', the command, 80 '-', each on its own line of standard output.
    static void printBanner(const std::string& command);
    // Writes `tag` and `piece` to standard output as they are.
    static void echo(const char* tag, const std::string& piece);
    // Runs `tool` with `args` without a shell under the current ids and hands
    // each piece of its standard output to `reader`; standard error goes to
    // /dev/null or stays the caller's. False (logged) when it could not start,
    // otherwise the success test on its wait status.
    static bool runReading(const std::string& tool, const std::vector<std::string>& args, bool discardStandardError,
                           const PieceReader& reader);
    // Runs `tool` with `args` in the temporary directory, output discarded;
    // the success test on its wait status.
    static bool runQuietly(const std::string& tool, const std::vector<std::string>& args);
    // Install or remove: as the real user, banner, run, echo every piece
    // with `tag`; the success test.
    static bool changePackages(const std::string& tool, const std::vector<std::string>& args, const char* tag);

    // Debug package check for the candidate name: a copy of `package` renamed,
    // installed and available through the virtual queries.
    bool checkDebugPackage(const QLPackageLinux& package, const std::string& candidateName,
                           QLPackageLinux& debugPackage, bool& installed, bool& available) const;
    // Installs, as the real user, the debug packages found by
    // getDebugPackageForPackage that are available but not installed.
    bool installDebugInfoBySearch(const std::vector<QLPackageLinux>& packages);

    // True when `text` is not empty, holds only letters, digits and the
    // characters of `others`, and does not begin with '-'.
    static bool isToken(const std::string& text, const char* others);
    // An absolute path without control characters.
    static bool isSafePath(const std::string& path);
    // "name:<n> version:<v> release:<r> arch:<a>", or "<none>" without a name.
    static std::string describe(const QLPackageLinux& package);
    // Logs that `what` was refused; always false.
    static bool refuse(const std::string& what, const std::string& text);
    // The text with backslashes and control characters written as escapes
    // (\\, \n, \t, \r, \xHH), so that a file name cannot split a log entry.
    static std::string escapedForLog(const std::string& text);
};

}  // namespace Quellora

#endif
