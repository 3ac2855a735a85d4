// Frequency pinning and the per-processor frequency controllers over a
// fixture tree of scaling files bound over /sys/devices/system/cpu in a
// private mount namespace (this machine may have no frequency scaling at
// all): each run is a fresh ql_cpufreq_probe process, as root or as real
// user nobody, and cpupower reads the same trees for comparison. The
// snapshot logic of the controller base is also driven in memory.
#include <sys/stat.h>

#include <glob.h>

#include <map>
#include <optional>
#include <regex>

#include <gtest/gtest.h>

#include "CpuFreqFixture.h"
#include "QLCore/QLPlatform.h"
#include "QLProfile/QLCpuFreqDriver.h"
#include "QLTestSupport.h"

using namespace Quellora;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// --- the controller base, in memory ------------------------------------------

// A processor that keeps its settings in memory and records every setter
// call; it can refuse an upper limit below the lower one (as a kernel does)
// or every lower-limit write.
class MemoryDriver : public QLCpuFreqDriver {
public:
    MemoryDriver(std::set<std::string> governors, std::set<uint64_t> frequencies) {
        availableGovernors_ = std::move(governors);
        availableFrequencies_ = std::move(frequencies);
        available_ = true;
    }
    std::string governor() const override { return governor_; }
    uint64_t userScalingFrequency() const override { return governor_ == "userspace" ? user_ : 0; }
    uint64_t minScalingFrequency() const override { return min_; }
    uint64_t maxScalingFrequency() const override { return max_; }
    bool setGovernor(const std::string& name) override {
        calls.push_back("governor " + name);
        if (!isValidGovernor(name)) return false;
        governor_ = name;
        return true;
    }
    bool setUserScalingFrequency(const uint64_t& f) override {
        calls.push_back("user " + std::to_string(f));
        user_ = f;
        return true;
    }
    bool setMinScalingFrequency(const uint64_t& f) override {
        calls.push_back("min " + std::to_string(f));
        if (refuseMin || !isValidFrequency(f)) return false;
        min_ = f;
        return true;
    }
    bool setMaxScalingFrequency(const uint64_t& f) override {
        calls.push_back("max " + std::to_string(f));
        if ((refuseMaxBelowMin && f < min_) || !isValidFrequency(f)) return false;
        max_ = f;
        return true;
    }

    std::string governor_ = "ondemand";
    uint64_t min_ = 1200000, max_ = 2000000, user_ = 0;
    bool refuseMaxBelowMin = true;
    bool refuseMin = false;
    std::vector<std::string> calls;
};

MemoryDriver memoryDriver() {
    return MemoryDriver({"ondemand", "performance", "userspace"}, {1200000, 1600000, 2000000, 2400000});
}

TEST(CpuFreqDriver, ValidValues) {
    const MemoryDriver driver = memoryDriver();
    EXPECT_TRUE(driver.isValidGovernor("performance"));
    EXPECT_FALSE(driver.isValidGovernor("Performance"));
    EXPECT_FALSE(driver.isValidFrequency(0));
    EXPECT_EQ(driver.minValidFrequency(), 1200000u);
    EXPECT_EQ(driver.maxValidFrequency(), 2400000u);
    const MemoryDriver empty({}, {});
    EXPECT_EQ(empty.minValidFrequency(), 0u);
    EXPECT_EQ(empty.maxValidFrequency(), 0u);
    const MemoryDriver zero({}, {0, 800000});
    EXPECT_EQ(zero.minValidFrequency(), 800000u);
}

TEST(CpuFreqDriver, RestoreOrderFollowsTheLimitsInForce) {
    struct Case {
        const char* name;
        uint64_t savedMin, savedMax;
        std::vector<std::string> calls;  // after the pinning's own calls
    };
    const Case cases[] = {
        // The saved upper limit lies below the pinned lower one: the lower
        // limit comes down first, or the kernel refuses the upper one.
        {"upper below pinned lower", 1200000, 2000000, {"governor ondemand", "min 1200000", "max 2000000"}},
        {"upper at the top", 1200000, 2400000, {"governor ondemand", "max 2400000", "min 1200000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryDriver driver = memoryDriver();
        driver.min_ = c.savedMin;
        driver.max_ = c.savedMax;
        driver.save();
        ASSERT_TRUE(driver.setGovernor("performance"));
        ASSERT_TRUE(driver.setMaxScalingFrequency(2400000));
        ASSERT_TRUE(driver.setMinScalingFrequency(2400000));
        driver.calls.clear();
        EXPECT_TRUE(driver.restore());
        EXPECT_EQ(driver.calls, c.calls);
        EXPECT_EQ(driver.governor_, "ondemand");
        EXPECT_EQ(driver.min_, c.savedMin);
        EXPECT_EQ(driver.max_, c.savedMax);
    }
}

TEST(CpuFreqDriver, RestoreAnswersForTheLimits) {
    // A refused write is a failed restore.
    MemoryDriver refused = memoryDriver();
    refused.save();
    refused.min_ = 1600000;
    refused.refuseMin = true;
    EXPECT_FALSE(refused.restore());

    // A limit that could not be saved (read as 0) and was changed since
    // cannot be put back: that is no success either.
    MemoryDriver unsaved = memoryDriver();
    unsaved.max_ = 0;
    unsaved.save();
    EXPECT_TRUE(unsaved.restore());
    unsaved.max_ = 2400000;
    unsaved.calls.clear();
    EXPECT_FALSE(unsaved.restore());
    EXPECT_EQ(unsaved.calls, (std::vector<std::string>{"governor ondemand", "min 1200000"}));

    // A governor the processor no longer lists is not written back; the
    // pinned one stays in force, which is no success.
    MemoryDriver unlisted = memoryDriver();
    unlisted.governor_ = "schedutil";
    unlisted.save();
    ASSERT_TRUE(unlisted.setGovernor("performance"));
    unlisted.calls.clear();
    EXPECT_FALSE(unlisted.restore());
    EXPECT_EQ(unlisted.calls, (std::vector<std::string>{"max 2000000", "min 1200000"}));
    EXPECT_EQ(unlisted.governor_, "performance");

    // The user speed goes back last, under the userspace governor only.
    MemoryDriver user = memoryDriver();
    user.governor_ = "userspace";
    user.user_ = 1600000;
    user.save();
    user.governor_ = "performance";
    user.calls.clear();
    EXPECT_TRUE(user.restore());
    EXPECT_EQ(user.calls,
              (std::vector<std::string>{"governor userspace", "max 2000000", "min 1200000", "user 1600000"}));
}

// --- fixture trees -------------------------------------------------------------

using Files = std::map<std::string, std::string>;  // file name -> first line

// A processor's scaling directory as acpi-cpufreq shows it.
Files scalingFiles(unsigned cpu) { return qltest::cpuFreqScalingFiles(cpu); }

// One entry per processor directory cpu0, cpu1, ...: its scaling files, or
// none for a processor without frequency scaling.
using Tree = std::vector<std::optional<Files>>;

// The processor count the pinning takes, from the machine's description.
unsigned processorCount() { return LocalMachineProcessorCount(); }

bool makeTree(const std::string& root, const Tree& tree) {
    if (::mkdir(root.c_str(), 0755) != 0) return false;
    for (const char* name : {"online", "possible", "present", "kernel_max"})
        if (!qltest::writeFile(root + "/" + name, qltest::readFile(std::string("/sys/devices/system/cpu/") + name)))
            return false;
    for (size_t i = 0; i < tree.size(); ++i) {
        const std::string cpu = root + "/cpu" + std::to_string(i);
        if (::mkdir(cpu.c_str(), 0755) != 0) return false;
        if (!tree[i]) continue;
        if (::mkdir((cpu + "/cpufreq").c_str(), 0755) != 0) return false;
        // As the kernel shows them: each value ends its line.
        for (const auto& file : *tree[i])
            if (!qltest::writeFile(cpu + "/cpufreq/" + file.first, file.second + "\n")) return false;
    }
    return true;
}

// The "show" lines of a probe run: label -> "cpuN/cpufreq/file" -> first line.
std::map<std::string, Files> snapshots(const std::string& out) {
    std::map<std::string, Files> shown;
    for (const std::string& line : qltest::lines(out)) {
        const size_t blank = line.find(' ');
        const size_t equals = line.find('=');
        if (blank == std::string::npos || equals == std::string::npos || equals < blank) continue;
        shown[line.substr(0, blank)][line.substr(blank + 1, equals - blank - 1)] = line.substr(equals + 1);
    }
    return shown;
}

// The snapshot a tree should show (processors up to `count`; later ones
// are compared byte for byte by diff instead).
Files expectedSnapshot(const Tree& tree, size_t count) {
    Files expected;
    for (size_t i = 0; i < count && i < tree.size(); ++i)
        if (tree[i])
            for (const auto& file : *tree[i])
                expected["cpu" + std::to_string(i) + "/cpufreq/" + file.first] = file.second;
    return expected;
}

Files within(const Files& shown, size_t count) {
    Files kept;
    for (const auto& file : shown)
        for (size_t i = 0; i < count; ++i)
            if (file.first.rfind("cpu" + std::to_string(i) + "/", 0) == 0) kept.insert(file);
    return kept;
}

class CpuFreqTest : public ::testing::Test {
protected:
    void SetUp() override {
        QLTEST_SKIP_IF(qltest::missingMountNamespaces());
        count_ = processorCount();
        ASSERT_GT(count_, 0u);
    }

    // Runs the probe with `commands` in a namespace where `tree` lies over
    // /sys/devices/system/cpu; `prepare` is shell text run there first.
    qltest::CommandResult run(const Tree& tree, const std::string& commands, bool asNobody = false,
                              const std::string& prepare = "", const qltest::EnvChanges& env = {}) {
        const std::string root = dir_.file("cpu" + std::to_string(runs_++));
        EXPECT_TRUE(makeTree(root, tree));
        root_ = root;
        std::string script = "set -e\nmount --bind " + root + " /sys/devices/system/cpu\n" + prepare + "\n";
#ifdef QL_EXEC_AS_NOBODY_PATH
        if (asNobody) script += std::string(QL_EXEC_AS_NOBODY_PATH) + " ";
#endif
        script += std::string(QL_CPUFREQ_PROBE_PATH) + (asNobody ? " --as-real-user " : " ") + commands + "\n";
        qltest::EnvChanges all = {{"QL_PRINT_DEBUG", std::nullopt}, {"QL_LOG_DEBUG", std::nullopt}};
        for (const auto& change : env) all[change.first] = change.second;
        return qltest::runInMountNamespace(script, all);
    }

    // The tree a test names processors in: `count_` processors of which the
    // last has no scaling directory, plus one beyond the count that has one.
    Tree machineTree() const {
        Tree tree;
        for (unsigned i = 0; i <= count_; ++i) tree.push_back(scalingFiles(i));
        tree[count_ - 1].reset();
        return tree;
    }

    qltest::TempDir dir_;
    std::string root_;  // the tree of the last run
    unsigned count_ = 0;
    int runs_ = 0;
};

TEST_F(CpuFreqTest, StartPinsAndStopRestores) {
    if (count_ < 2) GTEST_SKIP() << "needs two processors, one of them without a scaling directory";
    Tree tree = machineTree();
    Tree started = tree;
    const auto pinned = [&](size_t i) {
        (*started[i])["scaling_governor"] = "performance";
        (*started[i])["scaling_min_freq"] = "2400000";
        (*started[i])["scaling_max_freq"] = "2400000";
    };
    for (size_t i = 0; i + 1 < count_; ++i) {
        (*tree[i])["scaling_max_freq"] = i % 2 ? "2000000" : "2400000";
        started[i] = tree[i];
        pinned(i);
    }
    Tree stopped = tree;
    if (count_ >= 3) {
        // Without "performance": pinned through the userspace speed, which
        // the lists' fixture keeps when the governor goes back (a kernel
        // ignores it outside the userspace governor).
        (*tree[1])["scaling_available_governors"] = "userspace powersave";
        (*tree[1])["scaling_governor"] = "powersave";
        started[1] = tree[1];
        (*started[1])["scaling_governor"] = "userspace";
        (*started[1])["scaling_setspeed"] = "2400000";
        stopped[1] = started[1];
        (*stopped[1])["scaling_governor"] = "powersave";
    }
    if (count_ >= 4) {
        // Under the userspace governor with a user speed, both limits lower.
        (*tree[2])["scaling_governor"] = "userspace";
        (*tree[2])["scaling_setspeed"] = "1600000";
        (*tree[2])["scaling_min_freq"] = "1600000";
        (*tree[2])["scaling_max_freq"] = "2000000";
        stopped[2] = started[2] = tree[2];
        pinned(2);
    }
    for (const bool asNobody : {false, true}) {
        SCOPED_TRACE(asNobody ? "real user nobody" : "root");
#ifndef QL_EXEC_AS_NOBODY_PATH
        if (asNobody) GTEST_SKIP() << "ql_exec_as_nobody is not built";
#endif
        const qltest::CommandResult r = run(
            tree, "pin show before start show started start show again stop show stopped stop show stopped2", asNobody);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, asNobody ? "ids 65534 0\n" : "ids 0 0\n")) << r.out;
        EXPECT_EQ(qltest::countOccurrences(r.out, "start 1\n"), 2u) << r.out << r.err;
        EXPECT_EQ(qltest::countOccurrences(r.out, "stop 1\n"), 2u) << r.out << r.err;
        std::map<std::string, Files> shown = snapshots(r.out);
        EXPECT_EQ(within(shown["before"], count_), expectedSnapshot(tree, count_));
        EXPECT_EQ(within(shown["started"], count_), expectedSnapshot(started, count_));
        EXPECT_EQ(within(shown["again"], count_), expectedSnapshot(started, count_));
        EXPECT_EQ(within(shown["stopped"], count_), expectedSnapshot(stopped, count_));
        EXPECT_EQ(within(shown["stopped2"], count_), expectedSnapshot(stopped, count_));
        if (count_ >= 3) {
            EXPECT_TRUE(contains(r.err, "CPU1: governor 'performance' is not available")) << r.err;
        }
        EXPECT_FALSE(contains(r.err, "WARNING: CPU")) << r.err;
        // The processor beyond the count is left byte for byte as it was.
        const std::string pristine = dir_.file("pristine" + std::to_string(asNobody));
        ASSERT_TRUE(makeTree(pristine, tree));
        const std::string last = "/cpu" + std::to_string(count_);
        const qltest::CommandResult diff = qltest::runCommand({"diff", "-r", pristine + last, root_ + last});
        EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
    }
}

TEST_F(CpuFreqTest, CpupowerSeesThePinnedAndTheRestoredSettings) {
    QLTEST_SKIP_IF(qltest::missingTool("cpupower", "linux-cpupower"));
    if (count_ < 2) GTEST_SKIP() << "needs two processors, one of them without a scaling directory";
    Tree tree = machineTree();
    Tree started = tree;
    for (size_t i = 0; i + 1 < count_; ++i) {
        (*tree[i])["scaling_governor"] = i % 2 ? "powersave" : "ondemand";
        (*tree[i])["scaling_max_freq"] = i % 2 ? "2000000" : "2400000";
        started[i] = tree[i];
        (*started[i])["scaling_governor"] = "performance";
        (*started[i])["scaling_min_freq"] = "2400000";
        (*started[i])["scaling_max_freq"] = "2400000";
    }
    // cpupower stops at the first processor without a scaling directory (the
    // last one counted); "; true" keeps its status out of the run.
    const std::string report = "'echo ==; cpupower -c all frequency-info -p; cpupower -c all frequency-info -g; true'";
    const qltest::CommandResult r = run(tree, "pin run " + report + " start run " + report + " stop run " + report);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> parts;
    for (const std::string& line : qltest::lines(r.out)) {
        if (line == "==")
            parts.emplace_back();
        else if (!parts.empty() && std::regex_match(line, std::regex("(analyzing| ).*")))
            parts.back() += line + "\n";
    }
    ASSERT_EQ(parts.size(), 3u) << r.out;
    const qltest::CommandResult expected = run(started, "run " + report);
    ASSERT_EQ(expected.status, 0) << expected.out << expected.err;
    const size_t from = expected.out.find("==\n");
    ASSERT_NE(from, std::string::npos);
    const std::string pinnedReport = expected.out.substr(from + 3);

    EXPECT_TRUE(contains(parts[0], "The governor \"ondemand\"")) << parts[0];
    EXPECT_EQ(parts[1], pinnedReport);
    EXPECT_EQ(qltest::countOccurrences(parts[1], "The governor \"performance\""), count_ - 1) << parts[1];
    EXPECT_EQ(qltest::countOccurrences(parts[1], "within 2.40 GHz and 2.40 GHz"), count_ - 1) << parts[1];
    EXPECT_EQ(parts[2], parts[0]);
}

// Edge cases and bad input on processor 0, the only one with a scaling
// directory: pin, start, stop, then the files.
TEST_F(CpuFreqTest, EdgeCasesAndBadInput) {
    struct Case {
        const char* name;
        Files changes;                  // over scalingFiles(0)
        std::vector<std::string> gone;  // files left out
        std::string prepare;            // shell text in the namespace
        bool start, stop;
        std::vector<std::string> entries;  // in the log, in this order
        std::string governorAfter;         // after stop
        std::string maxAfterStart;         // scaling_max_freq after start
    };
    const std::string governorFile = "/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor";
    const std::vector<std::string> noTarget = {"ERROR: CPU0: frequency '0' is not available",
                                               "WARNING: CPU0: unable to set maximum scaling frequency to 0.00Hz",
                                               "WARNING: CPU0: unable to set minimum scaling frequency to 0.00Hz"};
    const std::vector<std::string> noGovernor = {
        "ERROR: CPU0: failed to switch to 'performance' governor",
        "ERROR: CPU0: failed to switch to 'userspace' governor",
        "ERROR: CPU0: unable to switch to 'performance' or 'userspace' governor"};
    const Case cases[] = {
        {"plain", {}, {}, "", true, true, {}, "ondemand", "2400000"},
        {"garbage frequency list",
         {{"scaling_available_frequencies", "fast -5 slow"}},
         {},
         "",
         false,
         true,
         noTarget,
         "ondemand",
         "2400000"},
        {"empty frequency list",
         {{"scaling_available_frequencies", ""}},
         {},
         "",
         false,
         true,
         noTarget,
         "ondemand",
         "2400000"},
        {"no frequency list", {}, {"scaling_available_frequencies"}, "", false, true, noTarget, "ondemand", "2400000"},
        {"upper limit below the top", {{"scaling_max_freq", "2000000"}}, {}, "", true, true, {}, "ondemand", "2400000"},
        // A limit that could not be read is not saved: stop cannot put it
        // back and says so.
        {"garbage upper limit",
         {{"scaling_max_freq", "fast"}},
         {},
         "",
         true,
         false,
         {"WARNING: CPU0: failed to restore cpu frequency settings"},
         "ondemand",
         "2400000"},
        {"empty lower limit",
         {{"scaling_min_freq", ""}},
         {},
         "",
         true,
         false,
         {"WARNING: CPU0: failed to restore cpu frequency settings"},
         "ondemand",
         "2400000"},
        // A governor that is not listed cannot be put back: it stays pinned,
        // and stop says so for that processor.
        {"governor missing from the list",
         {{"scaling_governor", "schedutil"}, {"scaling_available_governors", "performance powersave"}},
         {},
         "",
         true,
         false,
         {"WARNING: CPU0: failed to restore cpu frequency settings",
          "WARNING: CPU0: governor 'performance' is still in force instead of 'schedutil'"},
         "performance",
         "2400000"},
        {"garbage governor",
         {{"scaling_governor", "turbo!"}},
         {},
         "",
         true,
         false,
         {"WARNING: CPU0: failed to restore cpu frequency settings",
          "WARNING: CPU0: governor 'performance' is still in force instead of 'turbo!'"},
         "performance",
         "2400000"},
        {"empty governor",
         {{"scaling_governor", ""}},
         {},
         "",
         true,
         false,
         {"WARNING: CPU0: failed to restore cpu frequency settings",
          "WARNING: CPU0: governor 'performance' is still in force instead of ''"},
         "performance",
         "2400000"},
        {"governor with blanks",
         {{"scaling_governor", "  ondemand \t"}},
         {},
         "",
         true,
         true,
         {},
         "ondemand",
         "2400000"},
        {"neither governor",
         {{"scaling_available_governors", "ondemand powersave"}},
         {},
         "",
         false,
         true,
         {"ERROR: CPU0: governor 'performance' is not available", "ERROR: CPU0: governor 'userspace' is not available",
          "ERROR: CPU0: unable to switch to 'performance' or 'userspace' governor"},
         "ondemand",
         "2400000"},
        // Takes every write and reads back as something else.
        {"governor reads back otherwise",
         {},
         {},
         "mount --bind /dev/null " + governorFile,
         false,
         true,
         noGovernor,
         "",
         "2400000"},
        // Root ignores mode bits, not a read-only mount.
        {"read-only governor",
         {},
         {},
         "mount --bind " + governorFile + " " + governorFile + "\nmount -o remount,bind,ro " + governorFile,
         false,
         true,
         noGovernor,
         "ondemand",
         "2400000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Files files = scalingFiles(0);
        for (const auto& change : c.changes) files[change.first] = change.second;
        for (const std::string& name : c.gone) files.erase(name);
        const Tree tree(1, files);
        const qltest::CommandResult r = run(tree, "pin start show started stop show stopped", false, c.prepare);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "start " + std::to_string(c.start) + "\n")) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "stop " + std::to_string(c.stop) + "\n")) << r.out << r.err;
        size_t at = 0;
        for (const std::string& entry : c.entries) {
            const size_t found = r.err.find(entry, at);
            EXPECT_NE(found, std::string::npos) << entry << "\n" << r.err;
            if (found != std::string::npos) at = found;
        }
        if (c.entries.empty()) {
            EXPECT_FALSE(contains(r.err, "ERROR: CPU")) << r.err;
            EXPECT_FALSE(contains(r.err, "WARNING: CPU")) << r.err;
        }
        std::map<std::string, Files> shown = snapshots(r.out);
        EXPECT_EQ(shown["stopped"]["cpu0/cpufreq/scaling_governor"], c.governorAfter);
        if (c.start) {
            EXPECT_EQ(shown["started"]["cpu0/cpufreq/scaling_max_freq"], c.maxAfterStart);
        }
        // A stop that answers true leaves both limits as they were saved.
        if (c.stop) {
            EXPECT_EQ(shown["stopped"]["cpu0/cpufreq/scaling_min_freq"], qltest::trimmed(files["scaling_min_freq"]));
            EXPECT_EQ(shown["stopped"]["cpu0/cpufreq/scaling_max_freq"], qltest::trimmed(files["scaling_max_freq"]));
        }
    }
}

TEST_F(CpuFreqTest, SubclassSettersTakePartInRestore) {
    Files files = scalingFiles(0);
    files["scaling_max_freq"] = "2000000";
    const Tree tree(1, files);
    // The refusing controller takes no upper limit below the lower one, as a
    // kernel may: the restore brings the lower limit down first.
    const std::string pinning = " setgov performance setmax 2400000 setmin 2400000 restore show after";
    qltest::CommandResult r = run(tree, "refusing 0" + pinning);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "setgov 1\nsetmax 1\nsetmin 1\nrestore 1\n")) << r.out << r.err;
    Files after = snapshots(r.out)["after"];
    EXPECT_EQ(after["cpu0/cpufreq/scaling_governor"], "ondemand");
    EXPECT_EQ(after["cpu0/cpufreq/scaling_min_freq"], "1200000");
    EXPECT_EQ(after["cpu0/cpufreq/scaling_max_freq"], "2000000");
    // A refused write fails the restore.
    r = run(tree, "stubborn 0 setgov performance setmax 2400000 setmin 1600000 restore");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "setmin 0\nrestore 0\n")) << r.out << r.err;
}

TEST_F(CpuFreqTest, ControllerReadsAndSetters) {
    Files files = scalingFiles(0);
    files["scaling_available_governors"] = "performance performance ondemand";
    const Tree tree = {files, std::nullopt};
    const std::string governorFile = "/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor";
    // The governor in force, behind a read-only mount: nothing is written.
    const qltest::CommandResult r =
        run(tree,
            "driver 0 governor min max user minvalid maxvalid setgov ondemand setuser 2000000 setmax 1700000 "
            "setgov performance driver 1 governor min max user setgov performance restore",
            false, "mount --bind " + governorFile + " " + governorFile + "\nmount -o remount,bind,ro " + governorFile,
            {{"QL_DEBUG_CPUFREQ_DRIVER_LINUX", std::string()}, {"QL_PRINT_DEBUG", std::string("1")}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out,
                         "driver 0 1\ngovernor ondemand\nmin 1200000\nmax 2400000\nuser 0\nminvalid 1200000\n"
                         "maxvalid 2400000\nsetgov 1\nsetuser 0\nsetmax 0\nsetgov 0\n"
                         "driver 1 0\ngovernor unknown\nmin 0\nmax 0\nuser 0\nsetgov 0\nrestore 1\n"))
        << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "CPU0: added governor performance")) << r.err;
    EXPECT_TRUE(contains(r.err, "CPU0: added frequency 1200000")) << r.err;
    EXPECT_TRUE(contains(r.err, "CPU0: leaving governor as 'ondemand'")) << r.err;
    EXPECT_TRUE(contains(r.err, "ERROR: CPU0: frequency '1700000' is not available")) << r.err;
    EXPECT_TRUE(contains(r.err, "ERROR: CPU0: failed to switch to 'performance' governor")) << r.err;
    EXPECT_TRUE(contains(r.err, "ERROR: CPU1: governor 'performance' is not available")) << r.err;
    // The user speed outside the userspace governor fails without an entry.
    EXPECT_FALSE(contains(r.err, "user scaling frequency")) << r.err;
}

TEST_F(CpuFreqTest, DefaultObjectRestoresAtExit) {
    Files files = scalingFiles(0);
    const Tree tree = {files};
    const qltest::CommandResult r = run(tree, "default show started");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "default 1 1\n")) << r.out << r.err;
    EXPECT_EQ(snapshots(r.out)["started"]["cpu0/cpufreq/scaling_governor"], "performance");
    // The probe has exited: its default object ran stop.
    EXPECT_EQ(qltest::trimmed(qltest::readFile(root_ + "/cpu0/cpufreq/scaling_governor")), "ondemand");
    EXPECT_EQ(qltest::trimmed(qltest::readFile(root_ + "/cpu0/cpufreq/scaling_min_freq")), "1200000");
}

// On the machine as it is: with no frequency scaling anywhere, start and stop
// answer true and open no scaling file for writing.
TEST(CpuFreqMachine, NothingToPinWritesNothing) {
    QLTEST_SKIP_IF(qltest::missingTool("strace", "strace"));
    glob_t found;
    const int matched = ::glob("/sys/devices/system/cpu/cpu[0-9]*/cpufreq", 0, nullptr, &found);
    ::globfree(&found);
    if (matched == 0) GTEST_SKIP() << "this machine scales processor frequencies: the test would change them";
    qltest::TempDir dir;
    const std::string trace = dir.file("trace");
    const qltest::CommandResult r = qltest::runCommand(
        {"strace", "-f", "-qq", "-e", "trace=openat", "-o", trace, QL_CPUFREQ_PROBE_PATH, "pin", "start", "stop"},
        {{"ASAN_OPTIONS", std::string("detect_leaks=0")}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "pin\nstart 1\nstop 1\n")) << r.out << r.err;
    EXPECT_FALSE(std::regex_search(r.err, std::regex("CPU[0-9]+: "))) << r.err;
    for (const std::string& line : qltest::lines(qltest::readFile(trace)))
        if (contains(line, "cpufreq")) {
            EXPECT_FALSE(contains(line, "O_WRONLY") || contains(line, "O_RDWR")) << line;
        }
}

}  // namespace
