// Runs the process list and the process icons in a fresh process, so that a
// test can give it namespaces and fixture directories of its own (the icon
// tables are built once per program). Prints "key value" lines.
//
//   ql_process_probe list            the process list's notifications; meant
//                                    to run alone in a PID namespace
//   ql_process_probe icon PID        registers PID and prints its icon
//   ql_process_probe icon-self NAME  the same for itself, run with argv[0]
//                                    NAME (it executes itself again for that)
//   ql_process_probe tables          the icon tables, built twice
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "QLCore/QLProcessId.h"
#include "QLProfile/QLProcessLinux.h"
#include "QLProfile/QLProcessList.h"

using namespace Quellora;

namespace {

typedef std::chrono::steady_clock Clock;

// A child that waits to be killed.
pid_t startChild() {
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (;;) ::pause();
    }
    if (pid < 0) throw std::runtime_error("fork failed");
    return pid;
}

void endChild(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status;
    ::waitpid(pid, &status, 0);
}

bool waitFor(const std::function<bool()>& condition, double seconds) {
    const Clock::time_point end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (!condition()) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool holds(const QLProcessList& list, pid_t pid) {
    QLProcessList::ProcessIdSet ids;
    list.getProcessIds(ids);
    for (const QLProcessId& id : ids)
        if (id.nativeIdentifier() == pid) return true;
    return false;
}

int runList() {
    std::atomic<int> notes(0);
    std::atomic<bool> sawOwnIds(false);
    {
        QLProcessList list;
        std::cout << "initial-interval " << list.autoUpdateInterval() << "\n";
        list.updateDelegate.addObserver([&](const QLProcessList& changed) {
            // The observer sees the new set (the list's lock is recursive).
            sawOwnIds = holds(changed, ::getpid());
            ++notes;
        });
        const pid_t first = startChild();
        bool changed = list.update();
        QLProcessList::ProcessIdSet ids;
        list.getProcessIds(ids);
        std::cout << "first " << changed << " " << notes << " " << sawOwnIds << " " << ids.size() << "\n";
        changed = list.update();
        std::cout << "second " << changed << " " << notes << "\n";

        // One process ends and another starts: the count stays.
        endChild(first);
        const pid_t second = startChild();
        changed = list.update();
        QLProcessList::ProcessIdSet after;
        list.getProcessIds(after);
        std::cout << "swap " << changed << " " << notes << " " << ids.size() << " " << after.size() << " "
                  << holds(list, first) << holds(list, second) << "\n";

        // An observer that throws does not stop the others.
        list.updateDelegate.addObserver([](const QLProcessList&) { throw std::runtime_error("observer fails"); });
        list.updateDelegate.addObserver([&](const QLProcessList&) { ++notes; });
        const pid_t third = startChild();
        changed = list.update();
        std::cout << "throwing " << changed << " " << notes << "\n";
        endChild(third);
        list.update();

        // On its own: a reaped child's end is noticed on the timer's thread.
        list.setAutoUpdateInterval(0.2);
        std::cout << "interval " << list.autoUpdateInterval() << "\n";
        const Clock::time_point ended = Clock::now();
        endChild(second);
        const bool noticed = waitFor([&] { return !holds(list, second); }, 5.0);
        std::cout << "auto-ms "
                  << (noticed ? std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - ended).count()
                              : -1)
                  << "\n";

        // Stopped: no update of its own any more.
        list.setAutoUpdateInterval(0);
        std::cout << "stopped-interval " << list.autoUpdateInterval() << "\n";
        const int before = notes;
        const pid_t fourth = startChild();
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        std::cout << "stopped " << (notes - before) << " " << holds(list, fourth) << "\n";
        endChild(fourth);
    }

    // Destroyed while its timer runs, with observers slow enough to be
    // inside an update at that moment; none is called afterwards.
    std::atomic<int> late(0);
    std::atomic<bool> gone(false);
    std::atomic<int> afterDestruction(0);
    std::atomic<bool> stopChurn(false);
    std::thread churn([&] {
        while (!stopChurn) {
            endChild(startChild());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    for (int round = 0; round < 5; ++round) {
        std::unique_ptr<QLProcessList> list(new QLProcessList);
        list->updateDelegate.addObserver([&](const QLProcessList&) {
            if (gone) ++afterDestruction;
            ++late;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        });
        list->setAutoUpdateInterval(0.01);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        list.reset();
        gone = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gone = false;
    }
    stopChurn = true;
    churn.join();
    std::cout << "destroyed " << (late > 0) << " " << afterDestruction << "\n";
    return 0;
}

std::string hex(const QLData& data) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint64_t i = 0; i < data.size(); ++i) {
        text += digits[data.bytes()[i] >> 4];
        text += digits[data.bytes()[i] & 15];
    }
    return text;
}

int runIcon(int pid) {
    const QLProcessId& id = QLProcessLinux::updateProcessList(pid, false);
    const boost::shared_ptr<QLProcess> process = QLProcess::processWithId(id, false, false);
    std::cout << "registered " << (id.isValid() && process) << "\n";
    if (!process) return 1;
    std::cout << "name " << process->name() << "\n";
    std::cout << "icons " << process->iconImageData().size() << "\n";
    for (const boost::shared_ptr<QLData>& icon : process->iconImageData())
        std::cout << "icon " << icon->size() << " " << hex(*icon) << "\n";
    return 0;
}

int runTables() {
    // Twice: a second run, as after a failed first one, replaces the tables
    // and repeats no entry.
    QLProcessLinux::_init();
    QLProcessLinux::_init();
    for (const auto& entry : QLProcessLinux::exeToPixMap_)
        std::cout << "exe " << entry.first << " " << entry.second << "\n";
    for (const std::string& path : QLProcessLinux::iconSearchPaths_) std::cout << "large " << path << "\n";
    for (const std::string& path : QLProcessLinux::icon16SearchPaths_) std::cout << "small " << path << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "list") return runList();
        if (mode == "tables") return runTables();
        if (mode == "icon" && argc == 3) return runIcon(std::atoi(argv[2]));
        if (mode == "icon-self" && argc == 3) {
            if (std::strcmp(argv[0], argv[2]) != 0) {
                char* const again[] = {argv[2], argv[1], argv[2], nullptr};
                ::execv("/proc/self/exe", again);
                std::perror("execv");
                return 2;
            }
            return runIcon(::getpid());
        }
    } catch (const std::exception& e) {
        std::cerr << "failed: " << e.what() << "\n";
        return 3;
    }
    std::cerr << "usage: ql_process_probe list | icon PID | icon-self NAME | tables\n";
    return 2;
}
