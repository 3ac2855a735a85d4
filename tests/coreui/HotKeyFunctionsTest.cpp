// The front end's hotkey functions over the process's default manager (run
// in a child process, since the default manager lives until its process
// ends), and the GTK version lookup (in fresh processes, since its answer is
// kept once found).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "HotKeyTesting.h"
#include "QLCore/QLLogging.h"
#include "QLCoreUI/QLHotKeyFunctions.h"
#include "QLCoreUI/QLHotKeyManager.h"

namespace {

using namespace Quellora;

// Records its name on each press.
class Recorder : public QLJNICallback {
public:
    Recorder(hotkeytest::Fired& fired, std::string name) : fired_(fired), name_(std::move(name)) {}
    void run() const override { fired_.record(name_); }

private:
    hotkeytest::Fired& fired_;
    std::string name_;
};

class HotKeyFunctionsTest : public hotkeytest::HotKeyFixture {
protected:
    void SetUp() override {
        HotKeyFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        startServer();
    }
};

#define CHILD_CHECK(condition)                                                   \
    do {                                                                         \
        if (!(condition)) {                                                      \
            std::fprintf(stderr, "line %d: failed: %s\n", __LINE__, #condition); \
            ++failures;                                                          \
        }                                                                        \
    } while (0)

size_t listedCallbacks() {
    const std::shared_ptr<QLHotKeyManager> manager = QLHotKeyManager::defaultManager();
    boost::lock_guard<boost::recursive_mutex> guard(manager->lock());
    size_t count = 0;
    for (const auto& entry : manager->callbacks()) count += entry.second.size();
    return count;
}

// The whole sequence, in the child; the exit status is the number of
// failed checks.
int frontEndSequence(hotkeytest::HotKeyFixture& fixture,
                     void (hotkeytest::HotKeyFixture::*press)(const std::vector<std::string>&)) {
    int failures = 0;
    hotkeytest::Fired fired;
    Recorder one(fired, "one"), two(fired, "two"), three(fired, "three");
    CHILD_CHECK(isHotKeyManagerActive());
    CHILD_CHECK(isHotKeyValid("F5", false, true, false, false));
    CHILD_CHECK(addHotKeyCallback("F5", false, true, false, false, "a", &one));
    CHILD_CHECK(addHotKeyCallback("F5", false, true, false, false, "a", &two));
    (fixture.*press)({"key", "ctrl+F5"});
    CHILD_CHECK(fired.waitFor("two", 1));
    CHILD_CHECK(fired.order() == (std::vector<std::string>{"one", "two"}));

    // A refused hotkey leaves the lists as they were.
    const size_t listed = listedCallbacks();
    CHILD_CHECK(!addHotKeyCallback("NO_SUCH_KEY", false, true, false, false, "c", &three));
    CHILD_CHECK(listedCallbacks() == listed);

    // Removal takes the object out of every list; the other object stays.
    CHILD_CHECK(addHotKeyCallback("F6", false, true, false, false, "b", &one));
    CHILD_CHECK(removeHotKeyCallback("b", &one));
    CHILD_CHECK(!removeHotKeyCallback("b", &one));
    CHILD_CHECK(listedCallbacks() == 1);
    (fixture.*press)({"key", "ctrl+F5"});
    CHILD_CHECK(fired.waitFor("two", 2));
    CHILD_CHECK(fired.count("one") == 1);

    // After removing everything, only objects added afterwards are called.
    removeAllHotKeyCallbacks();
    CHILD_CHECK(listedCallbacks() == 0);
    CHILD_CHECK(addHotKeyCallback("F5", false, true, false, false, "a", &three));
    (fixture.*press)({"key", "ctrl+F5"});
    CHILD_CHECK(fired.waitFor("three", 1));
    CHILD_CHECK(fired.count("two") == 2 && fired.count("one") == 1);
    return failures;
}

class PressAccess : public hotkeytest::HotKeyFixture {
public:
    using HotKeyFixture::xdotool;
};

TEST_F(HotKeyFunctionsTest, CallbackObjectsAreCalledInOrderAndRemovedEverywhere) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#ifdef __SANITIZE_THREAD__
    // The child (this binary run again) leaves by _exit with the process's
    // hotkey client and its listener thread alive, as they are meant to be
    // for the life of a process: no leak of the test's to report.
    const char* options = ::getenv("TSAN_OPTIONS");
    const std::string kept = options ? options : "";
    ::setenv("TSAN_OPTIONS", (kept + (kept.empty() ? "" : " ") + "report_thread_leaks=0").c_str(), 1);
    struct Restore {
        const char* was;
        std::string value;
        ~Restore() {
            if (was)
                ::setenv("TSAN_OPTIONS", value.c_str(), 1);
            else
                ::unsetenv("TSAN_OPTIONS");
        }
    } restore{options, kept};
#endif
    EXPECT_EXIT(
        {
            const int failures = frontEndSequence(
                *this, static_cast<void (hotkeytest::HotKeyFixture::*)(const std::vector<std::string>&)>(
                           &PressAccess::xdotool));
            std::fflush(stderr);
            x_.reset();
            ::_exit(failures);
        },
        ::testing::ExitedWithCode(0), "");
}

// GTK's and GLib's type system allocates at load and never frees: a
// sanitizer build would report that as leaks of the helper.
const char* const gtkKeepsItsMemory = "detect_leaks=0";

// The version of libgtk2.0-0 without epoch and Debian revision.
std::string packagedGtkVersion() {
    const qltest::CommandResult r = qltest::runCommand({"dpkg-query", "-W", "-f=${Version}", "libgtk2.0-0"});
    if (r.status != 0) return std::string();
    std::string version = r.out;
    if (const size_t colon = version.find(':'); colon != std::string::npos) version.erase(0, colon + 1);
    if (const size_t dash = version.rfind('-'); dash != std::string::npos) version.erase(dash);
    return version;
}

TEST(GtkVersion, MatchesThePackageAndHonoursTheEnvironmentOverride) {
    const std::string packaged = packagedGtkVersion();
    if (packaged.empty()) GTEST_SKIP() << "libgtk2.0-0 is not installed (package libgtk2.0-0)";
    const struct {
        std::optional<std::string> override;
        std::string expected;
    } cases[] = {
        {std::nullopt, packaged},
        {std::string("2.24"), packaged},  // 4 characters: ignored
        {std::string("2.24.0"), "2.24.0"},
        {std::string("9.9.9-custom"), "9.9.9-custom"},
    };
    for (const auto& c : cases) {
        const qltest::CommandResult r =
            qltest::runCommand({QL_GTK_VERSION_PATH}, {{"QL_GTK_VERSION", c.override},
                                                       {"QL_DEBUG_GTK_VERSION", std::nullopt},
                                                       {"ASAN_OPTIONS", gtkKeepsItsMemory}});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "[" + c.expected + "][" + c.expected + "]\n") << c.override.value_or("(unset)");
    }
    // Printed once: the second call answers from what the first found.
    const qltest::CommandResult debug =
        qltest::runCommand({QL_GTK_VERSION_PATH}, {{"QL_DEBUG_GTK_VERSION", "1"}, {"ASAN_OPTIONS", gtkKeepsItsMemory}});
    EXPECT_EQ(debug.out, "GTK version: " + packaged + "\n[" + packaged + "][" + packaged + "]\n");
}

TEST(GtkVersion, WithoutTheLibraryIsEmptyAndAskedAgainOnEveryCall) {
    QLTEST_SKIP_IF(qltest::missingMountNamespaces());
    const std::string library = "/usr/lib/x86_64-linux-gnu/libgtk-x11-2.0.so.0";
    if (::access(library.c_str(), F_OK) != 0) GTEST_SKIP() << library << " is not installed (package libgtk2.0-0)";
    const qltest::CommandResult r =
        qltest::runInMountNamespace("mount --bind /dev/null " + library + " && exec " + QL_GTK_VERSION_PATH,
                                    {{"QL_DEBUG_GTK_VERSION", "1"}, {"QL_GTK_VERSION", std::nullopt}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "GTK version: \nGTK version: \n[][]\n");
}

}  // namespace
