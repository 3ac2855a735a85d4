// A program that samples one of its own threads with the library, for tests
// that look at it from outside (gdb, addr2line, a private mount namespace).
//
//   ql_vesk_sampled chain LIBRARY REPORT     a thread runs chain_run (f1..f40)
//   ql_vesk_sampled deep LIBRARY DEPTH REPORT   a thread recurses DEPTH deep
//       Four samples of that thread go to REPORT ("tid N", one "sample"
//       line of hex addresses per sample, innermost first, then "ready");
//       the program then waits to be killed, its thread still spinning.
//   ql_vesk_sampled session PATH
//       Writes a session file of a short recording (with 32 KiB of random
//       notes) to PATH; exit status 0
//       when the writer answered true, 1 otherwise.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "QLCore/QLThreadId.h"
#include "QLProfile/QLSessionConfig.h"
#include "QLProfile/QLSessionProfile.h"
#include "QLProfile/QLTimeProfileConfig.h"
#include "QLProfile/QLUniqueCallStackTenure.h"
#include "QLProfile/QLUniqueCallStackTenureArchiver.h"
#include "QLVeskProcess/QLVeskProcessSessionRecorder.h"
#include "QLVeskProcess/QLVeskProcessThreadSampler.h"
#include "QLVeskProcess/QLVeskProcessUtility.h"

using namespace Quellora;

namespace {

std::atomic<const QLThreadId*> spinner{nullptr};

bool waitFor(const std::function<bool()>& condition) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

int sampleThread(const std::string& library, int depth, const std::string& report) {
    void* handle = dlopen(library.c_str(), RTLD_NOW);
    if (!handle) {
        std::fprintf(stderr, "dlopen: %s\n", dlerror());
        return 2;
    }
    typedef void (*ChainRun)();
    typedef void (*DeepRun)(int);
    ChainRun chainRun = reinterpret_cast<ChainRun>(dlsym(handle, "chain_run"));
    DeepRun deepRun = reinterpret_cast<DeepRun>(dlsym(handle, "deep_run"));
    if (!chainRun || !deepRun) return 2;
    std::thread worker([&] {
        spinner.store(&QLThreadId::currentThreadId());
        if (depth > 0) {
            deepRun(depth);
        } else {
            chainRun();
        }
    });
    worker.detach();
    if (!waitFor([] { return spinner.load() != nullptr; })) return 3;
    // Let the thread reach the bottom of its chain.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    boost::shared_ptr<QLUniqueCallStackTenureArchiver> store(new QLUniqueCallStackTenureArchiver());
    {
        // Gone before the wait below, so that killing this program leaves
        // no sample file behind.
        QLVeskProcessThreadSampler sampler(*spinner.load());
        for (uint64_t tick = 1; tick <= 4; ++tick) {
            if (!sampler.signal(tick * 1000)) return 4;
            if (!waitFor([&] { return sampler.samplesTaken() == tick; })) return 5;
        }
        sampler.collect(store, 0);
    }

    std::ofstream out(report + ".part");
    out << "tid " << spinner.load()->nativeIdentifier() << "\n";
    for (const auto& sample : store->samples()) {
        std::vector<uint64_t> frames;
        sample->getFrames(frames);
        out << "sample";
        for (uint64_t frame : frames) out << " " << std::hex << frame << std::dec;
        out << "\n";
    }
    out << "ready\n";
    out.close();
    std::rename((report + ".part").c_str(), report.c_str());
    for (;;) pause();
}

int writeSession(const std::string& path) {
    boost::shared_ptr<QLSessionConfig> config(new QLSessionConfig(QLSessionConfig::TRIGGER_TIMER_USER));
    config->timerConfig->interval = 0.01;
    QLVeskProcessSessionRecorder recorder(config);
    if (!recorder.start()) return 2;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    recorder.stop();
    const boost::shared_ptr<QLSessionProfile> profile = recorder.collect();
    if (!profile) return 2;
    // Notes that compress poorly, so that the document never fits in the
    // page that holds the header.
    std::mt19937 random(std::random_device{}());
    for (int i = 0; i < 32768; ++i) profile->notes += "0123456789abcdef"[random() % 16];
    return encodeSessionToFile(profile, path) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "chain") return sampleThread(args[1], 0, args[2]);
    if (args.size() == 4 && args[0] == "deep") return sampleThread(args[1], std::atoi(args[2].c_str()), args[3]);
    if (args.size() == 2 && args[0] == "session") return writeSession(args[1]);
    std::fprintf(stderr, "usage: ql_vesk_sampled chain LIB REPORT | deep LIB DEPTH REPORT | session PATH\n");
    return 64;
}
