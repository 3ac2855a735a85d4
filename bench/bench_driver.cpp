// A kernel driver's control files through the driver's accessor, each call
// switching from the real user to root and back, beside the same opens,
// reads, writes and closes made directly by root, on a file in tmpfs. Each
// benchmark makes 100,000 reads and 100,000 writes; the ratio is printed.
//
// Started as root, the program runs itself again through ql_exec_as_nobody
// (real user nobody, effective root), so that the accessor's identity switch
// really changes the effective user on every call.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QLCore/QLEffectiveUser.h"
#include "QLProfile/QLDriverFilesystem.h"
#include "RatioReporter.h"

using namespace Quellora;

namespace {

const char* const ValueName = "buffer_size";
std::string gRoot;

// The control directory: a root-only directory in tmpfs holding one file.
bool makeControlDirectory() {
    char pattern[] = "/dev/shm/ql-bench-driver.XXXXXX";
    if (!::mkdtemp(pattern)) return false;
    gRoot = pattern;
    const std::string path = gRoot + "/" + ValueName;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    const bool written = ::write(fd, "131072\n", 7) == 7;
    ::close(fd);
    return written;
}

void BM_DriverControlFileAsRealUser(benchmark::State& state) {
    QLDriverFilesystem filesystem(gRoot);
    // Everything outside the accessor runs as the real user.
    QLEffectiveUser realUser(QLEffectiveUser::ORIGINAL_RUID, QLEffectiveUser::ORIGINAL_RGID);
    std::string text;
    for (auto _ : state) {
        if (!filesystem.readString(ValueName, text) || !filesystem.writeString(ValueName, "131072")) {
            state.SkipWithError("control file not reachable");
            break;
        }
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_DriverControlFileAsRealUser)->Iterations(100000)->Unit(benchmark::kMicrosecond);

void BM_DirectControlFileAsRoot(benchmark::State& state) {
    const std::string path = gRoot + "/" + ValueName;
    std::string text;
    char buffer[256];
    for (auto _ : state) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const ssize_t n = fd < 0 ? -1 : ::read(fd, buffer, sizeof buffer);
        if (fd >= 0) ::close(fd);
        if (n < 0) {
            state.SkipWithError("control file not readable");
            break;
        }
        const void* feed = std::memchr(buffer, '\n', static_cast<size_t>(n));
        text.assign(buffer, feed ? static_cast<const char*>(feed) - buffer : n);
        fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0 || ::write(fd, "131072", 6) != 6) {
            state.SkipWithError("control file not writable");
            break;
        }
        ::close(fd);
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_DirectControlFileAsRoot)->Iterations(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
#ifdef QL_EXEC_AS_NOBODY_PATH
    if (::getuid() == 0 && ::geteuid() == 0 && std::getenv("QL_BENCH_DRIVER_AS_ROOT") == nullptr) {
        char self[4096];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) {
            std::perror("readlink /proc/self/exe");
            return 1;
        }
        self[n] = '\0';
        std::vector<char*> args = {const_cast<char*>(QL_EXEC_AS_NOBODY_PATH), self};
        for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execv(QL_EXEC_AS_NOBODY_PATH, args.data());
        std::perror("exec ql_exec_as_nobody");
        return 1;
    }
#endif
    if (QLEffectiveUser::ORIGINAL_RUID == 0)
        std::cout << "note: the real user is root, so the accessor switches no identity" << std::endl;
    if (::geteuid() != 0) {
        std::cerr << "needs effective user root" << std::endl;
        return 1;
    }
    if (!makeControlDirectory()) {
        std::perror("control directory");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double viaDriver = reporter.times["BM_DriverControlFileAsRealUser/iterations:100000"];
    const double direct = reporter.times["BM_DirectControlFileAsRoot/iterations:100000"];
    if (viaDriver > 0 && direct > 0)
        std::cout << "accessor as real user / direct as root: " << viaDriver / direct << "x (goal: at most 2x)"
                  << std::endl;
    ::unlink((gRoot + "/" + ValueName).c_str());
    ::rmdir(gRoot.c_str());
    benchmark::Shutdown();
    return 0;
}
