/*
 * Captures the calling thread's stack as one string per frame and can demangle the names inside
 * each string. GetCallstackDescription prints what GetCallstack collects. Their skip counts assume
 * that each function has a stack frame of its own, which is why both are kept from being inlined.
 */
#include "QLCore/QLCallstack.h"

#include <dlfcn.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <iomanip>

#include "Demangle/QLDemangle.h"

namespace Quellora {

namespace {
// On deeper stacks the outermost frames are left out, as backtrace keeps the most recent ones.
constexpr int MAX_FRAMES = 512;
constexpr int DEMANGLE_OPTIONS = 257;

bool isNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '$';
}
}  // namespace

// A skip of 0 keeps this function as the first entry and 1 starts at its caller. Returns false
// when skip leaves no frames.
__attribute__((noinline)) bool GetCallstack(std::vector<std::string>& frames, bool demangle, uint64_t skip) {
    frames.clear();
    void* addresses[MAX_FRAMES];
    const int count = backtrace(addresses, MAX_FRAMES);
    // Frame 0 is this function. Instrumented builds wrap backtrace() in a
    // frame of their own: drop whatever lies before this function's frame.
    uint64_t first = 0;
    // With a wrapper at index 0 and this function at 1, a skip of 1 starts at index 2, the caller.
    // If no early frame resolves to this function, first stays 0.
    for (int i = 0; i < count && i < 4; ++i) {
        Dl_info info;
        if (dladdr(addresses[i], &info) && info.dli_saddr == reinterpret_cast<void*>(&GetCallstack)) {
            first = static_cast<uint64_t>(i);
            break;
        }
    }
    char** symbols = backtrace_symbols(addresses, count);
    for (uint64_t i = first + skip; i < static_cast<uint64_t>(count); ++i) {
        if (symbols) {
            if (demangle) {
                std::string text;
                DemangleSymbol(symbols[i], text);
                frames.push_back(std::move(text));
            } else {
                frames.emplace_back(symbols[i]);
            }
        } else {
            char buffer[256];
            std::snprintf(buffer, sizeof buffer, "%p", addresses[i]);
            frames.emplace_back(buffer);
        }
    }
    // The strings live inside this one block, so they are not freed singly; a null pointer is fine
    // here.
    std::free(symbols);
    const bool any = !frames.empty();
    asm volatile("" ::: "memory");  // keep this frame off the tail-call path
    return any;
}

__attribute__((noinline)) bool GetCallstackDescription(std::ostream& os, bool demangle, uint64_t indent,
                                                       uint64_t skip) {
    std::vector<std::string> frames;
    // The extra one drops this function's own frame, so a skip of 0 starts at its caller.
    if (!GetCallstack(frames, demangle, skip + 1)) return false;
    os << std::left;
    for (size_t i = 0; i < frames.size(); ++i) {
        for (uint64_t t = 0; t < indent; ++t) os << '\t';
        // The width covers the index alone: frame 7 starts with "#7  " and frame 12 with "#12 ".
        os << '#' << std::setw(3) << i << frames[i] << std::endl;
    }
    return true;
}

// Appends to output without clearing it. In "lib.so(_Z3foov+0x1a)" the runs "lib.so", "_Z3foov"
// and "0x1a" are each offered to the demangler, and the punctuation is copied as it is.
void DemangleSymbol(const std::string& text, std::string& output) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        if (!isNameChar(text[i])) {
            output += text[i++];
            continue;
        }
        size_t end = i;
        while (end < n && isNameChar(text[end])) ++end;
        const std::string run = text.substr(i, end - i);
        if (char* demangled = cplus_demangle(run.c_str(), DEMANGLE_OPTIONS)) {
            output += demangled;
            free_demangled(demangled);
        } else {
            output += run;
        }
        i = end;
    }
}

}  // namespace Quellora
