// Ours and a peer tool run as whole processes on the same job, the way a
// user meets them: each iteration runs both in turns (each going first every
// other iteration) on the one processor the iteration starts on, their
// standard output sent to /dev/null and their standard input taken from a
// file where the job reads one. The peer's time over ours (above 1: we are
// faster) is printed first, as a line of its own, then kept as counters
// beside each side's median wall clock, processor time, page faults and peak
// resident set.
#pragma once

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "Commands.h"
#include "Median.h"
#include "PinnedToCurrentProcessor.h"

struct WholeProcessSide {
    WholeProcessSide(std::vector<std::string> args, std::string in = std::string())
        : argv(std::move(args)), input(std::move(in)) {}
    std::vector<std::string> argv;
    std::string input;  // a file for standard input, or empty for /dev/null
};

inline void RunWholeProcessPair(benchmark::State& state, const std::string& job, const WholeProcessSide& ours,
                                const std::string& peerName, const WholeProcessSide& peer) {
    struct Figures {
        std::vector<double> wall, cpu, faults, rss;
    } figures[2];
    bool peerFirst = false;
    for (auto _ : state) {
        const qltest::PinnedToCurrentProcessor pinned;
        for (int turn = 0; turn < 2; ++turn) {
            const bool peerTurn = (turn == 0) == peerFirst;
            const WholeProcessSide& side = peerTurn ? peer : ours;
            const std::string input = side.input;
            const auto start = std::chrono::steady_clock::now();
            const qltest::CommandResult result = qltest::runCommand(side.argv, {}, [input] {
                const int null = ::open("/dev/null", O_RDWR);
                const int in = input.empty() ? null : ::open(input.c_str(), O_RDONLY);
                return null >= 0 && in >= 0 && ::dup2(in, STDIN_FILENO) == STDIN_FILENO &&
                       ::dup2(null, STDOUT_FILENO) == STDOUT_FILENO;
            });
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (result.status != 0) {
                const std::string what = (peerTurn ? peerName : side.argv[0]) + " failed: " + result.err;
                state.SkipWithError(what.c_str());
                return;
            }
            Figures& f = figures[peerTurn ? 1 : 0];
            f.wall.push_back(seconds);
            f.cpu.push_back(result.cpuSeconds);
            f.faults.push_back(double(result.pageFaults));
            f.rss.push_back(double(result.maxRssKb) / 1024);
            if (!peerTurn) state.SetIterationTime(seconds);
        }
        peerFirst = !peerFirst;
    }
    const double ratio = median(figures[1].wall) / median(figures[0].wall);
    std::printf(
        "%s: %s over ours %.2fx as whole processes (ours %.1f ms, %s %.1f ms; peak RSS %.1f against %.1f MiB)\n",
        job.c_str(), peerName.c_str(), ratio, 1e3 * median(figures[0].wall), peerName.c_str(),
        1e3 * median(figures[1].wall), median(figures[0].rss), median(figures[1].rss));
    std::fflush(stdout);
    state.counters[peerName + "_over_ours"] = ratio;
    state.counters["ours_ms"] = 1e3 * median(figures[0].wall);
    state.counters[peerName + "_ms"] = 1e3 * median(figures[1].wall);
    state.counters["ours_cpu_ms"] = 1e3 * median(figures[0].cpu);
    state.counters[peerName + "_cpu_ms"] = 1e3 * median(figures[1].cpu);
    state.counters["ours_faults"] = median(figures[0].faults);
    state.counters[peerName + "_faults"] = median(figures[1].faults);
    state.counters["ours_rss_mib"] = median(figures[0].rss);
    state.counters[peerName + "_rss_mib"] = median(figures[1].rss);
}
