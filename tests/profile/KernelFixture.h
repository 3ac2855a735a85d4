// Test support of the kernel process: the kernel's files made for a test (an
// image and a module file built by the compiler, module lines and symbol
// lines naming them) and the probe that makes the kernel process in a fresh
// program run, alone or inside a mount namespace where those files stand at
// their real paths (/proc under a tmpfs whose "self" leads into a second
// mount of the real procfs, /lib/modules through an overlay over /usr/lib,
// tmpfs over /boot and /var/tmp).
#ifndef QLTESTS_KERNELFIXTURE_H
#define QLTESTS_KERNELFIXTURE_H

#include <sys/utsname.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Commands.h"
#include "Files.h"
#include "TempDir.h"
#include "Text.h"

namespace KernelTest {

inline const std::string& Probe() {
    static const std::string path = QL_KERNEL_PROBE_PATH;
    return path;
}

inline std::string Release() {
    struct utsname name;
    return uname(&name) == 0 ? name.release : "";
}

inline std::string Hex(uint64_t value) {
    std::ostringstream os;
    os << std::hex << value;
    return os.str();
}

// The probe's output: each line split at blanks.
struct ProbeOutput {
    std::vector<std::vector<std::string>> rows;

    explicit ProbeOutput(const std::string& text) {
        for (const std::string& line : qltest::lines(text)) {
            std::istringstream in(line);
            std::vector<std::string> words;
            std::string word;
            while (in >> word) words.push_back(word);
            if (!words.empty()) rows.push_back(words);
        }
    }
    std::vector<std::vector<std::string>> all(const std::string& kind) const {
        std::vector<std::vector<std::string>> found;
        for (const auto& row : rows)
            if (row[0] == kind) found.push_back(row);
        return found;
    }
    // The first row of that kind, without its kind word; empty when none.
    std::vector<std::string> first(const std::string& kind) const {
        for (const auto& row : rows)
            if (row[0] == kind) return std::vector<std::string>(row.begin() + 1, row.end());
        return {};
    }
};

// A symbol of a fixture file: address (or section offset), size, and the
// bytes that objdump -d shows for it.
struct FixtureSymbol {
    uint64_t address = 0;
    uint64_t size = 0;
    std::string bytes;
};

// Addresses and sizes from nm -S, bytes from objdump -d (cut to the size).
inline std::map<std::string, FixtureSymbol> ReadSymbols(const std::string& file) {
    std::map<std::string, FixtureSymbol> symbols;
    const qltest::CommandResult nm = qltest::runCommand({"nm", "-S", file});
    for (const std::string& line : qltest::lines(nm.out)) {
        std::istringstream in(line);
        std::vector<std::string> words;
        std::string word;
        while (in >> word) words.push_back(word);
        // "address [size] type name": a label has no size.
        if (words.size() != 3 && words.size() != 4) continue;
        FixtureSymbol& symbol = symbols[words.back()];
        symbol.address = std::stoull(words[0], nullptr, 16);
        symbol.size = words.size() == 4 ? std::stoull(words[1], nullptr, 16) : 0;
    }
    const qltest::CommandResult objdump = qltest::runCommand({"objdump", "-d", file});
    std::string current;
    for (const std::string& line : qltest::lines(objdump.out)) {
        const std::size_t open = line.find(" <");
        if (open != std::string::npos && !line.empty() && line.back() == ':' && line[0] != ' ') {
            current = line.substr(open + 2, line.size() - open - 4);
            continue;
        }
        if (current.empty() || line.find(":\t") == std::string::npos) continue;
        const std::size_t start = line.find(":\t") + 2;
        const std::size_t end = line.find('\t', start);
        std::istringstream in(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        std::string byte;
        while (in >> byte) symbols[current].bytes += byte;
    }
    for (auto& entry : symbols)
        if (entry.second.bytes.size() > 2 * entry.second.size) entry.second.bytes.resize(2 * entry.second.size);
    return symbols;
}

const char* const kImageSource = R"(
__asm__(".text\n.globl kasm_label\nkasm_label:\n\tnop\n\tret\n");
__attribute__((noinline)) int kfirst(int x) { return x * 3 + 1; }
static __attribute__((noinline, used)) int ksecond(int x) { return kfirst(x) ^ 0x55; }
__attribute__((noinline)) int kthird(int x) { return ksecond(x) + 7; }
__attribute__((noinline)) void _start(void) { for (;;) kthird(1); }
)";

const char* const kModuleSource = R"(
int mod_alpha(int x) { return x + 11; }
static __attribute__((noinline, used)) int mod_beta(int x) { return x * 5 - 3; }
)";

const uint64_t kModuleAt = 0xffffffffc0000000ull;

// Builds the image and the module file in dir and writes "modules" and
// "kallsyms" beside them. With zeros every address reads as 0.
struct KernelFiles {
    std::string dir;
    std::map<std::string, FixtureSymbol> image;
    std::map<std::string, FixtureSymbol> module;
    uint64_t first = 0;
    uint64_t high = 0;
    std::string error;

    explicit KernelFiles(const std::string& directory) : dir(directory) {
        qltest::writeFile(dir + "/vmlinux.c", kImageSource);
        qltest::writeFile(dir + "/mod.c", kModuleSource);
        qltest::CommandResult built = qltest::runCommand(
            {"gcc", "-O1", "-fno-pic", "-no-pie", "-mcmodel=kernel", "-nostdlib", "-static", "-ffreestanding",
             "-fno-asynchronous-unwind-tables", "-Wl,-Ttext-segment=0xffffffff81000000", "-Wl,--build-id=none", "-o",
             dir + "/vmlinux", dir + "/vmlinux.c"});
        if (built.status != 0) {
            error = "cannot build the image: " + built.err;
            return;
        }
        built = qltest::runCommand(
            {"gcc", "-O1", "-c", "-fno-asynchronous-unwind-tables", "-o", dir + "/snd-hda-intel.ko", dir + "/mod.c"});
        if (built.status != 0) {
            error = "cannot build the module file: " + built.err;
            return;
        }
        image = ReadSymbols(dir + "/vmlinux");
        module = ReadSymbols(dir + "/snd-hda-intel.ko");
        if (!image.count("kasm_label") || image["kasm_label"].address >= image["kfirst"].address) {
            error = "the compiler placed the image's label elsewhere";
            return;
        }
        first = image["kasm_label"].address;
        high = image["_start"].address + image["_start"].size;
        writeLists(false);
    }

    void writeLists(bool zeros) const {
        auto at = [&](uint64_t address) { return zeros ? std::string(16, '0') : Hex(address); };
        std::ostringstream modules;
        modules << "snd_hda_intel 16384 0 - Live 0x" << at(kModuleAt) << "\n"
                << "missing-mod 4096 0 - Live 0x" << at(kModuleAt + 0x10000) << "\n"
                << "zero_mod 0 0 - Live 0x" << at(kModuleAt + 0x20000) << "\n"
                << "loading_mod 4096 0 - Loading 0x" << at(kModuleAt + 0x30000) << "\n"
                << "hidden_mod 8192 0 - Live 0x" << at(kModuleAt + 0x40000) << "\n"
                << "linked_mod 4096 0 - Live 0x" << at(kModuleAt + 0x50000) << "\n";
        qltest::writeFile(dir + "/modules", modules.str());
        const auto& img = image.at("kfirst");
        std::ostringstream symbols;
        symbols << at(0) << " A fixed_percpu_data\n"
                << at(image.at("kasm_label").address) << " T kasm_label\n"
                << at(img.address) << " T kfirst\n"
                << at(img.address) << " T kfirst_alias\n"
                << at(image.at("ksecond").address) << " t ksecond\n"
                << at(image.at("ksecond").address) << " t ksecond\n"
                << at(image.at("kthird").address) << " T kthird\n"
                << at(image.at("kthird").address) << " t kthird_local\n"
                << at(image.at("kthird").address + 1) << " W weak_thing\n"
                << at(image.at("_start").address) << " T _start\n"
                << at(image.at("_start").address + 1) << " D some_data\n"
                << at(high) << " T _etext\n"
                << at(kModuleAt + module.at("mod_alpha").address) << " T mod_alpha\t[snd_hda_intel]\n"
                << at(kModuleAt + module.at("mod_beta").address) << " t mod_beta\t[snd_hda_intel]\n"
                << at(kModuleAt + 0x100) << " t renamed_elsewhere\t[other]\n"
                << at(kModuleAt + 0x40100) << " t hidden_fn\t[hidden_mod]\n"
                << at(kModuleAt + 0x1000000) << " t stray\t[ghost]\n";
        qltest::writeFile(dir + "/kallsyms", symbols.str());
    }
};

// Shell steps that put the kernel's files of `dir` at their real paths in
// the namespace; `extra` runs after them (as root) and before the probe.
inline std::string FixtureSetup(const std::string& dir, const std::string& release) {
    const std::string modules = "/usr/lib/modules/" + release;
    return "chmod 755 " + dir + "; rm -rf " + dir + "/upper " + dir + "/work " + dir + "/elsewhere; mkdir -p " + dir +
           "/realproc " + dir + "/upper " + dir + "/work; " + "mount -t proc proc " + dir + "/realproc; " +
           "mount -t tmpfs tmpfs /proc; mkdir -p /proc/sys/kernel; " + "cp " + dir +
           "/realproc/stat /proc/stat; ln -s " + dir + "/realproc/self /proc/self; " + "cp " + dir + "/modules " + dir +
           "/kallsyms /proc/; echo 0 > /proc/sys/kernel/kptr_restrict; " +
           "mount -t overlay overlay -o lowerdir=/usr/lib,upperdir=" + dir + "/upper,workdir=" + dir +
           "/work /usr/lib; " + "mkdir -p " + modules + "/kernel/sound " + modules + "/kernel/secret " + dir +
           "/elsewhere; " + "cp " + dir + "/snd-hda-intel.ko " + modules + "/kernel/sound/; " + "cp " + dir +
           "/snd-hda-intel.ko " + modules + "/kernel/secret/hidden_mod.ko; chmod 700 " + modules + "/kernel/secret; " +
           "cp " + dir + "/snd-hda-intel.ko " + dir + "/elsewhere/linked_mod.ko; ln -s " + dir + "/elsewhere " +
           modules + "/kernel/link; " + "mount -t tmpfs tmpfs /boot; mount -t tmpfs tmpfs /var/tmp; ";
}

}  // namespace KernelTest

#endif
