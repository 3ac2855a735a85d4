// Press-to-callback latency of the hotkey path (xdotool presses ctrl+F5, the
// daemon's X listener sees it, the event crosses the queue, the front end's
// listener calls the callback) beside a bare Xlib client that grabs the same
// key on the same server in the same run and blocks in XNextEvent. Both are
// timed from starting xdotool. Goal: the hotkey median within the daemon's
// 30 ms poll plus twice the bare median. Then the idle CPU of the daemon and
// of the client's listener over 10 s; goal: below 1% of a core each.
#include <benchmark/benchmark.h>

#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "Median.h"
#include "Commands.h"
#include "QLCoreUI/QLHotKeyManagerClient.h"
#include "XServer.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using Clock = std::chrono::steady_clock;

// Both sides use this count, so the two medians rest on equally many samples.
constexpr int PRESSES = 25;

// Returns as soon as the child is forked, so the caller can wait for the key event while xdotool
// is still running, and must pass the pid to reap() afterwards. If exec fails, _exit ends the
// child without running the benchmark's exit handlers or flushing its copied stdio buffers.
pid_t startXdotool() {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execlp("xdotool", "xdotool", "key", "ctrl+F5", (char*)nullptr);
        ::_exit(127);
    }
    return pid;
}

// Called only after the latency is taken, so xdotool's own exit is not timed, and before the next
// press, so presses never overlap.
void reap(pid_t pid) { ::waitpid(pid, nullptr, 0); }

// Clock ticks of user and system time of /proc/<path>/stat.
long cpuTicks(const std::string& path) {
    std::ifstream in("/proc/" + path + "/stat");
    std::string line;
    std::getline(in, line);
    // The command name sits in parentheses and may itself hold spaces or ')', so counting starts
    // after the last ')'. In "42 (a b) S 1", close + 2 lands on "S", which is field 3; hence i
    // starts at 3, and fields 14 and 15 are utime and stime.
    const size_t close = line.rfind(')');
    // A file that can't be read leaves the line empty and counts as 0 ticks.
    if (close == std::string::npos) return 0;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return utime + stime;
}

std::set<std::string> threadsOfThisProcess() {
    std::set<std::string> tids;
    // The pid is spelled out because /proc/self would mean the ls process.
    const std::string out = qltest::runCommand({"ls", "/proc/" + std::to_string(::getpid()) + "/task"}).out;
    std::istringstream lines(out);
    std::string tid;
    while (lines >> tid) tids.insert(tid);
    return tids;
}

void BM_HotKeyPressToCallback(benchmark::State& state) {
    // The new namespace holds for this thread and for what it starts later, so this must come
    // before the client is created.
    if (::geteuid() != 0 || ::unshare(CLONE_NEWIPC) != 0) {
        state.SkipWithError("needs root for a private IPC namespace");
        return;
    }
    if (qltest::findOnPath("xdotool").empty()) {
        state.SkipWithError("xdotool is not installed (package xdotool)");
        return;
    }
    XInitThreads();
    char root[] = "/tmp/qlbench-hotkeys-XXXXXX";
    if (!::mkdtemp(root)) return;
    // The daemon is laid out as bin/qlhotkeyd under the directory that QUELLORA_PATH names.
    qltest::runCommand({"mkdir", "-p", std::string(root) + "/bin"});
    qltest::runCommand({"cp", QLHOTKEYD_PATH, std::string(root) + "/bin/qlhotkeyd"});
    ::setenv("QUELLORA_PATH", root, 1);
    qltest::XServer x;
    if (!x.ok()) {
        state.SkipWithError(x.failure().c_str());
        return;
    }
    ::setenv("DISPLAY", x.display().c_str(), 1);

    for (auto _ : state) {
        std::vector<double> viaDaemon, bare;
        double daemonCpu = 0, listenerCpu = 0;
        {
            // Taken before the client exists, so that a thread it starts shows up as a new id.
            const std::set<std::string> before = threadsOfThisProcess();
            Quellora::QLHotKeyManagerClient client;
            std::mutex lock;
            std::condition_variable fired;
            int count = 0;
            {
                // The callback is in place before the key is grabbed, and the guard's scope ends
                // before addHotKey.
                boost::lock_guard<boost::recursive_mutex> guard(client.lock());
                client.callbacks()["bench"].emplace_back(&count,
                                                         [&](const Quellora::QLHotKeyManager&, const std::string&) {
                                                             std::lock_guard<std::mutex> g(lock);
                                                             ++count;
                                                             fired.notify_all();
                                                         });
            }
            // Leaves by break, not return, so the scratch directory is still removed at the end.
            if (!client.addHotKey("F5", false, true, false, false, "bench")) {
                state.SkipWithError("the hotkey client could not grab ctrl+F5");
                break;
            }
            for (int i = 0; i < PRESSES; ++i) {
                const auto start = Clock::now();
                const pid_t xdotool = startXdotool();
                std::unique_lock<std::mutex> g(lock);
                // count is never reset: press i = 3 waits for count to reach 4. A callback that
                // ran before this wait is not lost, as the condition is tested first.
                fired.wait(g, [&] { return count > i; });
                viaDaemon.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                g.unlock();
                reap(xdotool);
            }
            // Idle: nothing pressed for 10 s.
            std::string listener;
            for (const std::string& tid : threadsOfThisProcess())
                if (!before.count(tid)) listener = tid;
            // The daemon is measured as a whole process, the listener as a single thread under
            // self/task.
            const std::string daemon = std::to_string(client.daemonProcessId());
            const long daemonStart = cpuTicks(daemon);
            const long listenerStart = cpuTicks("self/task/" + listener);
            std::this_thread::sleep_for(std::chrono::seconds(10));
            // At 100 ticks a second this is 1000 ticks, so 5 ticks used give 0.5%.
            const double ticks = 10.0 * ::sysconf(_SC_CLK_TCK);
            daemonCpu = 100.0 * (cpuTicks(daemon) - daemonStart) / ticks;
            listenerCpu = 100.0 * (cpuTicks("self/task/" + listener) - listenerStart) / ticks;
            // X lets one client at a time grab a given key and modifier combination on a window,
            // so the daemon's grab must go before the bare client asks for it.
            client.removeAllHotKeys();
        }
        {
            Display* display = XOpenDisplay(nullptr);
            const Window rootWindow = DefaultRootWindow(display);
            XGrabKey(display, XKeysymToKeycode(display, XK_F5), ControlMask, rootWindow, False, GrabModeAsync,
                     GrabModeAsync);
            // Waits until the server has handled the grab; otherwise it could still sit in Xlib's
            // buffer when the first key is pressed.
            XSync(display, False);
            for (int i = 0; i < PRESSES; ++i) {
                const auto start = Clock::now();
                const pid_t xdotool = startXdotool();
                XEvent event;
                // Skips other events, such as the KeyRelease left from the previous press.
                do {
                    XNextEvent(display, &event);
                } while (event.type != KeyPress);
                bare.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                reap(xdotool);
            }
            XCloseDisplay(display);
        }
        const double daemonMedian = median(viaDaemon), bareMedian = median(bare);
        // A bare median of 4 ms gives a goal of 38 ms.
        const double goal = 30.0 + 2.0 * bareMedian;
        state.counters["hotkey_median_ms"] = daemonMedian;
        state.counters["bare_median_ms"] = bareMedian;
        state.counters["goal_ms"] = goal;
        state.counters["daemon_idle_cpu_pct"] = daemonCpu;
        state.counters["listener_idle_cpu_pct"] = listenerCpu;
        std::printf("hotkey median %.2f ms, bare Xlib median %.2f ms, ratio %.2f, goal %.2f ms: %s\n", daemonMedian,
                    bareMedian, bareMedian > 0 ? daemonMedian / bareMedian : 0.0, goal,
                    daemonMedian <= goal ? "met" : "MISSED");
        std::printf("idle CPU over 10 s: daemon %.2f%%, client listener %.2f%% of a core (goal below 1%%): %s\n",
                    daemonCpu, listenerCpu, daemonCpu < 1.0 && listenerCpu < 1.0 ? "met" : "MISSED");
    }
    qltest::runCommand({"rm", "-rf", root});
}
// One iteration already holds all presses of both sides and the idle wait, so the results are in
// the counters, not in the iteration time.
BENCHMARK(BM_HotKeyPressToCallback)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
