// The hotkey functions from Java: a program (java/CoreUIWrapperCheck.java)
// compiled at test time against the generated classes subclasses
// QLJNICallback, registers its objects for hotkeys pressed by xdotool on a
// private X server, and reports what ran where; the GTK version it reads
// must equal the C++ answer; the generated surface is exactly the functions
// and the callback class the front end reaches.
#include <sched.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HotKeyTesting.h"
#include "JavaProgramTest.h"
#include "QLTestSupport.h"

namespace {

class CoreUIJavaWrapper : public qltest::JavaProgramTest<CoreUIJavaWrapper> {
public:
    static std::string programSource() { return "CoreUIWrapperCheck.java"; }

protected:
    // A private X server and IPC namespace, as every hotkey test has: the
    // daemon the Java program's client starts grabs keys there only.
    void startHotKeys() {
        QLTEST_SKIP_IF(hotkeytest::missingHotKeyNeeds());
        hotkeytest::installRoot();
        ASSERT_EQ(::unshare(CLONE_NEWIPC), 0) << "unshare(CLONE_NEWIPC)";
        x_ = std::make_unique<qltest::XServer>();
        ASSERT_TRUE(x_->ok()) << x_->failure();
        ::setenv("DISPLAY", x_->display().c_str(), 1);
    }

    void TearDown() override {
        x_.reset();
        ::unsetenv("DISPLAY");
    }

    std::unique_ptr<qltest::XServer> x_;
};

// Lines of `text` that hold `part`.
std::vector<std::string> linesWith(const std::string& text, const std::string& part) {
    std::vector<std::string> found;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.find(part) != std::string::npos) found.push_back(line);
        start = end + 1;
    }
    return found;
}

TEST_F(CoreUIJavaWrapper, SubclassRunsOncePerPressOnTheListenerThreadAndSurvivesAThrow) {
    startHotKeys();
    if (IsSkipped() || HasFatalFailure()) return;
    const qltest::JavaRun run = program_->run({"hotkeys"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.jniWarnings.empty()) << run.jniWarnings.front();
    const std::vector<std::string> expected = {
        "active true",
        "valid ctrl+F5 true",
        "valid ctrl+NoSuchKey false",
        "add counter true",
        "add marker true",
        "presses arrived true",
        "counter runs 3",
        "one thread true",
        "not the caller's thread true",
        "started by the first call true",
        "remove counter true",
        "remove counter again false",
        "remove null false",
        "marker after removal true",
        "counter runs after removal 3",
        "add thrower true",
        "add after thrower true",
        "runs after a throw true",
        "thrower runs 2 after runs 2",
        "listener alive true",
        "done",
    };
    EXPECT_EQ(run.lines, expected) << run.err;
    // Each throw is logged once, with the exception's class and message.
    const std::vector<std::string> logged = linesWith(run.err, "hotkey callback raised");
    ASSERT_EQ(logged.size(), 2u) << run.err;
    EXPECT_NE(logged[0].find("ERROR: hotkey callback raised java.lang.IllegalStateException: thrown by run 1"),
              std::string::npos)
        << logged[0];
    EXPECT_NE(logged[1].find("java.lang.IllegalStateException: thrown by run 2"), std::string::npos) << logged[1];
}

TEST_F(CoreUIJavaWrapper, ManagerHoldsWhatItCallsThroughCollectionAndDelete) {
    startHotKeys();
    if (IsSkipped() || HasFatalFailure()) return;
    const qltest::JavaRun run = program_->run({"held"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.jniWarnings.empty()) << run.jniWarnings.front();
    EXPECT_EQ(run.lines, (std::vector<std::string>{"add unreferenced true", "collected true", "unreferenced ran true",
                                                   "add deleted true", "deleted ran true", "deleted removed true",
                                                   "unreferenced ran again true", "deleted runs 1", "done"}))
        << run.err;
}

TEST_F(CoreUIJavaWrapper, CallbacksRunWithoutTheManagersLock) {
    startHotKeys();
    if (IsSkipped() || HasFatalFailure()) return;
    const qltest::JavaRun run = program_->run({"unlocked"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.jniWarnings.empty()) << run.jniWarnings.front();
    EXPECT_EQ(run.lines,
              (std::vector<std::string>{"add waiter true", "waiter ran true", "other thread's add finished true",
                                        "other thread's add true", "registered inside ran true", "add slow true",
                                        "slow started true", "add while slow runs true", "slow ran true",
                                        "slow saw the add true", "done"}))
        << run.err;
}

TEST_F(CoreUIJavaWrapper, CallAndTheBaseRunReachTheObject) {
    const qltest::JavaRun run = program_->run({"direct"}, {}, {{"QL_PRINT_DEBUG", "1"}});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.jniWarnings.empty()) << run.jniWarnings.front();
    // The logging's note on the switch set from the environment aside.
    std::vector<std::string> lines;
    for (const std::string& line : run.lines)
        if (line.rfind("NOTE: ", 0) != 0) lines.push_back(line);
    const std::string deleted = "IllegalStateException QLJNICallback has been deleted";
    EXPECT_EQ(lines, (std::vector<std::string>{"call runs 2", "base ran", deleted, deleted, deleted}));
    // The base run() only logs, once through run() and once through call().
    EXPECT_EQ(linesWith(run.err, "DEBUG: callback!").size(), 2u) << run.err;
}

TEST_F(CoreUIJavaWrapper, NullsRaiseNullPointerException) {
    const std::vector<std::string> lines = RunJava({"nulls"});
    EXPECT_EQ(lines, (std::vector<std::string>{"NullPointerException null callback", "NullPointerException null string",
                                               "NullPointerException null string"}));
}

TEST_F(CoreUIJavaWrapper, GtkVersionAnswersAsInCpp) {
    // GTK's type system keeps what it allocates at load.
    const qltest::EnvChanges keep = {{"ASAN_OPTIONS", "detect_leaks=0"}};
    for (const std::optional<std::string>& override :
         {std::optional<std::string>(), std::optional<std::string>("2.24"), std::optional<std::string>("2.24.0")}) {
        qltest::EnvChanges env = keep;
        env["QL_GTK_VERSION"] = override;
        env["QL_DEBUG_GTK_VERSION"] = std::nullopt;
        const qltest::CommandResult cpp = qltest::runCommand({QL_GTK_VERSION_PATH}, env);
        ASSERT_EQ(cpp.status, 0) << cpp.err;
        env.erase("ASAN_OPTIONS");
        const qltest::JavaRun java = program_->run({"gtk"}, {}, env);
        ASSERT_EQ(java.status, 0) << java.err;
        EXPECT_TRUE(java.jniWarnings.empty()) << java.jniWarnings.front();
        EXPECT_EQ(java.lines, std::vector<std::string>{cpp.out.substr(0, cpp.out.find('\n'))})
            << override.value_or("(unset)");
    }
}

// One row per function or class the front end reaches, with the native
// methods it brings. The callback class brings its construction, run (with
// the form that runs the C++ base from a subclass), call (operator()),
// destruction, and the director's connection and ownership hand-over.
struct SurfaceRow {
    const char* className;
    std::vector<std::string> natives;
};

const SurfaceRow kSurface[] = {
    {"", {"isHotKeyValid"}},
    {"", {"isHotKeyManagerActive"}},
    {"", {"removeAllHotKeyCallbacks"}},
    {"", {"addHotKeyCallback"}},
    {"", {"removeHotKeyCallback"}},
    {"", {"getGTKVersion"}},
    {"QLJNICallback",
     {"new_QLJNICallback", "delete_QLJNICallback", "QLJNICallback_run", "QLJNICallback_runSwigExplicitQLJNICallback",
      "QLJNICallback_call", "QLJNICallback_director_connect", "QLJNICallback_change_ownership"}},
};

TEST_F(CoreUIJavaWrapper, GeneratesExactlyTheFrontEndsSurface) {
    // The module's own classes, and the one-time set-up of the directors.
    std::set<std::string> expected = {"class QLCoreUILib", "class QLCoreUILibJNI",
                                      "native QLCoreUILibJNI.swig_module_init"};
    for (const SurfaceRow& row : kSurface) {
        if (*row.className) expected.insert(std::string("class ") + row.className);
        for (const std::string& native : row.natives)
            EXPECT_TRUE(expected.insert("native QLCoreUILibJNI." + native).second) << "listed twice: " << native;
    }
    const qltest::JavaSettings settings = qltest::javaSettingsOfThisTarget();
    const std::vector<std::string> surface =
        qltest::wrapperSurface(settings, settings.classPath, "org.quellora.coreui");
    EXPECT_EQ(std::set<std::string>(surface.begin(), surface.end()), expected);
    EXPECT_EQ(surface.size(), expected.size());
}

}  // namespace
