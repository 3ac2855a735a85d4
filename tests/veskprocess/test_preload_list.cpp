// The library's own entry in the preload list: removed as a whole entry,
// every case by table on this process's own list, and the list a program
// started by a preloaded program sees.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <optional>
#include <string>

#include "Commands.h"
#include "LogCapture.h"
#include "LogSwitches.h"
#include "PreloadedProgram.h"

#include "QLCore/QLLogging.h"
#include "QLVeskProcess/QLVeskProcessUtility.h"

namespace {

// This process's LD_PRELOAD, put back when the test ends.
class SavedPreload {
public:
    // An unset variable leaves saved_ without a value, so the destructor unsets it again instead
    // of leaving an empty string behind.
    SavedPreload() {
        if (const char* value = getenv("LD_PRELOAD")) saved_ = value;
    }
    ~SavedPreload() { set(saved_); }
    static void set(const std::optional<std::string>& value) {
        // Having a value is what counts, not its text: "" sets the variable to an empty string,
        // while nullopt removes it. The table below needs both states.
        if (value) {
            setenv("LD_PRELOAD", value->c_str(), 1);
        } else {
            unsetenv("LD_PRELOAD");
        }
    }
    static std::optional<std::string> get() {
        const char* value = getenv("LD_PRELOAD");
        // The text is copied because the pointer from getenv may go stale at the next setenv or
        // unsetenv.
        return value ? std::optional<std::string>(value) : std::nullopt;
    }

private:
    std::optional<std::string> saved_;
};

TEST(PreloadList, SelfPathIsTheLoadedLibrary) {
    const std::string& path = selfPath();
    ASSERT_FALSE(path.empty());
    EXPECT_NE(path.find("libQLVeskProcess.so"), std::string::npos) << path;
    // Both calls must return a reference to one object, so callers may hold on to the reference.
    EXPECT_EQ(&selfPath(), &path);
}

TEST(PreloadList, RemovalByTable) {
    SavedPreload saved;
    const std::string p = selfPath();
    ASSERT_FALSE(p.empty());
    // The bare file name, without its directory. An entry written this way differs from the full
    // path and must stay in the list.
    const std::string base = p.substr(p.rfind('/') + 1);
    struct Case {
        std::optional<std::string> before;
        std::optional<std::string> after;
    };
    // Blanks and colons both separate entries, and what stands between the remaining entries is
    // kept: "/q.so:" + p + ":/r.so" becomes "/q.so:/r.so", while the list with blanks keeps its
    // blank. Outer blanks go even when no entry matches, as "  /q.so  " shows. A list with nothing
    // left, "" included, ends as an unset variable.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {p, std::nullopt},
        {" \t" + p + " \n", std::nullopt},
        {p + " " + p, std::nullopt},
        {p + " /q.so", std::string("/q.so")},
        {"/q.so " + p, std::string("/q.so")},
        {"/q.so " + p + " /r.so", std::string("/q.so /r.so")},
        {p + ":/q.so", std::string("/q.so")},
        {"/q.so:" + p, std::string("/q.so")},
        {"/q.so:" + p + ":/r.so", std::string("/q.so:/r.so")},
        {p + ":" + p, std::nullopt},
        {":" + p + ": ", std::nullopt},
        {base + " /q.so", base + " /q.so"},
        {"  /q.so  ", std::string("/q.so")},
        // The path inside another entry stays.
        {p + ".old /q.so", p + ".old /q.so"},
        {"/chroot" + p + " " + p, "/chroot" + p},
        {"", std::nullopt},
    };
    // Each case sets the variable itself, so none depends on what the case before it left.
    for (const Case& c : cases) {
        SavedPreload::set(c.before);
        removeSelfFromLdPreloadEnvVar();
        EXPECT_EQ(SavedPreload::get(), c.after) << (c.before ? *c.before : "(unset)");
    }
}

TEST(PreloadList, AddingAndRemoving) {
    SavedPreload saved;
    const std::string p = selfPath();
    SavedPreload::set(std::nullopt);
    addSelfToLdPreloadEnvVar();
    EXPECT_EQ(SavedPreload::get(), p);
    addSelfToLdPreloadEnvVar();
    // Adding does not look for an entry that is already there, so two calls give two entries. One
    // removal then takes out both.
    EXPECT_EQ(SavedPreload::get(), p + " " + p);
    removeSelfFromLdPreloadEnvVar();
    EXPECT_EQ(SavedPreload::get(), std::nullopt);

    for (const std::string list : {"/q.so", "/q.so:/r.so", "/q.so \t/r.so"}) {
        SavedPreload::set(list);
        addSelfToLdPreloadEnvVar();
        // The new entry goes in front, followed by a blank, whatever separator the list uses:
        // "/q.so:/r.so" becomes p + " /q.so:/r.so". Removal must then give back the list exactly,
        // the blank and tab of the third one included.
        EXPECT_EQ(SavedPreload::get(), p + " " + list);
        removeSelfFromLdPreloadEnvVar();
        EXPECT_EQ(SavedPreload::get(), list);
    }
}

TEST(PreloadList, LogEntries) {
    SavedPreload saved;
    qltest::LogSwitches switches;
    _QLLogDebug = true;
    const std::string p = selfPath();
    // With nothing left after the removal the entry says "cleared". With "/q.so" left, below, it
    // names the removed path and quotes the remaining list.
    SavedPreload::set(p);
    std::string log = qltest::LogCapture::during([] { removeSelfFromLdPreloadEnvVar(); });
    EXPECT_NE(log.find("DEBUG: cleared LD_PRELOAD"), std::string::npos) << log;
    SavedPreload::set("/q.so " + p);
    log = qltest::LogCapture::during([] { removeSelfFromLdPreloadEnvVar(); });
    EXPECT_NE(log.find("DEBUG: removed " + p + " from LD_PRELOAD: \"/q.so\""), std::string::npos) << log;
}

// What programs started by preloaded programs see: the list without the
// library (a sanitizer's runtime, when the build has one, stays first).
TEST(PreloadList, ProgramsStartedLaterRunWithoutTheLibrary) {
    qltest::QueueNamespace space;
    if (!space.failure().empty()) GTEST_SKIP() << space.failure();
    const std::string plainFail = qltest::plainProgramsFailWithPrefix();
    if (!plainFail.empty()) GTEST_SKIP() << plainFail;
    // The brackets make an empty list visible: without a prefix the expected line is "[]", not a
    // blank line.
    const std::string expected = "[" + qltest::preloadPrefix() + "]";
    {
        qltest::PreloadedProgram program(space, {QL_VESK_TARGET_PATH, "shell"});
        EXPECT_EQ(program.readLine(), expected);
        ASSERT_TRUE(program.wait());
        // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is tested first.
        EXPECT_TRUE(WIFEXITED(program.status()) && WEXITSTATUS(program.status()) == 0);
    }
    {
        // The shell expands an unset variable to nothing, so unset and empty both print "[]".
        qltest::PreloadedProgram program(space, {"/bin/sh", "-c", "echo \"[$LD_PRELOAD]\""});
        EXPECT_EQ(program.readLine(), expected);
    }
    const std::string python = "/usr/bin/python3";
    // Python is optional: without it this last check is left out, and the test still counts for
    // the two programs above. Python copies the environment when it starts, so the entry has to be
    // gone by then.
    if (access(python.c_str(), X_OK) == 0) {
        qltest::PreloadedProgram program(
            space, {python, "-c", "import os; print('[' + os.environ.get('LD_PRELOAD', '') + ']')"});
        EXPECT_EQ(program.readLine(), expected);
    }
}

}  // namespace
