// Test probe: works the notify driver's class-wide operations in a fresh
// process (the driver list is built once per process), so that a test can
// give each case its own environment, install root and mount namespace.
//   usage: ql_notify_probe [--root ROOT] [--probe PROGRAM] [--distribution NAME]
//                          [--memory BYTES] COMMAND...
// --root puts a driver over the control directory ROOT in place as the shared
// instance, with PROGRAM as its module probe (default /sbin/modprobe) and the
// distribution and memory size given (default this machine's). Commands, in
// order, and their output lines:
//   flags              flags NOTIFY_DEBUG DRIVER_DEBUG   the load-time switches
//   available          available N
//   load[=A,B...]      load N              load with the arguments A, B, ...
//   unload             unload N
//   init               init N SIZE WATERSHED POINTER_SIZE
//   list               list COUNT ID...    availableDrivers
//   default            default ID          defaultDriverId
//   choose=ID          choose N            setDefaultDriverId
//   loaded             loaded N            isLoaded of the shared instance
//   threads            threads COUNT ID    eight threads call availableDrivers
//                                          and setDefaultDriverId("") at once
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../StandInDriver.h"
#include "QLProfile/QLNotify.h"

using namespace Quellora;

namespace {

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) parts.push_back(part);
    return parts;
}

}  // namespace

int main(int argc, char** argv) {
    std::string root, probe = "/sbin/modprobe", distribution, memory;
    int at = 1;
    for (; at + 1 < argc && std::string(argv[at]).rfind("--", 0) == 0; at += 2) {
        const std::string option = argv[at];
        if (option == "--root") root = argv[at + 1];
        if (option == "--probe") probe = argv[at + 1];
        if (option == "--distribution") distribution = argv[at + 1];
        if (option == "--memory") memory = argv[at + 1];
    }
    if (!root.empty()) {
        boost::shared_ptr<standin::NotifyDriver> driver(new standin::NotifyDriver(root, probe));
        if (!distribution.empty()) driver->software.reset(new standin::NamedSoftwareInfo(distribution));
        if (!memory.empty()) driver->machine.reset(new standin::SizedMachineInfo(std::stoull(memory)));
        QLNotifyDriverLinux::defaultDriver() = driver;
    }
    const boost::shared_ptr<QLNotifyDriverLinux>& driver = QLNotifyDriverLinux::defaultDriver();
    for (; at < argc; ++at) {
        const std::string command = argv[at];
        const size_t equals = command.find('=');
        const std::string verb = command.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : command.substr(equals + 1);
        if (verb == "flags") {
            std::cout << "flags " << QLNotify::notifyDebug_ << " " << QLNotifyDriver::debug_ << std::endl;
        } else if (verb == "available") {
            std::cout << "available " << driver->isAvailable() << std::endl;
        } else if (verb == "load") {
            std::cout << "load " << driver->load(split(value)) << std::endl;
        } else if (verb == "unload") {
            std::cout << "unload " << driver->unload() << std::endl;
        } else if (verb == "init") {
            const bool ok = driver->init();
            unsigned long size = 0, watershed = 0;
            driver->getBufferConfig(size, watershed);
            std::cout << "init " << ok << " " << size << " " << watershed << " " << driver->pointerSize() << std::endl;
        } else if (verb == "list") {
            const QLNotifyDriver::DriverList& list = QLNotifyDriver::availableDrivers();
            std::cout << "list " << list.size();
            for (const auto& d : list) std::cout << " " << d->identifier();
            std::cout << std::endl;
        } else if (verb == "default") {
            std::cout << "default " << QLNotifyDriver::defaultDriverId() << std::endl;
        } else if (verb == "choose") {
            std::cout << "choose " << QLNotifyDriver::setDefaultDriverId(value) << std::endl;
        } else if (verb == "loaded") {
            std::cout << "loaded " << driver->isLoaded() << std::endl;
        } else if (verb == "threads") {
            std::vector<std::thread> threads;
            std::vector<const QLNotifyDriver::DriverList*> seen(8, nullptr);
            for (size_t i = 0; i < seen.size(); ++i)
                threads.emplace_back([&seen, i] {
                    seen[i] = &QLNotifyDriver::availableDrivers();
                    QLNotifyDriver::setDefaultDriverId(i % 2 ? "" : QLNotifyDriver::QL_NOTIFY_DRIVER_ID_QLNOTIFY);
                });
            for (std::thread& t : threads) t.join();
            bool same = true;
            for (const auto* list : seen) same = same && list == seen[0];
            const QLNotifyDriver::DriverList& list = QLNotifyDriver::availableDrivers();
            std::cout << "threads " << (same ? list.size() : 0);
            for (const auto& d : list) std::cout << " " << d->identifier();
            std::cout << std::endl;
        } else {
            std::cerr << "unknown command " << command << std::endl;
            return 2;
        }
    }
    return 0;
}
