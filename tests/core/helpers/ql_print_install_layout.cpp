// Test helper: prints the install layout this process sees, one "key=value"
// line each, plus whether the kernel marked the start as a secure execution.
#include <sys/auxv.h>

#include <cstdio>
#include <string>

#include "QLCore/QLInstallLayout.h"

int main() {
    using namespace Quellora;
    const struct {
        const char* key;
        const std::string& value;
    } lines[] = {
        {"install", GetInstallDirectory()}, {"bin", GetBinaryDirectory()}, {"etc", GetEtcDirectory()},
        {"share", GetShareDirectory()},     {"test", GetTestDirectory()},  {"kext", GetKernelExtensionsDirectory()},
        {"lib", GetLibraryDirectory()},
    };
    for (const auto& line : lines) std::printf("%s=%s\n", line.key, line.value.c_str());
    std::printf("release=%d\n", IsRelease() ? 1 : 0);
    std::printf("secure=%lu\n", getauxval(AT_SECURE));
    return 0;
}
