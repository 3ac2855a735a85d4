// Fuzz target: the readers of one /proc/kallsyms line and one /proc/modules
// line. Each input line is read by both; every view handed out must lie
// inside the line, and whatever a reader accepts must agree with the C
// library's scan of the same format.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "QLKernelText.h"
#include "FuzzCheck.h"

namespace {

namespace KT = Quellora::KernelText;

constexpr char kCheckSubject[] = "kernel text";

bool inside(std::string_view part, std::string_view whole) {
    return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

void checkKallsyms(std::string_view text) {
    KT::KallsymsLine line;
    if (!KT::parseKallsymsLine(text, line)) return;
    CHECK(inside(line.name, text), "name outside the line");
    CHECK(!line.name.empty(), "empty name");
    for (char c : line.name) CHECK(!KT::isBlank(c), "blank in name");
    if (text.find('\0') != std::string_view::npos) return;
    // The C library takes a "0x" without digits after it as the number 0
    // and passes over it; such a line is none of the kernel's.
    std::string_view start = text;
    KT::skipBlanks(start);
    if (start.size() >= 2 && start[0] == '0' && (start[1] == 'x' || start[1] == 'X') &&
        (start.size() == 2 || KT::hexDigit(start[2]) < 0))
        return;
    const std::string copy(text);
    unsigned long long address = 0;
    char type = 0;
    std::string name(copy.size() + 1, '\0');
    std::string module(copy.size() + 1, '\0');
    const int fields = std::sscanf(copy.c_str(), "%llx %c %s %s", &address, &type, &name[0], &module[0]);
    CHECK(fields >= 3, "accepted a line the scan refuses");
    CHECK(address == line.address, "address differs from the scan");
    CHECK(type == line.type, "type differs from the scan");
    CHECK(std::string_view(name.c_str()) == line.name, "name differs from the scan");
    CHECK((fields == 4) == line.inModule, "module field differs from the scan");
}

void checkModules(std::string_view text) {
    KT::ModulesLine line;
    if (!KT::parseModulesLine(text, line)) return;
    CHECK(inside(line.name, text), "name outside the line");
    CHECK(!line.name.empty(), "empty name");
    CHECK(line.size <= UINT64_MAX - line.address, "range runs past the top");
    CHECK(text.find(" Live 0x") != std::string_view::npos, "accepted a line without a live address");
    if (text.find('\0') != std::string_view::npos) return;
    const std::string copy(text);
    std::string name(copy.size() + 1, '\0');
    long long size = 0;
    CHECK(std::sscanf(copy.c_str(), "%s %lld", &name[0], &size) == 2, "accepted a line the scan refuses");
    CHECK(std::string_view(name.c_str()) == line.name, "name differs from the scan");
    CHECK(static_cast<uint64_t>(size) == line.size, "size differs from the scan");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view all(reinterpret_cast<const char*>(data), size);
    while (!all.empty()) {
        const std::size_t end = all.find('\n');
        const std::string_view line = all.substr(0, end);
        checkKallsyms(line);
        checkModules(line);
        if (end == std::string_view::npos) break;
        all.remove_prefix(end + 1);
    }
    return 0;
}
