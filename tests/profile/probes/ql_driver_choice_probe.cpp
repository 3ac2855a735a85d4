// Test probe: the process-wide driver discovery and the kernel drivers'
// process-wide objects, one fresh process per case (the list, the default
// and the environment switches are fixed per process). Runs its commands in
// order and prints one line each:
//   list             list ID...              availableDrivers
//   default          default ID              defaultDriverId
//   set ID           set ID R default ID     setDefaultDriverId ("-" is "")
//   env              env errors=... warnings=...   the default's environment check
//   texts            text ID: ...            the default's texts of those ids
//   lifecycle        lifecycle L I S D U     load, init, setup, shutdown, unload
//   config TRIGGER   config R stuck E T errors=...  oprofile's setConfig (number)
//   oprofile         oprofile dir=D cpu=C events=N timer=T   oprofile's state
//   qlprofile        qlprofile R events=N    the own driver's init and events
//   auto RELEASE     auto ID...              the automatic order for a release
//   load DIR TYPE    load R events=N         an oprofile driver's _loadEvents
//   kindenv KIND     env errors=... warnings=...   that kind's object's check
//                                            (qlprofile or oprofile), no discovery
//   mark NAME        (nothing)               an access("/ql-mark/NAME") for strace
//   identity         identity UID now EUID   another thread's switch to nobody
//   threads N        threads [ID...]...      N threads making their first
//                                            availableDrivers call at once
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QLCore/QLEffectiveUser.h"
#include "QLCore/QLException.h"
#include "QLProfile/QLProfileDriver.h"
#include "QLProfile/QLProfileDriverLinuxOprofile.h"
#include "QLProfile/QLProfileDriverLinuxQLProfile.h"
#include "QLProfile/QLSessionConfig.h"

using namespace Quellora;

namespace {

// Sorted, comma-separated.
std::string joined(const QLErrorManager::IdSet& ids) {
    const std::set<std::string> sorted(ids.begin(), ids.end());
    std::string text;
    for (const std::string& id : sorted) text += (text.empty() ? "" : ",") + id;
    return text;
}

void printTexts(const QLProfileDriver& driver, const QLErrorManager& manager) {
    for (const std::string& id : manager.errorIds()) {
        std::ostringstream os;
        driver.getErrorMessage(os, id);
        std::cout << "text " << id << ": " << os.str() << std::endl;
    }
    for (const std::string& id : manager.warningIds()) {
        std::ostringstream os;
        driver.getWarningMessage(os, id);
        std::cout << "text " << id << ": " << os.str() << std::endl;
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int at = 1; at < argc; ++at) {
        const std::string command = argv[at];
        const std::string argument = at + 1 < argc ? argv[at + 1] : "";
        if (command == "list") {
            std::cout << "list";
            for (const auto& driver : QLProfileDriver::availableDrivers()) std::cout << " " << driver->identifier();
            std::cout << std::endl;
        } else if (command == "threads") {
            ++at;
            const int count = std::stoi(argument);
            std::vector<std::string> seen(static_cast<std::size_t>(count));
            std::mutex lock;
            std::condition_variable changed;
            int waiting = 0;
            bool go = false;
            std::vector<std::thread> threads;
            for (int i = 0; i < count; ++i)
                threads.emplace_back([&, i] {
                    {
                        std::unique_lock<std::mutex> held(lock);
                        ++waiting;
                        changed.notify_all();
                        changed.wait(held, [&] { return go; });
                    }
                    std::string& list = seen[static_cast<std::size_t>(i)];
                    for (const auto& driver : QLProfileDriver::availableDrivers())
                        list += (list.empty() ? "" : " ") + driver->identifier();
                });
            {
                std::unique_lock<std::mutex> held(lock);
                changed.wait(held, [&] { return waiting == count; });
                go = true;
                changed.notify_all();
            }
            for (std::thread& thread : threads) thread.join();
            std::cout << "threads";
            for (const std::string& list : seen) std::cout << " [" << list << "]";
            std::cout << std::endl;
        } else if (command == "default") {
            std::cout << "default " << QLProfileDriver::defaultDriverId() << std::endl;
        } else if (command == "set") {
            ++at;
            const std::string id = argument == "-" ? "" : argument;
            const bool result = QLProfileDriver::setDefaultDriverId(id);
            std::cout << "set " << argument << " " << result << " default " << QLProfileDriver::defaultDriverId()
                      << std::endl;
        } else if (command == "mark") {
            ++at;
            ::access(("/ql-mark/" + argument).c_str(), F_OK);
        } else if (command == "kindenv") {
            ++at;
            QLErrorManager manager;
            if (argument == "qlprofile")
                QLProfileDriverLinuxQLProfile::defaultDriver()->getEnvironmentErrors(manager, false);
            else
                QLProfileDriverLinuxOprofile::defaultDriver()->getEnvironmentErrors(manager, false);
            std::cout << "env errors=" << joined(manager.errorIds()) << " warnings=" << joined(manager.warningIds())
                      << std::endl;
        } else if (command == "env" || command == "texts") {
            QLErrorManager manager;
            const boost::shared_ptr<QLProfileDriver>& driver = QLProfileDriver::defaultDriver();
            driver->getEnvironmentErrors(manager, false);
            if (command == "texts")
                printTexts(*driver, manager);
            else
                std::cout << "env errors=" << joined(manager.errorIds()) << " warnings=" << joined(manager.warningIds())
                          << std::endl;
        } else if (command == "lifecycle") {
            const boost::shared_ptr<QLProfileDriver>& driver = QLProfileDriver::defaultDriver();
            std::cout << "lifecycle " << driver->load({}) << " " << driver->init() << " " << driver->setup() << " "
                      << driver->shutdown() << " " << driver->unload() << std::endl;
        } else if (command == "config") {
            ++at;
            const boost::shared_ptr<QLProfileDriverLinuxOprofile>& driver =
                QLProfileDriverLinuxOprofile::defaultDriver();
            boost::shared_ptr<QLSessionConfig> config(
                new QLSessionConfig(static_cast<QLSessionConfig::Trigger>(std::stoi(argument))));
            const bool result = driver->setConfig(config);
            QLErrorManager manager;
            driver->getConfigErrors(manager, false);
            std::cout << "config " << result << " stuck " << driver->stuckInEventMode() << " "
                      << driver->stuckInTimerMode() << " errors=" << joined(manager.errorIds()) << std::endl;
            printTexts(*driver, manager);
        } else if (command == "oprofile") {
            const boost::shared_ptr<QLProfileDriverLinuxOprofile>& driver =
                QLProfileDriverLinuxOprofile::defaultDriver();
            std::cout << "oprofile dir=" << driver->eventDirectory() << " cpu=" << driver->cpuType()
                      << " events=" << (driver->nativeEventList() ? driver->nativeEventList()->events().size() : 0)
                      << " timer=" << driver->isTimerMode() << std::endl;
        } else if (command == "qlprofile") {
            const boost::shared_ptr<QLProfileDriverLinuxQLProfile>& driver =
                QLProfileDriverLinuxQLProfile::defaultDriver();
            try {
                const bool result = driver->init();
                std::cout << "qlprofile " << result << " events=" << driver->events().size() << std::endl;
            } catch (const QLException& e) {
                std::cout << "qlprofile threw " << e.message << std::endl;
            }
        } else if (command == "load") {
            const std::string type = at + 2 < argc ? argv[at + 2] : "";
            at += 2;
            QLProfileDriverLinuxOprofile driver(QLProfileDriver::QL_PROFILE_DRIVER_ID_LINUX_OPROFILE, "/nonexistent");
            const bool result = driver._loadEvents(argument, type);
            std::cout << "load " << result << " events=" << driver.nativeEventList()->events().size() << std::endl;
        } else if (command == "auto") {
            ++at;
            std::cout << "auto";
            for (const std::string& id : QLProfileDriver::_automaticCandidates(argument)) std::cout << " " << id;
            std::cout << std::endl;
        } else if (command == "identity") {
            // Another thread must get the identity lock at once: nothing of
            // an earlier switch may still hold it. A lock left held would
            // block it: give up after a generous bound instead of hanging.
            std::mutex lock;
            std::condition_variable done;
            bool finished = false;
            uint32_t uid = 0;
            std::thread other([&] {
                uint32_t seen;
                {
                    QLEffectiveUser nobody(65534, 65534);
                    seen = ::geteuid();
                }
                std::lock_guard<std::mutex> guard(lock);
                uid = seen;
                finished = true;
                done.notify_one();
            });
            std::unique_lock<std::mutex> guard(lock);
            if (!done.wait_for(guard, std::chrono::seconds(20), [&] { return finished; })) {
                std::cout << "identity blocked" << std::endl;
                std::_Exit(3);
            }
            guard.unlock();
            other.join();
            std::cout << "identity " << uid << " now " << ::geteuid() << std::endl;
        } else {
            std::cerr << "unknown command " << command << std::endl;
            return 2;
        }
    }
    return 0;
}
