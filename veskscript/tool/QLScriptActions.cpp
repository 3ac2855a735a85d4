/*
 * Turns the client library's result codes into printed lines and exit statuses. An action passes
 * through connectOrExit(), which sets the shared `connected` flag, makes its requests and clears
 * the flag through disconnectIfConnected(). A refused request goes to failWith(), which does not
 * return, so a caller such as exec goes on after startAction() only once profiling has started.
 * Options have to be parsed before an action runs, because parseOptions() sets the `verbose` flag
 * that the failure paths read.
 */
#include "QLScriptActions.h"

#include "QLCore/QLLogging.h"
#include "QLVeskScript/QLVeskScript.h"

#include <cstdlib>
#include <cstring>
#include <locale>

namespace Quellora {

namespace {

bool connected = false;
bool verbose = false;

// Both options write this same list, so the later one on the command line decides.
const char* const kQuietSwitches[] = {"QL_LOG_WARNING", "QL_LOG_DEBUG", "QL_PRINT_WARNING", "QL_PRINT_DEBUG",
                                      "QL_PRINT_MESSAGE"};

// A failure is said on standard error whatever the verbosity; the line on
// standard output is the verbose one.
void logFailure(const char* function, int rc) {
    QL_LOG_ERROR(function << " failed - " << VKGetErrorDescription(rc) << " (" << rc << ")");
}

// `rc` is the refused request's code, so the disconnect made first cannot replace it in the
// report. std::exit() runs the atexit handlers, which in exec kill a child that is still held.
[[noreturn]] void failWith(const char* function, int rc) {
    if (connected) VKDisconnect();
    if (verbose) printError(std::string(function) + " - " + VKGetErrorDescription(rc));
    logFailure(function, rc);
    std::exit(1);
}

}  // namespace

void printError(const std::string& text) {
    if (_QLPrintError) _PRINT("ERROR: " + text, _QLCallstackError);
}

void printMessage(const std::string& text) {
    if (_QLPrintMessage) _PRINT(text, false);
}

// Only a whole word matches: " Start " gives Start, while "starting" or an empty word gives
// Unknown.
ScriptAction lookupAction(const std::string& word) {
    const std::locale& classic = std::locale::classic();
    std::string action;
    action.reserve(word.size());
    for (char c : word) action.push_back(std::tolower(c, classic));
    size_t begin = 0, end = action.size();
    while (begin < end && std::isspace(action[begin], classic)) ++begin;
    while (end > begin && std::isspace(action[end - 1], classic)) --end;
    action = action.substr(begin, end - begin);
    if (action == "exec") return ScriptAction::Exec;
    if (action == "start") return ScriptAction::Start;
    if (action == "status") return ScriptAction::Status;
    if (action == "stop") return ScriptAction::Stop;
    return ScriptAction::Unknown;
}

int parseOptions(int first, int argc, char* const* argv) {
    int index = first;
    for (; index < argc; ++index) {
        const char* arg = argv[index];
        // The first argument without a leading dash ends the scan, so a launched program keeps its
        // own options: `--quiet ls -l` returns the index of `ls`. When options fill the rest of
        // the line, the result is argc.
        if (arg[0] != '-') break;
        if (std::strcmp(arg, "--quiet") == 0) {
            for (const char* name : kQuietSwitches) SetEnvBool(name, false);
        } else if (std::strcmp(arg, "--verbose") == 0) {
            for (const char* name : kQuietSwitches) SetEnvBool(name, true);
            verbose = true;
        } else {
            printError(std::string("Argument \"") + arg + "\" not understood. Please try \"veskscript help\".");
            std::exit(1);
        }
    }
    return index;
}

// Returns only with a connection open, at once if there already is one. A code without a hint of
// its own still gets the log line.
void connectOrExit() {
    if (connected) return;
    const int rc = VKConnect();
    if (rc == QL_SCRIPT_OK) {
        connected = true;
        return;
    }
    switch (rc) {
        case QL_SCRIPT_NO_CONNECTION:
            printError(
                "Unable to connect to Vesk. Please verify that either the vesk command-\n"
                "       line tool or the Vesk UI is running.");
            if (_QLPrintError) _PRINT("", false);
            break;
        case QL_SCRIPT_UNAVAILABLE:
            printError(
                "Unable to connect to Vesk. Please verify that programmatic\n"
                "       control is enabled in either the command-line tool or the Vesk UI.");
            break;
        // Also the answer when the library cannot take its lock file, before any request is sent.
        case QL_SCRIPT_BUSY: printError("Unable to connect to Vesk. Another application is using VeskScript."); break;
        default: break;
    }
    if (verbose) printError(std::string("VKConnect - ") + VKGetErrorDescription(rc));
    logFailure("VKConnect", rc);
    std::exit(1);
}

void disconnectIfConnected() {
    if (!connected) return;
    VKDisconnect();
    // Cleared whatever VKDisconnect() answers, so that the next connectOrExit() connects anew, as
    // exec needs between setting the target and starting.
    connected = false;
}

void startAction() {
    connectOrExit();
    const int rc = VKStartSession();
    if (rc == QL_SCRIPT_OK) {
        printMessage("Started profiling.");
        disconnectIfConnected();
        return;
    }
    if (rc == QL_SCRIPT_ERROR)
        printError(
            "Unable to start profiling. Please verify that Vesk is configured\n"
            "       correctly and is not already profiling.");
    failWith("VKStartSession", rc);
}

void statusAction() {
    connectOrExit();
    int active = 0;
    const int rc = VKIsActive(&active);
    if (rc != QL_SCRIPT_OK) failWith("VKIsActive", rc);
    printMessage("Active: " + std::to_string(active));
    // Has to come before the exit below, which would not disconnect. An active session gives
    // status 1, as a failure does.
    disconnectIfConnected();
    if (active != 0) std::exit(1);
}

void stopAction(bool checkActive) {
    connectOrExit();
    // Starts at 1 so that the stop request is sent when no check is asked for.
    int active = 1;
    if (checkActive) {
        const int rc = VKIsActive(&active);
        if (rc != QL_SCRIPT_OK) failWith("VKIsActive", rc);
    }
    if (active == 0) {
        printMessage("Stopped profiling.");
        disconnectIfConnected();
        return;
    }
    // Said only once the profiler stopped.
    const int rc = VKStopSession();
    if (rc == QL_SCRIPT_OK) {
        printMessage("Stopped profiling.");
        disconnectIfConnected();
        return;
    }
    if (rc == QL_SCRIPT_ERROR) printError("Unable to stop profiling. Please verify that Vesk is profiling.");
    // In exec, the exit status 1 set here takes the place of the child's own.
    failWith("VKStopSession", rc);
}

void printUsage(const std::string& program) {
    static const char* const lines[] = {
        "",
        "ACTIONS",
        "  exec       Launch a process and start profiling; stop profiling on process exit.",
        "  start      Start profiling and exit.",
        "  status     Report the status of Vesk and exit.",
        "               If profiling is *not* active, exit with status 0.",
        "               If profiling is active, exit with status 1.",
        "  stop       Stop profiling and exit.",
        "",
        "OPTIONS",
        "  --verbose  Enable detailed output.",
        "  --quiet    Suppress all output. ",
    };
    printMessage("Usage: " + program + " [ACTION] [OPTIONS] <executable args ...>");
    for (const char* line : lines) printMessage(line);
}

}  // namespace Quellora
