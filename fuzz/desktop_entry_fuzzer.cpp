// Fuzz target: the reader of desktop entry files. Whatever the text, the
// Exec word it answers holds no blank and starts with no white space (it is
// cut after trimming, so it may end in a tab or carriage return), the Icon
// value is trimmed, both come from the text, and an input without "="
// answers nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "QLDesktopEntryLinux.h"
#include "FuzzCheck.h"

constexpr char kCheckSubject[] = "desktop entry";

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream in(text);
    std::string exec = "stale";
    std::string icon = "stale";
    Quellora::QLDesktopEntryLinux::read(in, exec, icon);
    CHECK(exec.find(' ') == std::string::npos, "Exec word holds a blank");
    if (!exec.empty()) CHECK(!isSpace(exec.front()), "Exec word starts with white space");
    if (!icon.empty()) CHECK(!isSpace(icon.front()) && !isSpace(icon.back()), "Icon value not trimmed");
    for (const std::string* value : {&exec, &icon})
        CHECK(text.find(*value) != std::string::npos, "value not taken from the text");
    if (text.find('=') == std::string::npos) CHECK(exec.empty() && icon.empty(), "value without a key");
    return 0;
}
