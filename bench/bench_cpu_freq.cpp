// Pinning every processor to its top frequency and back (`start` then `stop`
// of the frequency pinning) beside cpupower switching the same tree to the
// "performance" governor and back to the saved one (two runs of
// `cpupower -c all frequency-set -g`). The tree is a fixture of scaling
// files, one directory per processor of the machine, on a tmpfs laid over
// /sys/devices/system/cpu in a private mount namespace: the program runs
// itself again through `unshare -m` and changes nothing on the machine.
// The ratio is printed as cpupower_over_ours (above 1: we are faster).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "CpuFreqFixture.h"
#include "RatioReporter.h"
#include "QLCore/QLPlatform.h"
#include "QLProfile/QLCpuFreqLinux.h"

using namespace Quellora;

namespace {

const std::string CpuRoot = "/sys/devices/system/cpu";
const char* const NamespaceMark = "QL_BENCH_CPUFREQ_IN_NAMESPACE";

bool writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A tmpfs over the processor directory holding the machine's processor
// lists and one acpi-cpufreq-like scaling directory per processor.
bool makeTree(unsigned count) {
    std::map<std::string, std::string> lists;
    for (const char* name : {"online", "possible", "present", "kernel_max"})
        lists[name] = readText(CpuRoot + "/" + name);
    if (::mount("tmpfs", CpuRoot.c_str(), "tmpfs", 0, "mode=0755") != 0) {
        std::perror("mount tmpfs");
        return false;
    }
    for (const auto& list : lists)
        if (!writeText(CpuRoot + "/" + list.first, list.second)) return false;
    for (unsigned i = 0; i < count; ++i) {
        const std::string cpu = CpuRoot + "/cpu" + std::to_string(i);
        if (::mkdir(cpu.c_str(), 0755) != 0 || ::mkdir((cpu + "/cpufreq").c_str(), 0755) != 0) return false;
        const std::map<std::string, std::string> files = qltest::cpuFreqScalingFiles(i);
        for (const auto& file : files)
            if (!writeText(cpu + "/cpufreq/" + file.first, file.second + "\n")) return false;
    }
    return true;
}

// Runs cpupower with its output thrown away; true on exit status 0.
bool cpupower(const std::vector<std::string>& arguments) {
    std::vector<char*> argv = {const_cast<char*>("cpupower")};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execvp("cpupower", argv.data());
        ::_exit(127);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_PinStartStop(benchmark::State& state) {
    QLCpuFreqLinux pinning;
    for (auto _ : state) {
        if (!pinning.start() || !pinning.stop()) {
            state.SkipWithError("pinning failed on the fixture");
            break;
        }
    }
}
BENCHMARK(BM_PinStartStop)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CpupowerBeside(benchmark::State& state) {
    for (auto _ : state) {
        if (!cpupower({"-c", "all", "frequency-set", "-g", "performance"}) ||
            !cpupower({"-c", "all", "frequency-set", "-g", "ondemand"})) {
            state.SkipWithError("cpupower failed on the fixture");
            break;
        }
    }
}
BENCHMARK(BM_CpupowerBeside)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (::geteuid() != 0) {
        std::cerr << "needs root: the fixture is a mount over " << CpuRoot << std::endl;
        return 1;
    }
    if (std::getenv(NamespaceMark) == nullptr) {
        // Again, inside a private mount namespace of its own.
        char self[4096];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) {
            std::perror("readlink /proc/self/exe");
            return 1;
        }
        self[n] = '\0';
        ::setenv(NamespaceMark, "1", 1);
        std::vector<char*> args = {const_cast<char*>("unshare"), const_cast<char*>("-m"),
                                   const_cast<char*>("--propagation"), const_cast<char*>("private"), self};
        for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execvp("unshare", args.data());
        std::perror("exec unshare");
        return 1;
    }
    const unsigned count = LocalMachineProcessorCount();
    if (!makeTree(count)) {
        std::cerr << "cannot lay the fixture over " << CpuRoot << std::endl;
        return 1;
    }
    std::cout << "processors with scaling files: " << count << std::endl;
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The median of repetitions when there are any, else the one run.
    const auto time = [&reporter](const std::string& name) {
        const auto median = reporter.times.find(name + "/real_time_median");
        if (median != reporter.times.end()) return median->second;
        const auto single = reporter.times.find(name + "/real_time");
        return single != reporter.times.end() ? single->second : 0.0;
    };
    const double ours = time("BM_PinStartStop");
    const double peer = time("BM_CpupowerBeside");
    if (ours > 0 && peer > 0)
        std::cout << "cpupower_over_ours: " << peer / ours << "x (goal: at least 1x)" << std::endl;
    benchmark::Shutdown();
    return 0;
}
