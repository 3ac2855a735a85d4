// The kernel as process 0: its modules and symbols read from /proc/modules
// and /proc/kallsyms, each module's one section and the symbols it answers,
// the backing files (kernel image, compressed image, module files found by
// name) that give symbols their bytes, and the kernel-pointer restriction.
// The kernel process is made once per program run, so every case that reads
// the kernel's files runs the probe as a fresh program; fixture cases run it
// in a mount namespace where fixture files stand at the real paths. The
// machine's own kernel-pointer setting is checked unchanged after each test.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Capabilities.h"
#include "Commands.h"
#include "Files.h"
#include "KernelFixture.h"
#include "LogCapture.h"
#include "ProfileTestSupport.h"
#include "QLCore/QLPlatform.h"
#include "QLProfile/QLKernelModuleLinux.h"
#include "QLProfile/QLKernelSectionLinux.h"
#include "TempDir.h"
#include "Text.h"

using namespace Quellora;
using namespace ProfileTest;
using namespace KernelTest;

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class KernelProcessTest : public ProfileRegistryTest {
protected:
    void SetUp() override { restriction_ = qltest::readFile("/proc/sys/kernel/kptr_restrict"); }
    void TearDown() override {
        EXPECT_EQ(qltest::readFile("/proc/sys/kernel/kptr_restrict"), restriction_)
            << "the machine's kernel-pointer setting changed";
        ProfileRegistryTest::TearDown();
    }

    // Runs the probe in a namespace holding the fixture of files, after
    // `extra` (root shell steps); `prefix` wraps the probe.
    qltest::CommandResult RunFixture(const KernelFiles& files, const std::string& extra, const std::string& args,
                                     const std::string& prefix = "", const qltest::EnvChanges& env = {}) {
        qltest::EnvChanges all = env;
        all["PROBE"] = Probe();
        // The probe's own /proc entry leads into the real procfs too (the
        // leak checker of sanitized builds reads it).
        const std::string script = "set -e; " + FixtureSetup(files.dir, Release()) + extra + "\nset +e; sh -c 'ln -s " +
                                   files.dir + "/realproc/$$ /proc/$$; exec " + prefix + " \"$PROBE\" " + args +
                                   "'; status=$?; echo \"vartmp-after $(ls -A /var/tmp | wc -l)\"; " +
                                   "echo \"kptr-file $(cat /proc/sys/kernel/kptr_restrict)\"; exit $status";
        return qltest::runInMountNamespace(script, all);
    }

    std::string restriction_;
};

// Every fixture case needs root, mount namespaces and the build tools.
std::string MissingFixtureNeeds() {
    std::string reason = qltest::missingMountNamespaces();
    if (reason.empty()) reason = qltest::missingTool("gcc", "gcc");
    if (reason.empty()) reason = qltest::missingTool("objdump", "binutils");
    if (reason.empty() && qltest::readLink("/lib") != "usr/lib")
        reason = "/lib is not a link to usr/lib: the module fixture goes through an overlay over /usr/lib";
    return reason;
}

// The nearest lower 't'/'T' three-field symbol of /proc/kallsyms, with the
// tie rules applied in file order: a later symbol at the same address is
// skipped when it is identical, and when both are global; otherwise it
// replaces the earlier one.
struct KallsymsModel {
    struct Entry {
        std::string name;
        bool global;
    };
    std::map<uint64_t, Entry> byAddress;
    std::map<uint64_t, std::pair<std::string, char>> others;  // W and four-field symbols by address
    std::map<std::string, char> typeOf;
    uint64_t first = 0;
    uint64_t high = 0;

    explicit KallsymsModel(const std::string& text) {
        bool seen = false;
        for (const std::string& line : qltest::lines(text)) {
            std::istringstream in(line);
            std::string address, type, name, module;
            if (!(in >> address >> type >> name)) continue;
            const bool inModule = static_cast<bool>(in >> module);
            const uint64_t at = std::stoull(address, nullptr, 16);
            if (!typeOf.count(name)) typeOf[name] = inModule ? '[' : type[0];
            if (type != "t" && type != "T") continue;
            if (inModule) continue;
            if (!seen) {
                first = at;
                seen = true;
            } else {
                high = std::max(high, at);
            }
            const bool global = type == "T";
            auto found = byAddress.find(at);
            if (found == byAddress.end()) {
                byAddress[at] = {name, global};
                continue;
            }
            if (found->second.name == name && found->second.global == global) continue;
            if (found->second.global && global) continue;
            found->second = {name, global};
        }
    }
    // The address and name the image symbol at address starts with.
    std::pair<uint64_t, std::string> at(uint64_t address) const {
        auto it = byAddress.upper_bound(address);
        --it;
        return {it->first, it->second.name};
    }
};

}  // namespace

// ---- the running kernel ----

TEST_F(KernelProcessTest, RandomKernelTextAddressesResolveAsKallsymsSaysInFileOrder) {
    QLTEST_SKIP_IF(qltest::missingRoot("reading the kernel's symbol addresses"));
    const KallsymsModel model(qltest::readFile("/proc/kallsyms"));
    if (model.byAddress.size() < 100 || model.first == 0)
        GTEST_SKIP() << "/proc/kallsyms shows no kernel text addresses here";
    qltest::TempDir dir;
    std::mt19937_64 random(20261214);
    std::uniform_int_distribution<uint64_t> pick(model.first, model.high - 1);
    std::vector<uint64_t> addresses;
    std::ostringstream list;
    for (int i = 0; i < 5000; ++i) {
        addresses.push_back(pick(random));
        list << Hex(addresses.back()) << "\n";
    }
    // The ends: the first address and the last one inside, and the highest
    // symbol's address, which lies outside the image.
    for (uint64_t address : {model.first, model.high - 1, model.high}) {
        addresses.push_back(address);
        list << Hex(address) << "\n";
    }
    ASSERT_TRUE(qltest::writeFile(dir.file("addresses"), list.str()));
    const qltest::CommandResult run = qltest::runCommand({Probe(), "load", "--resolve", dir.file("addresses")});
    ASSERT_EQ(run.status, 0) << run.err;
    // A kernel built without module support has no /proc/modules: that is
    // no error.
    EXPECT_EQ(run.err.find("/proc/modules"), std::string::npos) << run.err;
    const ProbeOutput output(run.out);
    const std::vector<std::string> image = output.first("image");
    ASSERT_EQ(image.size(), 4u) << run.out;
    EXPECT_EQ(std::vector<std::string>(image.begin() + 1, image.end()),
              (std::vector<std::string>{Hex(model.first), Hex(model.high - model.first), Release()}));
    const auto resolved = output.all("resolve");
    ASSERT_EQ(resolved.size(), addresses.size());
    int wrong = 0;
    for (std::size_t i = 0; i + 1 < resolved.size(); ++i) {
        const auto expected = model.at(addresses[i]);
        if (resolved[i][2] != expected.second || resolved[i][3] != Hex(expected.first)) {
            if (++wrong <= 10)
                ADD_FAILURE() << Hex(addresses[i]) << ": " << resolved[i][2] << " at " << resolved[i][3]
                              << ", kallsyms: " << expected.second << " at " << Hex(expected.first);
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(resolved.back()[2], "?") << "the highest image address lies outside the image";
}

TEST_F(KernelProcessTest, KernelFramesOfPerfResolveToTheSymbolsPerfNames) {
    QLTEST_SKIP_IF(qltest::missingRoot("perf record -a"));
    QLTEST_SKIP_IF(qltest::missingTool("perf", "linux-perf"));
    const KallsymsModel model(qltest::readFile("/proc/kallsyms"));
    if (model.byAddress.size() < 100 || model.first == 0)
        GTEST_SKIP() << "/proc/kallsyms shows no kernel text addresses here";
    qltest::TempDir dir;
    const qltest::CommandResult recorded = qltest::runCommand(
        {"perf", "record", "-q", "-a", "-g", "-e", "cpu-clock", "-F", "999", "-o", dir.file("perf.data"), "--", "sh",
         "-c", "for i in 1 2 3 4 5 6 7 8; do cat /proc/kallsyms /proc/self/maps > /dev/null; done; sleep 0.3"});
    if (recorded.status != 0) GTEST_SKIP() << "perf record -a -g does not work here: " << recorded.err;
    const qltest::CommandResult script =
        qltest::runCommand({"perf", "script", "-i", dir.file("perf.data"), "-F", "ip,sym,symoff", "--no-demangle"});
    ASSERT_EQ(script.status, 0) << script.err;
    // Kernel frames: "<ip> <symbol>+0x<offset>"; the symbol starts at ip
    // minus offset.
    std::map<uint64_t, std::string> frames;
    for (const std::string& line : qltest::lines(script.out)) {
        std::istringstream in(line);
        std::string ip, sym;
        if (!(in >> ip >> sym)) continue;
        if (ip.size() != 16 || ip.compare(0, 4, "ffff") != 0) continue;
        const std::size_t plus = sym.rfind("+0x");
        if (plus == std::string::npos) continue;
        const uint64_t address = std::stoull(ip, nullptr, 16);
        frames[address] = sym;
    }
    if (frames.size() < 20) GTEST_SKIP() << "perf recorded only " << frames.size() << " kernel frames";
    std::ostringstream list;
    for (const auto& frame : frames) list << Hex(frame.first) << "\n";
    ASSERT_TRUE(qltest::writeFile(dir.file("addresses"), list.str()));
    const qltest::CommandResult run = qltest::runCommand({Probe(), "load", "--resolve", dir.file("addresses")});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto resolved = ProbeOutput(run.out).all("resolve");
    ASSERT_EQ(resolved.size(), frames.size());
    std::size_t i = 0, compared = 0;
    std::set<std::string> notLoaded;
    for (const auto& frame : frames) {
        const auto& row = resolved[i++];
        const std::string& sym = frame.second;
        const std::string name = sym.substr(0, sym.rfind("+0x"));
        const uint64_t start = frame.first - std::stoull(sym.substr(sym.rfind("+0x") + 3), nullptr, 16);
        const auto type = model.typeOf.find(name);
        if (type != model.typeOf.end() && type->second != 't' && type->second != 'T') {
            // 'W' symbols and four-field lines are not loaded.
            notLoaded.insert(name + " (" + std::string(1, type->second) + ")");
            continue;
        }
        ++compared;
        EXPECT_EQ(row[3], Hex(start)) << Hex(frame.first) << ": perf names " << sym << ", resolved " << row[2];
    }
    std::cout << compared << " kernel frames compared with perf; not loaded, so not compared:";
    for (const std::string& name : notLoaded) std::cout << " " << name;
    std::cout << std::endl;
    EXPECT_GT(compared, 10u);
}

// ---- fixtures at the real paths ----

// Module files compressed with xz, zstd and gzip, as distributions install
// them, and a module without a file: each keeps the symbols /proc/kallsyms
// gives it, and a compressed file's bytes back its symbols unpacked. A
// compressed file cut short, or written over inside, is refused whole with a
// warning and backs nothing.
TEST_F(KernelProcessTest, CompressedAndMissingModuleFilesKeepTheirSymbols) {
    QLTEST_SKIP_IF(MissingFixtureNeeds());
    QLTEST_SKIP_IF(qltest::missingTool("xz", "xz-utils"));
    QLTEST_SKIP_IF(qltest::missingTool("zstd", "zstd"));
    QLTEST_SKIP_IF(qltest::missingTool("gzip", "gzip"));
    qltest::TempDir dir;
    const KernelFiles files(dir.path());
    ASSERT_EQ(files.error, "");
    const std::string release = Release();
    const std::string packed = "/lib/modules/" + release + "/kernel/packed/";
    const std::string ko = dir.file("snd-hda-intel.ko");
    const std::string whole = dir.file("whole");
    // Shell tails that damage the packed stream on its way to the file.
    const std::string cut = " | head -c -64";
    const std::string overwritten = " > " + whole + "; printf QLDAMAGEDQLDAMAGED | dd of=" + whole +
                                    " bs=1 seek=$(($(stat -c %s " + whole + ") / 2)) conv=notrunc status=none; cat " +
                                    whole;
    struct Packed {
        const char* name;
        const char* file;
        std::string command;
        bool damaged;
    };
    const Packed kinds[] = {{"xz_mod", "xz-mod.ko.xz", "xz -c " + ko, false},
                            {"zst_mod", "zst_mod.ko.zst", "zstd -q -c " + ko, false},
                            {"gz_mod", "gz-mod.ko.gz", "gzip -c " + ko, false},
                            {"xz_cut", "xz-cut.ko.xz", "xz -c " + ko + cut, true},
                            {"zst_cut", "zst_cut.ko.zst", "zstd -q -c " + ko + cut, true},
                            {"gz_cut", "gz-cut.ko.gz", "gzip -c " + ko + cut, true},
                            {"xz_over", "xz-over.ko.xz", "xz -c " + ko + overwritten, true},
                            {"zst_over", "zst_over.ko.zst", "zstd -q -c " + ko + overwritten, true}};
    const uint64_t alpha = files.module.at("mod_alpha").address;
    const uint64_t beta = files.module.at("mod_beta").address;
    std::string extra = "mkdir -p " + packed + "; ";
    std::ostringstream addresses;
    std::vector<std::vector<std::string>> expected;
    // Each kind's module 64 KiB above the one before.
    const auto placedAt = [](std::size_t i) { return kModuleAt + 0x60000 + 0x10000 * i; };
    for (std::size_t i = 0; i < std::size(kinds); ++i) {
        const Packed& kind = kinds[i];
        const uint64_t at = placedAt(i);
        extra += "{ " + kind.command + "; } > " + packed + kind.file + "; ";
        extra += "echo '" + std::string(kind.name) + " 16384 0 - Live 0x" + Hex(at) + "' >> /proc/modules; ";
        extra += "printf '%s t mod_alpha\\t[" + std::string(kind.name) + "]\\n%s t mod_beta\\t[" + kind.name +
                 "]\\n' " + Hex(at + alpha) + " " + Hex(at + beta) + " >> /proc/kallsyms; ";
        addresses << Hex(at + alpha + 1) << "\n" << Hex(at + beta) << "\n";
        // The first symbol reaches down to the module's start.
        expected.push_back({"resolve", Hex(at + alpha + 1), "mod_alpha", Hex(at), Hex(beta)});
        expected.push_back({"resolve", Hex(at + beta), "mod_beta", Hex(at + beta), Hex(0x4000 - beta)});
    }
    // missing-mod (a module line of the common fixture) has no file.
    const uint64_t missing = kModuleAt + 0x10000;
    extra += "printf '%s t lost_fn\\t[missing-mod]\\n' " + Hex(missing + 0x10) + " >> /proc/kallsyms; ";
    addresses << Hex(missing + 0x20) << "\n";
    expected.push_back({"resolve", Hex(missing + 0x20), "lost_fn", Hex(missing), "1000"});
    qltest::writeFile(dir.file("addresses"), addresses.str());

    const qltest::CommandResult run = RunFixture(files, extra, "load --symbols --resolve " + dir.file("addresses"));
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const ProbeOutput out(run.out);
    EXPECT_EQ(out.all("resolve"), expected) << run.out;
    // Each compressed module is backed by its file, read unpacked: its
    // symbols carry the bytes objdump shows for the module file. A damaged
    // file is named in a warning, and its symbols carry no bytes.
    const std::vector<std::vector<std::string>> modules = out.all("module");
    const std::vector<std::vector<std::string>> symbols = out.all("symbol");
    for (std::size_t i = 0; i < std::size(kinds); ++i) {
        const Packed& kind = kinds[i];
        SCOPED_TRACE(kind.name);
        EXPECT_NE(
            std::find(modules.begin(), modules.end(),
                      std::vector<std::string>{"module", kind.name, packed + kind.file, Hex(placedAt(i)), "4000", "1"}),
            modules.end())
            << run.out;
        const bool backed =
            std::find(symbols.begin(), symbols.end(),
                      std::vector<std::string>{"symbol", kind.name, "mod_alpha", "0", Hex(beta), "1",
                                               files.module.at("mod_alpha").bytes, "0"}) != symbols.end();
        EXPECT_EQ(backed, !kind.damaged) << run.out;
        EXPECT_EQ(Contains(run.err, "failed to uncompress kernel module file " + packed + kind.file), kind.damaged)
            << run.err;
    }
    // The module without a file stands under its pseudo path.
    EXPECT_NE(std::find(modules.begin(), modules.end(),
                        std::vector<std::string>{"module", "missing-mod", "missing-mod_0x" + Hex(missing), Hex(missing),
                                                 "1000", "1"}),
              modules.end())
        << run.out;
}

TEST_F(KernelProcessTest, FixtureModulesSymbolsAndBackingBytes) {
    QLTEST_SKIP_IF(MissingFixtureNeeds());
    qltest::TempDir dir;
    const KernelFiles files(dir.path());
    ASSERT_EQ(files.error, "");
    const std::string release = Release();
    const qltest::CommandResult run =
        RunFixture(files, "cp " + dir.file("vmlinux") + " /boot/vmlinux-" + release, "load --symbols");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const ProbeOutput out(run.out);
    const std::string modules = "/lib/modules/" + release + "/kernel/";
    EXPECT_EQ(out.first("image"), (std::vector<std::string>{"/boot/vmlinux-" + release, Hex(files.first),
                                                            Hex(files.high - files.first), release}));
    // Found by name with '-' and '_' alike; the 0700 directory is read as
    // root; a linked directory is not followed.
    // A module without a file stays, under its pseudo path, with its section.
    const std::string missing = "missing-mod_0x" + Hex(kModuleAt + 0x10000);
    const std::string linked = "linked_mod_0x" + Hex(kModuleAt + 0x50000);
    EXPECT_EQ(out.all("module"),
              (std::vector<std::vector<std::string>>{
                  {"module", "snd_hda_intel", modules + "sound/snd-hda-intel.ko", Hex(kModuleAt), "4000", "1"},
                  {"module", "missing-mod", missing, Hex(kModuleAt + 0x10000), "1000", "1"},
                  {"module", "hidden_mod", modules + "secret/hidden_mod.ko", Hex(kModuleAt + 0x40000), "2000", "1"},
                  {"module", "linked_mod", linked, Hex(kModuleAt + 0x50000), "1000", "1"}}));
    EXPECT_EQ(out.all("section"), (std::vector<std::vector<std::string>>{
                                      {"section", "vmlinux", Hex(files.first), Hex(files.high - files.first)},
                                      {"section", "snd_hda_intel", Hex(kModuleAt), "4000"},
                                      {"section", "missing-mod", Hex(kModuleAt + 0x10000), "1000"},
                                      {"section", "hidden_mod", Hex(kModuleAt + 0x40000), "2000"},
                                      {"section", "linked_mod", Hex(kModuleAt + 0x50000), "1000"}}));
    EXPECT_TRUE(Contains(run.err, "WARNING: unable to resolve module name \"missing-mod\" to path")) << run.err;
    EXPECT_FALSE(Contains(run.err, "skipping invalid kernel module")) << run.err;
    EXPECT_FALSE(Contains(run.err, "unknown backing path")) << run.err;
    EXPECT_TRUE(Contains(run.err, "WARNING: skipping kernel module \"zero_mod\" with zero-length range at [0x" +
                                      Hex(kModuleAt + 0x20000) + ", 0x" + Hex(kModuleAt + 0x20000) + ")"))
        << run.err;
    EXPECT_TRUE(Contains(run.err, "unable to resolve module name \"linked_mod\" to path")) << run.err;
    EXPECT_FALSE(Contains(run.err, "loading_mod")) << "a module in state Loading is skipped without a message";

    // Symbols: offsets from the module's start, each reaching the next; the
    // first starts at 0; bytes from the backing file as objdump shows them.
    const auto& image = files.image;
    const auto& module = files.module;
    const uint64_t end = files.high - files.first;
    auto offset = [&](const char* name) { return Hex(image.at(name).address - files.first); };
    auto length = [&](const char* from, uint64_t to) { return Hex(to - (image.at(from).address - files.first)); };
    const std::vector<std::vector<std::string>> expected = {
        // The label line set the image's start and added nothing: the first
        // symbol reaches down to offset 0.
        {"symbol", "vmlinux", "kfirst", "0", offset("ksecond"), "0", image.at("kfirst").bytes, "0"},
        {"symbol", "vmlinux", "ksecond", offset("ksecond"), length("ksecond", image.at("kthird").address - files.first),
         "1", image.at("ksecond").bytes, "0"},
        // A later local symbol at the same address replaces a global one;
        // the backing file has no symbol of its name.
        {"symbol", "vmlinux", "kthird_local", offset("kthird"),
         length("kthird", image.at("_start").address - files.first), "1", "-", "0"},
        {"symbol", "vmlinux", "_start", offset("_start"), length("_start", end), "0", image.at("_start").bytes, "0"},
        // The highest address ends the image and stays a symbol of length 1
        // outside it.
        {"symbol", "vmlinux", "_etext", Hex(end), "1", "0", "-", "0"},
        {"symbol", "snd_hda_intel", "mod_alpha", "0", Hex(module.at("mod_beta").address), "0",
         module.at("mod_alpha").bytes, "0"},
        {"symbol", "snd_hda_intel", "mod_beta", Hex(module.at("mod_beta").address),
         Hex(0x100 - module.at("mod_beta").address), "1", module.at("mod_beta").bytes, "0"},
        // The bracketed name is not compared: the containing module takes it.
        {"symbol", "snd_hda_intel", "renamed_elsewhere", "100", "3f00", "1", "-", "0"},
        {"symbol", "hidden_mod", "hidden_fn", "0", "2000", "1", "-", "0"},
    };
    EXPECT_EQ(out.all("symbol"), expected);
    EXPECT_EQ(out.first("kptr-file"), std::vector<std::string>{"0"});
    EXPECT_EQ(out.first("same"), std::vector<std::string>{"1"});
    EXPECT_EQ(out.first("registered"), std::vector<std::string>{"1"});
    EXPECT_EQ(out.first("thread"), std::vector<std::string>{"idle"});
    EXPECT_EQ(out.first("type"), std::vector<std::string>{"kernel"});
}

TEST_F(KernelProcessTest, FixtureAddressesResolveThroughTheSections) {
    QLTEST_SKIP_IF(MissingFixtureNeeds());
    qltest::TempDir dir;
    const KernelFiles files(dir.path());
    ASSERT_EQ(files.error, "");
    std::ostringstream list;
    const std::vector<uint64_t> addresses = {files.first - 1,
                                             files.first,
                                             files.image.at("kfirst").address,
                                             files.image.at("kthird").address + 1,
                                             files.high - 1,
                                             files.high,
                                             kModuleAt + 0x3fff,
                                             kModuleAt + 0x4000,
                                             kModuleAt + 0x10000};
    for (uint64_t address : addresses) list << Hex(address) << "\n";
    ASSERT_TRUE(qltest::writeFile(dir.file("addresses"), list.str()));
    const qltest::CommandResult run = RunFixture(files, "true", "load --resolve " + dir.file("addresses"));
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const auto resolved = ProbeOutput(run.out).all("resolve");
    ASSERT_EQ(resolved.size(), addresses.size());
    std::vector<std::string> names;
    for (const auto& row : resolved) names.push_back(row[2]);
    // Without an image file the label line is a symbol like any other.
    EXPECT_EQ(names, (std::vector<std::string>{"?", "kasm_label", "kfirst", "kthird_local", "_start", "?",
                                               "renamed_elsewhere", "?", "?"}));
    // No image file: the pseudo path of an image made with an empty range.
    EXPECT_EQ(ProbeOutput(run.out).first("image")[0], "vmlinux_0x0");
}

TEST_F(KernelProcessTest, CompressedImageIsUnpackedIntoATemporaryFileForTheObjectsLife) {
    QLTEST_SKIP_IF(MissingFixtureNeeds());
    qltest::TempDir dir;
    const KernelFiles files(dir.path());
    ASSERT_EQ(files.error, "");
    const qltest::CommandResult run =
        RunFixture(files, "gzip -c " + dir.file("vmlinux") + " > /boot/vmlinux.gz", "load --symbols");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const ProbeOutput out(run.out);
    const std::vector<std::string> temp = out.first("tempfile");
    ASSERT_EQ(temp.size(), 1u) << run.out;
    EXPECT_EQ(temp[0].rfind("/var/tmp/quellora-kernelmodule.", 0), 0u);
    EXPECT_EQ(temp[0].size(), std::string("/var/tmp/quellora-kernelmodule.XXXXXX").size());
    bool found = false;
    for (const auto& row : out.all("symbol"))
        if (row[2] == "ksecond") {
            found = true;
            EXPECT_EQ(row[6], files.image.at("ksecond").bytes);
        }
    EXPECT_TRUE(found);
    EXPECT_EQ(out.first("vartmp-after"), std::vector<std::string>{"0"}) << "removed with the module object";
}

TEST_F(KernelProcessTest, ImageSearchOrderAndItsFailures) {
    QLTEST_SKIP_IF(MissingFixtureNeeds());
    qltest::TempDir dir;
    const KernelFiles files(dir.path());
    ASSERT_EQ(files.error, "");
    const std::string release = Release();
    const std::string image = dir.file("vmlinux");
    struct Case {
        const char* what;
        std::string setup;
        qltest::EnvChanges env;
        std::string path;     // expected image path
        std::string warning;  // expected in the log, when not empty
    };
    const std::vector<Case> cases = {
        {"the environment's file first",
         "cp " + image + " /boot/vmlinux; cp " + image + " /var/tmp/mine",
         {{"VESK_VMLINUX", std::string("/var/tmp/mine")}},
         "/var/tmp/mine",
         ""},
        {"an unusable environment path",
         "cp " + image + " /boot/vmlinux",
         {{"VESK_VMLINUX", std::string("/nonexistent/vmlinux")}},
         "/boot/vmlinux",
         "WARNING: failed to find or open /nonexistent/vmlinux for reading"},
        {"the debug directory before /boot",
         "mkdir -p /usr/lib/debug/lib/modules/" + release + "; cp " + image + " /usr/lib/debug/lib/modules/" + release +
             "/vmlinux; cp " + image + " /boot/vmlinux-" + release,
         {},
         "/usr/lib/debug/lib/modules/" + release + "/vmlinux",
         ""},
        {"a damaged compressed image",
         "head -c 200 /bin/sh | gzip -c | head -c 60 > /boot/vmlinux.gz",
         {},
         "vmlinux_0x0",
         "WARNING: exception occurred while uncompressing /boot/vmlinux.gz to "
         "/var/tmp/quellora-kernelmodule."},
        {"a compressed file that is no gzip stream",
         "cp /bin/sh /boot/vmlinux-" + release + ".gz",
         {},
         "vmlinux_0x0",
         "WARNING: exception occurred while uncompressing /boot/vmlinux-"},
        {"no image anywhere", "true", {}, "vmlinux_0x0", ""},
        {"no room for the unpacked image",
         "gzip -c " + image + " > /boot/vmlinux.gz; mount -o remount,ro /var/tmp",
         {},
         "vmlinux_0x0",
         "WARNING: failed to create temp file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const qltest::CommandResult run = RunFixture(files, c.setup, "load", "", c.env);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const ProbeOutput out(run.out);
        EXPECT_EQ(out.first("image").at(0), c.path);
        if (!c.warning.empty()) {
            EXPECT_TRUE(Contains(run.err, c.warning)) << run.err;
        }
        // A failed unpacking leaves no temporary file, in use or behind.
        EXPECT_TRUE(out.first("tempfile").empty());
        EXPECT_EQ(out.first("vartmp-after"), std::vector<std::string>{c.path == "/var/tmp/mine" ? "1" : "0"});
        EXPECT_FALSE(Contains(run.err, "WARNING: unknown backing path")) << "no such warning for the image";
    }
}

TEST_F(KernelProcessTest, NonRootWalkPassesOverAnUnreadableModuleDirectory) {
    QLTEST_SKIP_IF(MissingFixtureNeeds());
    QLTEST_SKIP_IF(qltest::missingTool("setpriv", "util-linux"));
    qltest::TempDir dir;
    const KernelFiles files(dir.path());
    ASSERT_EQ(files.error, "");
    const qltest::CommandResult run = RunFixture(files, "chmod 644 /proc/modules /proc/kallsyms", "load",
                                                 "setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const ProbeOutput out(run.out);
    // The unreadable directory's module stands under its pseudo path.
    const auto modules = out.all("module");
    ASSERT_EQ(modules.size(), 4u) << run.out << run.err;
    EXPECT_EQ(modules[0][2], "/lib/modules/" + Release() + "/kernel/sound/snd-hda-intel.ko");
    EXPECT_EQ(modules[2][1], "hidden_mod");
    EXPECT_EQ(modules[2][2], "hidden_mod_0x" + Hex(kModuleAt + 0x40000));
    EXPECT_TRUE(Contains(run.err, "unable to resolve module name \"hidden_mod\" to path")) << run.err;
}

TEST_F(KernelProcessTest, KernelPointerRestrictionIsLoweredOnlyToOpenTheFilesAndRestored) {
    QLTEST_SKIP_IF(MissingFixtureNeeds());
    qltest::TempDir dir;
    const KernelFiles files(dir.path());
    ASSERT_EQ(files.error, "");
    ASSERT_TRUE(qltest::writeFile(dir.file("kallsyms-real"), qltest::readFile(dir.file("kallsyms"))));
    ASSERT_TRUE(qltest::writeFile(dir.file("modules-real"), qltest::readFile(dir.file("modules"))));
    files.writeLists(true);
    ASSERT_TRUE(qltest::writeFile(dir.file("kallsyms-zeros"), qltest::readFile(dir.file("kallsyms"))));
    // Like the kernel, this kallsyms shows addresses only to an open made
    // while the setting reads 0. Each open of it is one round of a FIFO:
    // the writer's open returns once the reader has opened, and the reader
    // reads nothing before the writer writes, so the setting the writer
    // reads then is the one of the reader's open. The kernel process opens
    // the file three times: to see the addresses hidden, to see them again
    // once lowered, and to read them. Before it sends a round's text the
    // writer puts a fresh FIFO in the path, so the reader's next open (which
    // may come before it has read the text to its end) meets the next round
    // and never this round's writer.
    const std::string fifo = "cp " + dir.file("modules-real") +
                             " /proc/modules; rm /proc/kallsyms; mkfifo /proc/kallsyms; "
                             "timeout 30 sh -c 'for i in 1 2 3; do exec 3>/proc/kallsyms; "
                             "setting=$(cat /proc/sys/kernel/kptr_restrict); "
                             "mkfifo /proc/kallsyms-next; mv -f /proc/kallsyms-next /proc/kallsyms; "
                             "if [ \"$setting\" = 0 ]; then cat " +
                             dir.file("kallsyms-real") + " >&3; else cat " + dir.file("kallsyms-zeros") +
                             " >&3; fi; exec 3>&-; done' >/dev/null 2>&1 &";
    struct Case {
        const char* what;
        std::string setup;
        const char* mode;
        const char* setting;
        bool loaded;
        bool lowered;
        bool warned;
    };
    const std::vector<Case> cases = {
        {"zeros until lowered", fifo, "load", "2", true, true, false},
        {"zeros however lowered", "", "load", "1", false, true, true},
        {"zeros with no restriction to lower", "", "load", "0", false, false, true},
        {"not loaded: never touched", "", "noload", "2", false, false, false},
        {"first call not loading, second loading", "", "noload-then-load", "2", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const qltest::CommandResult run =
            RunFixture(files, std::string("echo ") + c.setting + " > /proc/sys/kernel/kptr_restrict; " + c.setup,
                       c.mode, "", {{"QL_PRINT_DEBUG", std::string("1")}});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const ProbeOutput out(run.out);
        EXPECT_EQ(out.first("kptr-after"), std::vector<std::string>{c.setting});
        EXPECT_EQ(out.first("kptr-file"), std::vector<std::string>{c.setting});
        // The image and four modules, two of them without a file.
        EXPECT_EQ(out.all("section").size(), c.loaded ? 5u : 0u) << run.out;
        EXPECT_EQ(Contains(run.err, "disabling restriction on reading kernel pointers"), c.lowered) << run.err;
        EXPECT_EQ(Contains(run.err, "WARNING: kernel addresses read as zero"), c.warned) << run.err;
        if (c.loaded) {
            EXPECT_EQ(out.first("image").at(1), Hex(files.first));
        }
    }
}

TEST_F(KernelProcessTest, NonRootReaderOfTheRealKernelLowersABoundSettingAndPutsItBack) {
    QLTEST_SKIP_IF(qltest::missingMountNamespaces());
    QLTEST_SKIP_IF(qltest::missingTool("setpriv", "util-linux"));
    qltest::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    for (const char* mode : {"666", "644"}) {
        SCOPED_TRACE(std::string("setting file mode ") + mode);
        ASSERT_TRUE(qltest::writeFile(dir.file("kptr"), "1\n"));
        const qltest::CommandResult run = qltest::runInMountNamespace(
            std::string("set -e; chmod ") + mode +
                " \"$KPTR\"; mount --bind \"$KPTR\" /proc/sys/kernel/kptr_restrict; "
                "setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all \"$PROBE\" load; "
                "grep -m1 ' [tT] ' /proc/kallsyms | cut -c1-16 > /dev/null",
            {{"KPTR", dir.file("kptr")}, {"PROBE", Probe()}, {"QL_PRINT_DEBUG", std::string("1")}});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const ProbeOutput out(run.out);
        if (!out.all("section").empty()) GTEST_SKIP() << "this kernel shows its addresses to an unprivileged reader";
        EXPECT_TRUE(Contains(run.err, "disabling restriction on reading kernel pointers")) << run.err;
        EXPECT_TRUE(Contains(run.err, "WARNING: kernel addresses read as zero")) << run.err;
        EXPECT_EQ(out.first("kptr-after"), std::vector<std::string>{"1"});
        EXPECT_EQ(qltest::trimmed(qltest::readFile(dir.file("kptr"))), "1") << "the setting is put back";
        EXPECT_TRUE(out.all("module").empty());
    }
}

// ---- one module object, in this process ----

namespace {

const QLRange<unsigned long> kTestRange(0xffffffffa0000000ul, 0x1000);

}  // namespace

TEST_F(KernelProcessTest, SymbolsAtOneAddressFollowTheTieRulesAndStretchOverTheModule) {
    // No image file is searched for successfully here, unless the machine
    // has one: then the backing module may know the names below; the test
    // needs only the pseudo backing.
    if (FileExists("/boot/vmlinux") || FileExists("/boot/vmlinux-" + Release()))
        GTEST_SKIP() << "this machine has a kernel image file";
    QLKernelModuleLinux module("vmlinux", kTestRange);
    ASSERT_TRUE(module.section());
    EXPECT_EQ(module.path(), "vmlinux_0xffffffffa0000000");
    const unsigned long base = kTestRange.location();
    const auto G = QLSymbol::QLSymbolVisibilityGlobal;
    const auto L = QLSymbol::QLSymbolVisibilityLocal;
    const auto T = QLSymbol::QLSymbolTypeText;
    module._addSymbolAtAddress(base + 0x10, "one", T, G);
    module._addSymbolAtAddress(base + 0x10, "one", T, G);        // identical: kept once
    module._addSymbolAtAddress(base + 0x10, "one_alias", T, G);  // both global: the first stays
    module._addSymbolAtAddress(base + 0x40, "two", T, G);
    module._addSymbolAtAddress(base + 0x40, "two_local", T, L);  // a local one replaces
    module._addSymbolAtAddress(base + 0x80, "three", T, L);
    module._addSymbolAtAddress(base + 0x80, "three_global", T, G);  // replaces a local one
    EXPECT_EQ(module.symbolRangeMap().size(), 3);
    module._fixSymbolRanges();

    const QLKernelSectionLinux& section = *module.section();
    QLRange<int> range;
    boost::shared_ptr<QLSymbol> symbol = section.symbolAtSectionOffset(0, range);
    ASSERT_TRUE(symbol);
    EXPECT_EQ(symbol->mangledName(), "one");
    EXPECT_EQ(range, QLRange<int>(0, 0x40)) << "the first symbol starts at 0";
    EXPECT_EQ(QLSymbol::symbolWithId(symbol->symbolId()), symbol) << "registered on first use";
    EXPECT_EQ(symbol->symbolOwner(), static_cast<const QLSymbolOwner*>(&module));
    EXPECT_EQ(section.symbolMap().size(), 1) << "only what was asked for is copied";
    EXPECT_EQ(section.symbolAtSectionOffset(0x3f, range), symbol);
    EXPECT_EQ(section.symbolAtSectionOffset(0x40, range)->mangledName(), "two_local");
    symbol = section.symbolAtSectionOffset(0xfff, range);
    EXPECT_EQ(symbol->mangledName(), "three_global");
    EXPECT_EQ(range, QLRange<int>(0x80, 0xf80)) << "the last symbol reaches the module's end";
    EXPECT_FALSE(section.symbolAtSectionOffset(0x1000, range));
    EXPECT_EQ(range, QLRange<int>(0, 0));
    EXPECT_FALSE(section.symbolAtSectionOffset(-1, range));

    // No backing symbol: every owner question answers false and empty.
    boost::shared_ptr<QLData> data(new QLData(4));
    EXPECT_FALSE(module.getDataForSymbol(*symbol, data));
    EXPECT_FALSE(data);
    QLPropertyMap properties;
    properties.setStringForKey("x", "y");
    EXPECT_FALSE(module.getPropertiesForSymbol(*symbol, properties));
    EXPECT_FALSE(properties.hasValueForKey("y"));
    std::vector<QLReloc> relocs;
    EXPECT_FALSE(module.getRelocationEntriesForSymbol(*symbol, relocs));
    EXPECT_FALSE(module.haveSourceLocationInfoForSymbol(*symbol));
    EXPECT_FALSE(module.haveRelocationEntriesForSymbol(*symbol));
    EXPECT_EQ(symbol->data()->size(), 0u);

    // Moving the start under existing symbols keeps their offsets.
    const std::string logged =
        qltest::LogCapture::during([&] { module.setAddressRange(QLRange<unsigned long>(base + 0x1000, 0x2000)); });
    EXPECT_TRUE(Contains(logged, "setting new address range for Linux kernel module with existing symbols"));
    EXPECT_EQ(section.addressRange(), QLRange<unsigned long>(base + 0x1000, 0x2000));
    EXPECT_EQ(section.fileOffsetRange(), QLRange<long>(0, 0x2000));
}

TEST_F(KernelProcessTest, SecondObjectOverTheSameBackingFileHasNoSection) {
    if (FileExists("/boot/vmlinux") || FileExists("/boot/vmlinux-" + Release()))
        GTEST_SKIP() << "this machine has a kernel image file";
    qltest::LogCapture log;
    QLKernelModuleLinux first("vmlinux", kTestRange);
    QLKernelModuleLinux second("vmlinux", kTestRange);
    EXPECT_TRUE(first.section());
    EXPECT_FALSE(second.section());
    EXPECT_FALSE(second.backingModule());
    std::string text = log.stop();
    EXPECT_TRUE(Contains(text, "ignoring backing module for kernel module \"vmlinux\" due to duplicate module id: "));
    // Symbols reach no section: they are dropped.
    second._addSymbolAtAddress(kTestRange.location(), "lost", QLSymbol::QLSymbolTypeText,
                               QLSymbol::QLSymbolVisibilityGlobal);
    EXPECT_TRUE(second.symbolRangeMap().isEmpty());
    // A module name with no file: its pseudo path and a section that its
    // kernel symbols go into.
    text = qltest::LogCapture::during([&] {
        QLKernelModuleLinux unknown("no-such-module", kTestRange);
        EXPECT_TRUE(unknown.moduleId().isValid());
        EXPECT_EQ(unknown.path(), "no-such-module_0x" + Hex(kTestRange.location()));
        EXPECT_TRUE(unknown.section());
    });
    EXPECT_TRUE(Contains(text, "unable to resolve module name \"no-such-module\" to path"));
}

TEST_F(KernelProcessTest, ConcurrentLookUpsOfOneSectionShareOneSymbolEach) {
    if (FileExists("/boot/vmlinux") || FileExists("/boot/vmlinux-" + Release()))
        GTEST_SKIP() << "this machine has a kernel image file";
    const QLRange<unsigned long> range(0xffffffffa0100000ul, 0x10000);
    QLKernelModuleLinux module("vmlinux", range);
    ASSERT_TRUE(module.section());
    for (int i = 0; i < 256; ++i)
        module._addSymbolAtAddress(range.location() + 0x100 * unsigned(i), "f" + std::to_string(i),
                                   QLSymbol::QLSymbolTypeText, QLSymbol::QLSymbolVisibilityGlobal);
    module._fixSymbolRanges();
    const QLKernelSectionLinux& section = *module.section();
    std::vector<std::vector<QLSymbol*>> seen(8, std::vector<QLSymbol*>(256));
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 4; ++round)
                for (int i = 0; i < 256; ++i) {
                    const int at = (i * 37 + int(t) * 11) % 256;
                    QLRange<int> found;
                    seen[t][std::size_t(at)] = section.symbolAtSectionOffset(at * 0x100 + 0x7f, found).get();
                }
        });
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < 256; ++i) {
        ASSERT_TRUE(seen[0][std::size_t(i)]);
        EXPECT_EQ(seen[0][std::size_t(i)]->mangledName(), "f" + std::to_string(i));
        for (std::size_t t = 1; t < seen.size(); ++t) EXPECT_EQ(seen[t][std::size_t(i)], seen[0][std::size_t(i)]);
    }
    EXPECT_EQ(section.symbolMap().size(), 256);
}
