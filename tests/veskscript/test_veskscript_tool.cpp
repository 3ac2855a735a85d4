// The veskscript command line: every action, option, message and exit status,
// against the stand-in profiler.
#include "ScriptPeer.h"
#include "ToolRun.h"

#include "QLVeskScript/QLVeskScript.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <memory>

#include <string>
#include <vector>

using qltest::runTool;
using qltest::ScriptPeer;
using qltest::ScriptTest;

namespace {

// Starts with a blank because the program's path goes in front of it. The text is compared byte
// for byte, including the blank before the last newline.
const std::string kUsageTail =
    " [ACTION] [OPTIONS] <executable args ...>\n"
    "\n"
    "ACTIONS\n"
    "  exec       Launch a process and start profiling; stop profiling on process exit.\n"
    "  start      Start profiling and exit.\n"
    "  status     Report the status of Vesk and exit.\n"
    "               If profiling is *not* active, exit with status 0.\n"
    "               If profiling is active, exit with status 1.\n"
    "  stop       Stop profiling and exit.\n"
    "\n"
    "OPTIONS\n"
    "  --verbose  Enable detailed output.\n"
    "  --quiet    Suppress all output. \n";
// Built from kUsageTail and so must stay below it: objects at namespace scope in one file are
// initialized from top to bottom.
const std::string kUsage = std::string("Usage: ") + VESKSCRIPT_PATH + kUsageTail;
// Ends in an empty line, so with --verbose the line naming the failed call follows after a gap.
const std::string kNoConnection =
    "ERROR: Unable to connect to Vesk. Please verify that either the vesk command-\n"
    "       line tool or the Vesk UI is running.\n\n";

// One run of the tool with what it must print and return. The cases fill it by position, so a new
// field belongs at the end, with a default, as failure has.
struct ToolCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> answers;  // empty with `peer` false: no profiler
    bool peer;
    qltest::EnvChanges env;
    std::string out;
    int status;
    // Request numbers in order. By the cases below 1 connects, 3 starts, 4 stops, 5 asks for the
    // state, and 2 closes the connection. Compared only when peer is true.
    std::vector<long long> kinds;   // requests the profiler got
    const char* failure = nullptr;  // the call whose failure standard error must report
};

void checkCase(const ToolCase& c) {
    // Declared outside the condition so that the peer lives until the end of the function, through
    // the run and the reading of its requests.
    std::unique_ptr<ScriptPeer> peer;
    if (c.peer) peer = std::make_unique<ScriptPeer>(c.answers);
    const qltest::CommandResult r = runTool(c.args, c.env);
    EXPECT_EQ(r.out, c.out) << c.name << "\nstderr: " << r.err;
    EXPECT_EQ(r.status, c.status) << c.name;
    // A failure is said on standard error whatever the verbosity.
    if (c.failure) {
        // Only the name of the call and "failed - " are looked for, so the reason after it may
        // vary.
        EXPECT_NE(r.err.find(std::string(c.failure) + " failed - "), std::string::npos) << c.name << "\n" << r.err;
    }
    if (peer) {
        // Without a peer there is nobody to record requests, and the case's empty list is not
        // looked at.
        std::vector<long long> kinds;
        for (const auto& request : peer->requests()) kinds.push_back(request.kind);
        EXPECT_EQ(kinds, c.kinds) << c.name;
    }
}

}  // namespace

class VeskscriptTool : public ScriptTest {};

// Each row is one command line. Together they fix that actions ignore case and surrounding blanks
// (" START ", " stop\t") and that a bad option is refused before any connection is made.
TEST_F(VeskscriptTool, ActionsOptionsAndMessages) {
    // The longest single argument the kernel passes to a program
    // (MAX_ARG_STRLEN, 32 pages, with its terminating zero).
    const std::string bigWord(32 * ::sysconf(_SC_PAGESIZE) - 1, 'x');
    // Code -1000 gets its explanation at any verbosity, while -2 on a start or stop shows on
    // standard output only with --verbose. An answer of the wrong size ("3=size:16") is treated
    // like -1000. A refused connect leaves the list at 1, with no closing 2, since no connection
    // came about. QL_PRINT_MESSAGE=1 brings back the messages that --quiet takes away, and
    // QL_PRINT_ERROR=0 removes the error line but not the usage text.
    const ToolCase cases[] = {
        {"no action", {}, {}, false, {}, "ERROR: Wrong number of arguments.\n" + kUsage, 1, {}},
        {"unknown", {"help"}, {}, false, {}, "ERROR: Unknown action: \"help\"\n" + kUsage, 1, {}},
        {"huge word", {bigWord}, {}, false, {}, "ERROR: Unknown action: \"" + bigWord + "\"\n" + kUsage, 1, {}},
        {"unknown without error print", {"Help"}, {}, false, {{"QL_PRINT_ERROR", "0"}}, kUsage, 1, {}},
        {"bad option",
         {"start", "-v"},
         {},
         true,
         {},
         "ERROR: Argument \"-v\" not understood. Please try \"veskscript help\".\n",
         1,
         {}},
        {"exec without program",
         {"exec", "--verbose"},
         {},
         false,
         {},
         "ERROR: No executable specified.\n" + kUsage,
         1,
         {}},
        {"exec without program, quiet", {"Exec", "--quiet"}, {}, false, {}, "ERROR: No executable specified.\n", 1, {}},
        {"start", {" START "}, {}, true, {}, "Started profiling.\n", 0, {1, 3, 2}},
        {"start, words after options ignored",
         {"start", "--verbose", "more", "--quiet"},
         {},
         true,
         {},
         "Started profiling.\n",
         0,
         {1, 3, 2}},
        {"start quiet", {"start", "--quiet"}, {}, true, {}, "", 0, {1, 3, 2}},
        {"start quiet, environment wins",
         {"start", "--quiet"},
         {},
         true,
         {{"QL_PRINT_MESSAGE", "1"}},
         "Started profiling.\n",
         0,
         {1, 3, 2}},
        {"start refused",
         {"start"},
         {"3=code:-1000"},
         true,
         {},
         "ERROR: Unable to start profiling. Please verify that Vesk is configured\n"
         "       correctly and is not already profiling.\n",
         1,
         {1, 3, 2},
         "VKStartSession"},
        {"start refused, verbose",
         {"start", "--verbose"},
         {"3=code:-2"},
         true,
         {},
         "ERROR: VKStartSession - Unavailable\n",
         1,
         {1, 3, 2},
         "VKStartSession"},
        {"start refused, not verbose", {"start"}, {"3=code:-2"}, true, {}, "", 1, {1, 3, 2}, "VKStartSession"},
        {"start refused, quiet still shows errors",
         {"start", "--quiet"},
         {"3=size:16"},
         true,
         {},
         "ERROR: Unable to start profiling. Please verify that Vesk is configured\n"
         "       correctly and is not already profiling.\n",
         1,
         {1, 3, 2},
         "VKStartSession"},
        {"status idle", {"Status"}, {}, true, {}, "Active: 0\n", 0, {1, 5, 2}},
        {"status active", {"status"}, {"5=value:1"}, true, {}, "Active: 1\n", 1, {1, 5, 2}},
        {"status refused",
         {"status", "--verbose"},
         {"5=code:7"},
         true,
         {},
         "ERROR: VKIsActive - Unknown\n",
         1,
         {1, 5, 2}},
        {"stop", {" stop\t"}, {}, true, {}, "Stopped profiling.\n", 0, {1, 4, 2}},
        {"stop refused",
         {"stop", "--verbose"},
         {"4=code:-1000"},
         true,
         {},
         "ERROR: Unable to stop profiling. Please verify that Vesk is profiling.\n"
         "ERROR: VKStopSession - Error\n",
         1,
         {1, 4, 2},
         "VKStopSession"},
        {"stop refused, not verbose", {"stop"}, {"4=code:-2"}, true, {}, "", 1, {1, 4, 2}, "VKStopSession"},
        {"stop refused, quiet", {"stop", "--quiet"}, {"4=code:-2"}, true, {}, "", 1, {1, 4, 2}, "VKStopSession"},
        {"no peer", {"stop"}, {}, false, {}, kNoConnection, 1, {}},
        {"no peer, verbose",
         {"status", "--verbose"},
         {},
         false,
         {},
         kNoConnection + "ERROR: VKConnect - No Connection\n",
         1,
         {}},
        {"connect unavailable",
         {"start"},
         {"1=code:-2"},
         true,
         {},
         "ERROR: Unable to connect to Vesk. Please verify that programmatic\n"
         "       control is enabled in either the command-line tool or the Vesk UI.\n",
         1,
         {1}},
        {"connect busy, verbose",
         {"start", "--verbose"},
         {"1=code:-3"},
         true,
         {},
         "ERROR: Unable to connect to Vesk. Another application is using VeskScript.\n"
         "ERROR: VKConnect - Busy\n",
         1,
         {1}},
        {"connect invalid target", {"start"}, {"1=code:-4"}, true, {}, "", 1, {1}, "VKConnect"},
        {"connect invalid target, verbose",
         {"start", "--verbose"},
         {"1=code:-4"},
         true,
         {},
         "ERROR: VKConnect - Invalid Target Process\n",
         1,
         {1}},
        {"connect error, verbose",
         {"start", "--verbose"},
         {"1=size:16"},
         true,
         {},
         "ERROR: VKConnect - Error\n",
         1,
         {1}},
        {"connect unknown code, verbose",
         {"start", "--verbose"},
         {"1=code:12"},
         true,
         {},
         "ERROR: VKConnect - Unknown\n",
         1,
         {1}},
    };
    // The cases do not depend on each other: checkCase creates a new peer where one is wanted and
    // drops it at the end.
    for (const ToolCase& c : cases) checkCase(c);
}

TEST_F(VeskscriptTool, NoPeerLeavesAnOpenLockFile) {
    // No peer runs, so the action fails, but the lock file must be there afterwards all the same.
    const qltest::CommandResult r = runTool({"start"});
    EXPECT_EQ(r.out, kNoConnection);
    EXPECT_EQ(r.status, 1);
    struct stat st;
    ASSERT_EQ(::stat(QL_SCRIPT_LOCK_PATH, &st), 0);
    // The mask drops the file type and keeps the permission and special bits. An exact 0666 means
    // the umask took nothing away: under 022 a plain creation would give 0644, and another user's
    // client could not open the file for writing.
    EXPECT_EQ(st.st_mode & 07777, 0666u);
}

// The test process itself plays the other client, through the library's own calls.
TEST_F(VeskscriptTool, AnotherClientHoldingTheLockMakesItBusy) {
    ScriptPeer peer;
    // Takes the lock and sends the one request that the peer has seen when the tool starts. It
    // must succeed first, or the tool would meet no rival.
    ASSERT_EQ(VKConnect(), 0);
    const qltest::CommandResult r = runTool({"status"});
    EXPECT_EQ(r.out, "ERROR: Unable to connect to Vesk. Another application is using VeskScript.\n");
    EXPECT_EQ(r.status, 1);
    // Still only the test's own connect: the tool gave up at the lock and sent the profiler
    // nothing.
    EXPECT_EQ(peer.requests().size(), 1u);
    // Gives the lock back, so that it is not still held when a later test in this process runs the
    // tool.
    EXPECT_EQ(VKDisconnect(), 0);
}
