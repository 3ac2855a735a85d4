// Helpers of the x86 disassembler tests: executable sections of ELF files on
// the machine, shell commands, scratch directories, and the whole-buffer
// decoder's records as plain values.
#pragma once

#include "QLDisassemblerX86/QLDisassemblerLibX86.h"

#include <elf.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace X86Test {

// Supplies real machine code to decode and plain values to compare. Decode runs the buffer decoder
// and has Plain copy its shared records into Record values, which gtest can compare and print.
// LoadedLibc finds the C library mapped into this process, and ElfSection takes the bytes and load
// address of one section from such a file. The remaining helpers run shell commands and handle
// files. Input that cannot be read comes back as an empty string or empty section bytes, so
// callers test for emptiness.
struct Record {
    uint64_t address = 0;
    uint32_t length = 0;
    std::string mnemonic;
    std::string operands;

    bool operator==(const Record& other) const {
        return address == other.address && length == other.length && mnemonic == other.mnemonic &&
               operands == other.operands;
    }
};

// gtest uses this to print a failed comparison, for example "400000 5 mov|rax, [rsp+0x8]".
// Switching back to std::dec keeps the length decimal and the caller's stream out of hex mode.
inline std::ostream& operator<<(std::ostream& out, const Record& r) {
    return out << std::hex << r.address << std::dec << " " << r.length << " " << r.mnemonic << "|" << r.operands;
}

inline std::vector<Record> Plain(const QLDisassemblerLibX86::QLDisassemblyX86JNISharedPtrVector& records) {
    std::vector<Record> result;
    result.reserve(records.size());
    for (const auto& r : records) result.push_back({r->address(), r->length(), r->mnemonic(), r->operands()});
    return result;
}

// The records are returned whether or not decoding succeeded; a caller that needs the result
// passes ok.
inline std::vector<Record> Decode(uint64_t start, const std::string& bytes, bool is64Bit, bool* ok = nullptr) {
    QLDisassemblerLibX86::QLDisassemblyX86JNISharedPtrVector records;
    const bool result = QLDisassemblerLibX86::disassemble(start, reinterpret_cast<const unsigned char*>(bytes.data()),
                                                          bytes.size(), is64Bit, records);
    if (ok) *ok = result;
    return Plain(records);
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // If the file could not be opened, nothing is inserted and the result is an empty string.
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline bool HaveTool(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs `command` through the shell; returns its exit status and its standard output.
inline int Run(const std::string& command, std::string& output) {
    // Clearing first means that a failed popen leaves no text from an earlier call.
    output.clear();
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buffer[65536];
    size_t count;
    while ((count = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, count);
    // The loop above reads to the end of the output before closing, so a command with much output
    // is not cut off by a closed pipe. A command ended by a signal has no exit status and gives
    // -1, as a failed popen does.
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A scratch directory removed again at the end of the test.
class ScratchDirectory {
public:
    ScratchDirectory() {
        // This must be a writable array, not a pointer to a literal, because mkdtemp replaces the
        // X characters in place.
        char pattern[] = "/tmp/ql_x86_test_XXXXXX";
        const char* made = mkdtemp(pattern);
        path_ = made ? made : "";
    }
    ~ScratchDirectory() {
        // An empty path means that mkdtemp failed and there is nothing to remove.
        if (!path_.empty()) (void)std::system(("rm -rf '" + path_ + "'").c_str());
    }
    // A copy would share the path, and the first destructor to run would remove the directory
    // while the other object still refers to it.
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// One section of an ELF file with its bytes and load address.
struct Section {
    std::string name;
    uint64_t address = 0;
    std::string bytes;
};

// The named section of a 64-bit or 32-bit little-endian ELF file; empty bytes
// when the file or the section is missing or malformed.
inline Section ElfSection(const std::string& path, const std::string& name) {
    Section section;
    section.name = name;
    const std::string file = ReadFile(path);
    // Subtracting avoids overflow: with offset 16 and size 2^64 - 8, the sum would wrap to 8 and
    // seem to fit.
    auto fits = [&](uint64_t offset, uint64_t size) { return offset <= file.size() && size <= file.size() - offset; };
    if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) return section;
    auto read = [&](uint64_t offset, auto& value) {
        if (!fits(offset, sizeof(value))) return false;
        // Copying instead of casting the pointer avoids misaligned access, since offsets come from
        // the file.
        std::memcpy(&value, file.data() + offset, sizeof(value));
        return true;
    };
    uint64_t shoff = 0, shentsize = 0, shnum = 0, shstrndx = 0;
    const bool is64 = file[EI_CLASS] == ELFCLASS64;
    if (is64) {
        Elf64_Ehdr h;
        if (!read(0, h)) return section;
        shoff = h.e_shoff, shentsize = h.e_shentsize, shnum = h.e_shnum, shstrndx = h.e_shstrndx;
    } else {
        Elf32_Ehdr h;
        if (!read(0, h)) return section;
        shoff = h.e_shoff, shentsize = h.e_shentsize, shnum = h.e_shnum, shstrndx = h.e_shstrndx;
    }
    // The fields needed from either header width, widened to 64 bits so that the search below is
    // written once.
    struct Header {
        uint32_t name;
        uint64_t address, offset, size;
    };
    auto header = [&](uint64_t index, Header& out) {
        const uint64_t at = shoff + index * shentsize;
        if (is64) {
            Elf64_Shdr s;
            if (!read(at, s)) return false;
            out = {s.sh_name, s.sh_addr, s.sh_offset, s.sh_size};
        } else {
            Elf32_Shdr s;
            if (!read(at, s)) return false;
            out = {s.sh_name, s.sh_addr, s.sh_offset, s.sh_size};
        }
        return true;
    };
    Header strings;
    // Section names are offsets into this string table, so it has to be located and checked before
    // the search.
    if (shstrndx >= shnum || !header(shstrndx, strings) || !fits(strings.offset, strings.size)) return section;
    for (uint64_t i = 0; i < shnum; ++i) {
        Header h;
        // An unreadable header or a name offset outside the table skips that entry and the search
        // goes on.
        if (!header(i, h) || h.name >= strings.size) continue;
        const char* text = file.data() + strings.offset + h.name;
        if (strnlen(text, strings.size - h.name) == name.size() && name == text && fits(h.offset, h.size)) {
            section.address = h.address;
            section.bytes = file.substr(h.offset, h.size);
            break;
        }
    }
    return section;
}

// The path of the C library this process runs with, from its own mappings.
inline std::string LoadedLibc() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        // The path is the last column of a mapping line and starts at its first slash.
        const size_t slash = line.find('/');
        if (slash != std::string::npos && line.find("/libc.so.6", slash) != std::string::npos)
            return line.substr(slash);
    }
    // An empty path makes ElfSection return empty bytes, on which the libc-based tests skip
    // themselves.
    return "";
}

}  // namespace X86Test
