// The windowed driver buffer draining the stand-in driver's FIFO while a
// writer thread fills it with 4 KiB records as fast as it can, for ten
// seconds, beside dd copying the same stream from the same FIFO to a file
// with the same block size. Both run in one program run, one after the
// other, and write to tmpfs: the buffer keeps its windows bounded with the
// wrap action, and what dd wrote is punched out of its file as it goes, so
// neither fills the memory. Prints
// each side's MB/s, their ratio, the buffer's windows a second and the time
// the writer spent blocked on a full pipe.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <linux/falloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include <boost/make_shared.hpp>

#include "../tests/profile/DriverWordStream.h"
#include "../tests/profile/StandInDriver.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLProfile/QLDriverBufferWindow.h"
#include "QLProfile/QLSessionConfig.h"

using namespace Quellora;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int PipeBytes = 1 << 20;
constexpr unsigned WordSize = 8;
constexpr double Seconds = 10.0;
constexpr size_t RecordBytes = 4096;

std::string gBase;
std::string gRoot;

struct Feed {
    uint64_t bytes = 0;
    double blockedSeconds = 0;
};

// One 4 KiB record stream of the stand-in: a processor switch, a time stamp
// and samples.
std::string record() {
    standin::WordStream words(WordSize);
    words.cpu(1).timeStamp(102, 12345);
    while (words.bytes().size() + 2 * WordSize <= RecordBytes) words.sample(0x401000, 1);
    words.word(0x401000);
    return words.bytes().substr(0, RecordBytes);
}

// Writes records to the FIFO for the benchmark's time without blocking in
// the write: a full pipe is waited for in poll, and that wait is the time
// blocked. `done` is set before the last record, so that a reader that sees
// it knows how many bytes are still to come.
void writeRecords(int fd, Feed& feed, std::atomic<bool>& done, std::atomic<uint64_t>& total) {
    const std::string data = record();
    const auto end = Clock::now() + std::chrono::duration<double>(Seconds);
    bool last = false;
    while (true) {
        if (!last && Clock::now() >= end) {
            last = true;
            total = feed.bytes + data.size();
            done = true;
        }
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n == static_cast<ssize_t>(data.size())) {
            feed.bytes += data.size();
            if (last) return;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            std::perror("write");
            std::abort();
        }
        const auto before = Clock::now();
        struct pollfd wait = {fd, POLLOUT, 0};
        ::poll(&wait, 1, -1);
        feed.blockedSeconds += std::chrono::duration<double>(Clock::now() - before).count();
    }
}

int openDriverSide() {
    const int fd = ::open((gRoot + "/buffer").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && ::fcntl(fd, F_SETPIPE_SZ, PipeBytes) < PipeBytes) {
        std::perror("F_SETPIPE_SZ");
        std::abort();
    }
    return fd;
}

double gBufferMBps = 0;
double gDdMBps = 0;

void BM_WindowedBufferDrainsTheFifo(benchmark::State& state) {
    boost::shared_ptr<QLSessionConfig> config = boost::make_shared<QLSessionConfig>();
    config->adaptiveEnable = false;
    config->sampleLimitEnable = true;
    config->sampleLimitAction = QLSessionConfig::SAMPLE_LIMIT_ACTION_WRAP;
    config->sampleLimit = 4000000;  // about 64 MiB of windows held
    for (auto _ : state) {
        QLDriverBufferWindow buffer(boost::make_shared<QLDriverFilesystem>(gRoot));
        if (!buffer.open(config)) {
            state.SkipWithError("the buffer does not open");
            return;
        }
        const int driver = openDriverSide();
        Feed feed;
        std::atomic<bool> done(false);
        std::atomic<uint64_t> total(0);
        uint64_t read = 0;
        uint64_t windows = 0;
        const auto start = Clock::now();
        std::thread writer([&] { writeRecords(driver, feed, done, total); });
        while (!(done && read >= total)) {
            const int n = buffer.read();
            read += static_cast<uint64_t>(n);
            if (n > 0) ++windows;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        writer.join();
        ::close(driver);
        state.SetIterationTime(seconds);
        gBufferMBps = read / seconds / 1e6;
        state.counters["MB/s"] = gBufferMBps;
        state.counters["windows/s"] = windows / seconds;
        state.counters["writer_blocked_s"] = feed.blockedSeconds;
        state.counters["capacity_bytes"] = static_cast<double>(buffer.capacity);
        state.counters["corrupt"] = buffer.corrupted;
        buffer.close();
    }
}
BENCHMARK(BM_WindowedBufferDrainsTheFifo)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_DdDrainsTheFifo(benchmark::State& state) {
    const std::string out = gBase + "/dd.out";
    const std::string bs = "bs=" + std::to_string(PipeBytes);
    for (auto _ : state) {
        // dd reads the FIFO; the benchmark holds it open for reading and
        // writing too (reading nothing), so the writer's open never waits,
        // the writer never meets a pipe without a reader while dd starts,
        // and dd never sees an end: it is stopped once everything written
        // has reached its file.
        const int hold = ::open((gRoot + "/buffer").c_str(), O_RDWR | O_CLOEXEC);
        const pid_t dd = ::fork();
        if (dd == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execlp("dd", "dd", ("if=" + gRoot + "/buffer").c_str(), ("of=" + out).c_str(), bs.c_str(), "status=none",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const int driver = openDriverSide();
        Feed feed;
        std::atomic<bool> done(false);
        std::atomic<uint64_t> total(0);
        const auto start = Clock::now();
        std::thread writer([&] { writeRecords(driver, feed, done, total); });
        // What dd has written is punched out of its file as it grows: the
        // size stays (it tells how far dd is), the memory is given back.
        auto written = [&]() -> uint64_t {
            struct stat info;
            return ::stat(out.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
        };
        const int cut = ::open(out.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        for (uint64_t size = written(); !(done && size >= total); size = written()) {
            ::fallocate(cut, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        writer.join();
        ::kill(dd, SIGTERM);
        ::waitpid(dd, nullptr, 0);
        ::close(cut);
        ::close(driver);
        ::close(hold);
        ::unlink(out.c_str());
        state.SetIterationTime(seconds);
        gDdMBps = feed.bytes / seconds / 1e6;
        state.counters["MB/s"] = gDdMBps;
        state.counters["writer_blocked_s"] = feed.blockedSeconds;
    }
}
BENCHMARK(BM_DdDrainsTheFifo)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    _QLLogDebug = _QLPrintDebug = false;
    char pattern[] = "/dev/shm/ql-bench-window.XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    gBase = pattern;
    gRoot = gBase + "/driver";
    if (!standin::makeControlDirectory(gRoot, standin::Layout::Oprofile) ||
        !standin::writeText(gRoot + "/pointer_size", std::to_string(WordSize) + "\n") ||
        !standin::writeText(gRoot + "/buffer_size", std::to_string(PipeBytes / WordSize) + "\n") ||
        !SetTempDirectory(gBase)) {
        std::cerr << "cannot make the stand-in driver in " << gBase << std::endl;
        return 1;
    }
    ::signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gDdMBps > 0 && gBufferMBps > 0)
        std::cout << "windowed buffer / dd throughput: " << gBufferMBps / gDdMBps << " (goal: at least 0.8)"
                  << std::endl;
    std::system(("rm -rf " + gBase).c_str());
    return 0;
}
