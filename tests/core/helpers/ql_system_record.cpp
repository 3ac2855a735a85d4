// Test helper: exercises the machine record, its registry and the machine
// description in a fresh process, where nothing was built yet.
//   usage: ql_system_record first-lookup | duplicate-current | name-during-switch |
//          concurrent-first-calls
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/unordered_set.hpp>

#include "QLCore/QLEffectiveUser.h"
#include "QLCore/QLException.h"
#include "QLCore/QLMachineInfoLinux.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLSystem.h"

using namespace Quellora;

namespace {

const char* yesNo(bool value) { return value ? "yes" : "no"; }

void printIdsFromStatus() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 4, "Uid:") == 0 || line.compare(0, 4, "Gid:") == 0) std::cout << line << "\n";
}

// The local record made through a lookup by id, then the registry emptied.
int firstLookup() {
    const QLSystemId& here = QLSystemId::currentSystemId();
    const boost::shared_ptr<QLSystem> found = QLSystem::systemWithId(here);
    std::cout << "found " << yesNo(found.get() != nullptr) << "\n";
    std::cout << "is current " << yesNo(found == QLSystem::currentSystem()) << "\n";
    boost::unordered_set<QLSystemId> ids;
    QLSystem::getSystemIds(ids);
    std::cout << "ids " << ids.size() << " with current " << yesNo(ids.count(here) == 1) << "\n";
    QLSystem::flushRegisteredSystemes();
    QLSystem::getSystemIds(ids);
    std::cout << "after flush ids " << ids.size() << "\n";
    std::cout << "after flush lookup is current " << yesNo(QLSystem::systemWithId(here) == QLSystem::currentSystem())
              << "\n";
    return 0;
}

// A record of this machine and boot registered before the local record is
// built, as when one was read back from an archive.
int duplicateCurrent() {
    const boost::shared_ptr<QLSystem> earlier(
        new QLSystem(QLSystemId::currentSystemId(), LocalMachineOperatingSystem(), LocalMachineArchitecture()));
    QLSystem::registerSystem(earlier);
    boost::shared_ptr<QLSystem> built;
    try {
        built = QLSystem::currentSystem();
        std::cout << "first call: no error\n";
    } catch (const QLException& e) {
        std::cout << "first call: " << e.message << "\n";
    }
    built = QLSystem::currentSystem();
    std::cout << "second call: " << yesNo(built && built != earlier) << "\n";
    std::cout << "lookup answers earlier " << yesNo(QLSystem::systemWithId(QLSystemId::currentSystemId()) == earlier)
              << "\n";
    boost::unordered_set<QLSystemId> ids;
    QLSystem::getSystemIds(ids);
    std::cout << "ids " << ids.size() << "\n";
    return 0;
}

// Eight threads ask for the local record at once in a fresh process.
int concurrentFirstCalls() {
    std::vector<boost::shared_ptr<QLSystem>> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = QLSystem::currentSystem(); });
    for (std::thread& thread : threads) thread.join();
    bool same = seen[0] != nullptr;
    for (const auto& system : seen) same = same && system == seen[0];
    boost::unordered_set<QLSystemId> ids;
    QLSystem::getSystemIds(ids);
    std::cout << "same " << yesNo(same) << " complete "
              << yesNo(seen[0] && seen[0]->softwareInfo() && seen[0]->hardwareInfo()) << " ids " << ids.size() << "\n";
    return 0;
}

// Builds the machine name while another thread has switched the effective
// user away from root: the identification waits for that scope to end.
int nameDuringSwitch() {
    std::mutex mutex;
    std::condition_variable changed;
    bool switched = false;
    std::thread other([&] {
        QLEffectiveUser nobody(65534, 0);
        {
            std::lock_guard<std::mutex> lock(mutex);
            switched = true;
        }
        changed.notify_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return switched; });
    }
    const QLMachineInfoLinux machine;
    other.join();
    std::cout << "name [" << machine.name() << "]\n";
    printIdsFromStatus();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "first-lookup") return firstLookup();
    if (mode == "duplicate-current") return duplicateCurrent();
    if (mode == "name-during-switch") return nameDuringSwitch();
    if (mode == "concurrent-first-calls") return concurrentFirstCalls();
    std::fprintf(stderr,
                 "usage: %s first-lookup | duplicate-current | name-during-switch | "
                 "concurrent-first-calls\n",
                 argv[0]);
    return 2;
}
