/*
 * Chooses the package manager for the running distribution and supplies the helpers its subclasses
 * share. A subclass builds an argument list, after vetting text with isToken or isSafePath, and
 * passes it to runReading when it needs the output or to runQuietly when the exit status is
 * enough. Both report success just for a tool that ran and exited with 0. The debug package
 * helpers call back into the subclass for the installed and available questions, so each
 * distribution keeps its own way of answering them.
 */
#include "QLCore/QLPackageManagerLinux.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <boost/pointer_cast.hpp>

#include "QLCore/QLEffectiveUser.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPackageManagerDebianLinux.h"
#include "QLCore/QLPackageManagerRedHatLinux.h"
#include "QLCore/QLPackageManagerSUSELinux.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLProcessManager.h"
#include "QLCore/QLSoftwareInfoLinux.h"

#include "QLCore/Internal/QLRunProgramAsRoot.h"

namespace Quellora {

// Set once during static initialization. Presence of the variable is what counts, so an empty
// value also turns debugging on, and changing the environment later has no effect.
bool QLPackageManagerLinux::debug_ = std::getenv("QL_DEBUG_PACKAGE_MANAGER_LINUX") != nullptr;

namespace {

// Reads the release files: only a question about packages needs them.
boost::shared_ptr<QLSoftwareInfoLinux> runningSoftwareInfo() {
    // The cast gives null when the current software info is not of the Linux type; defaultManager
    // tests for that.
    return boost::dynamic_pointer_cast<QLSoftwareInfoLinux>(QLSoftwareInfo::currentSoftwareInfo());
}

}  // namespace

QLLazySharedPointer<QLSoftwareInfoLinux> QLPackageManagerLinux::linuxSoftwareInfo_(&runningSoftwareInfo);

QLPackageManagerLinux::~QLPackageManagerLinux() = default;

// Returns a reference to the static pointer itself, so an assignment through it replaces the
// manager for later callers. The pointer stays null on an unrecognised distribution, which callers
// must test for, and the next call then tries the detection again.
boost::shared_ptr<QLPackageManagerLinux>& QLPackageManagerLinux::defaultManager() {
    static boost::shared_ptr<QLPackageManagerLinux> manager;
    if (manager) return manager;
    const boost::shared_ptr<QLSoftwareInfoLinux> running = linuxSoftwareInfo_;
    if (!running) return manager;
    const QLSoftwareInfoLinux& info = *running;
    if (info.isRHEL() || info.isFedora())
        manager.reset(new QLPackageManagerRedHatLinux());
    else if (info.isOpenSUSE() || info.isSLES())
        manager.reset(new QLPackageManagerSUSELinux());
    else if (info.isUbuntu() || info.isDebian())
        manager.reset(new QLPackageManagerDebianLinux());
    return manager;
}

bool QLPackageManagerLinux::succeeded(int status) {
    // The value -1 means no status was obtained, so it is ruled out before the wait macros decode
    // it. A tool killed by a signal fails WIFEXITED; one that exits with 1 passes it but fails the
    // comparison with 0.
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// For display and logs. Arguments are joined with blanks and not quoted, so one that holds a blank
// looks like two; the programs themselves are started from the vector, where the boundaries are
// kept.
std::string QLPackageManagerLinux::commandLine(const std::string& tool, const std::vector<std::string>& args) {
    std::string text = tool;
    for (const std::string& a : args) text += " " + a;
    return text;
}

void QLPackageManagerLinux::printBanner(const std::string& command) {
    const std::string rule(80, '-');
    _PRINT(rule, false);
    _PRINT(command, false);
    _PRINT(rule, false);
}

void QLPackageManagerLinux::echo(const char* tag, const std::string& piece) {
    std::fputs(tag, stdout);
    // Writes by length, so a NUL or a percent sign in the tool's output passes through unchanged.
    // The flush that follows shows progress while the tool is still running.
    std::fwrite(piece.data(), 1, piece.size(), stdout);
    std::fflush(stdout);
}

// Hands output to the reader as it arrives, before the exit status is known. A reader may
// therefore have collected data from a run that ends in failure, and callers must combine what
// they collected with the returned value.
bool QLPackageManagerLinux::runReading(const std::string& tool, const std::vector<std::string>& args,
                                       bool discardStandardError, const PieceReader& reader) {
    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    // By convention the first argument is the program itself, so the tool comes ahead of the real
    // arguments.
    argv.push_back(tool);
    argv.insert(argv.end(), args.begin(), args.end());
    RunProgramOptions options;
    options.asRoot = false;
    options.inheritStandardError = !discardStandardError;
    // Starts as a failure value, so a status that is not filled in cannot pass for success.
    int status = -1;
    if (tool.empty() || !RunProgram(tool, argv, options, reader, &status)) {
        QL_LOG_WARNING("failed to open " << escapedForLog(commandLine(tool, args)));
        return false;
    }
    return succeeded(status);
}

bool QLPackageManagerLinux::runQuietly(const std::string& tool, const std::vector<std::string>& args) {
    if (tool.empty()) return false;
    return succeeded(QLProcessManager::defaultManager().run(tool, args, GetTempDirectory()));
}

bool QLPackageManagerLinux::changePackages(const std::string& tool, const std::vector<std::string>& args,
                                           const char* tag) {
    // A named local lives until the function returns and so spans the whole run of the tool; an
    // unnamed temporary would be destroyed at the end of this statement.
    QLEffectiveUser user(QLEffectiveUser::ORIGINAL_RUID, QLEffectiveUser::ORIGINAL_RGID);
    printBanner(commandLine(tool, args));
    return runReading(tool, args, false, [tag](const std::string& piece) { echo(tag, piece); });
}

bool QLPackageManagerLinux::checkDebugPackage(const QLPackageLinux& package, const std::string& candidateName,
                                              QLPackageLinux& debugPackage, bool& installed, bool& available) const {
    // Version, release and architecture are carried over, so the candidate must match the same
    // build: foo 1.2-3 leads to foo-debuginfo 1.2-3. If it is neither installed nor available, the
    // result is cleared again.
    debugPackage = package;
    debugPackage.name = candidateName;
    installed = isPackageInstalled(debugPackage);
    // An installed package counts as available, which also spares the second query.
    available = installed || isPackageAvailable(debugPackage);
    if (installed || available) return true;
    debugPackage.reset();
    return false;
}

bool QLPackageManagerLinux::installDebugInfoBySearch(const std::vector<QLPackageLinux>& packages) {
    QLEffectiveUser user(QLEffectiveUser::ORIGINAL_RUID, QLEffectiveUser::ORIGINAL_RGID);
    std::vector<QLPackageLinux> wanted;
    for (const QLPackageLinux& package : packages) {
        QLPackageLinux debugPackage;
        bool installed = false, available = false;
        getDebugPackageForPackage(package, debugPackage, installed, available);
        // Packages with no debug package, or with one already installed, are passed over without
        // an error. The list can thus end up empty, and the result is then whatever
        // installPackages returns for an empty list.
        if (!debugPackage.name.empty() && !installed && available) wanted.push_back(debugPackage);
    }
    return installPackages(wanted);
}

bool QLPackageManagerLinux::isToken(const std::string& text, const char* others) {
    // A leading '-' is refused because the tool would read the text as an option. With "._+-" as
    // the other characters, "gcc-c++" passes while "-y" and "a b" do not.
    if (text.empty() || text[0] == '-') return false;
    for (const char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // strchr also finds the terminating NUL of its string, so without the separate test an
        // embedded NUL would be accepted.
        if (!plain && (c == '\0' || !std::strchr(others, c))) return false;
    }
    return true;
}

// Demanding a leading '/' also keeps the path from looking like an option. The cast matters where
// char is signed: a UTF-8 byte such as 0xc3 would be negative and be taken for a control
// character.
bool QLPackageManagerLinux::isSafePath(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    for (const char c : path)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return true;
}

std::string QLPackageManagerLinux::describe(const QLPackageLinux& package) {
    if (package.name.empty()) return "<none>";
    return "name:" + package.name + " version:" + package.version + " release:" + package.release +
           " arch:" + package.arch;
}

// The constant false result lets callers log and fail in one expression, as in "isToken(...) ||
// refuse(...)".
bool QLPackageManagerLinux::refuse(const std::string& what, const std::string& text) {
    QL_LOG_WARNING("refusing " << what << " \"" << escapedForLog(text) << "\"");
    return false;
}

// Keeps logged text on one line and free of control characters. The backslash is doubled so that a
// literal "\n" in the input differs from an escaped newline. Byte 0x1b becomes \x1b, from
// digits[1] and digits[0xb]; bytes from 0x80 up are copied as they are.
std::string QLPackageManagerLinux::escapedForLog(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '\n')
            escaped += "\\n";
        else if (c == '\t')
            escaped += "\\t";
        else if (c == '\r')
            escaped += "\\r";
        else if (byte < 0x20 || byte == 0x7f)
            escaped += {'\\', 'x', digits[byte >> 4], digits[byte & 0xf]};
        else
            escaped += c;
    }
    return escaped;
}

}  // namespace Quellora
