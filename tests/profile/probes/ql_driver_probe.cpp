// Test probe: works one kernel-driver operation over a stand-in control
// directory in a fresh process, so that a test can run it under strace, in a
// mount namespace, or as real user nobody through ql_exec_as_nobody.
//   usage: ql_driver_probe [--as-real-user] [--oprofile] COMMAND ROOT [NAME]
// --as-real-user acts as the real user the process started as and leaves it
// to the driver to switch to root; --oprofile makes the driver object of the
// oprofile kind (script and module "oprofile"). Commands and their output lines:
//   open ROOT NAME     open N FD      openFileDescriptor (then closed)
//   available ROOT     available N    isAvailable of the own driver kind
//   load ROOT          load N         load with no arguments
//   unload ROOT        unload N
//   setup ROOT         setup N / shutdown N   init, OS-timer set-up, shut-down
//   counter ROOT       configure      counter 0 built, then (after that line)
//                                     programmed with 100000 and event 0x3c
// The first line is always "ids RUID EUID".
#include <unistd.h>

#include <iostream>
#include <memory>
#include <string>

#include "../StandInDriver.h"
#include "QLCore/QLEffectiveUser.h"
#include "QLProfile/QLDriverFilesystem.h"
#include "QLProfile/QLDriverPerfMonCounter.h"
#include "QLProfile/QLSessionConfig.h"

using namespace Quellora;

int main(int argc, char** argv) {
    int at = 1;
    bool asRealUser = false;
    bool oprofile = false;
    for (; at < argc && std::string(argv[at]).rfind("--", 0) == 0; ++at) {
        const std::string option = argv[at];
        if (option == "--as-real-user") asRealUser = true;
        if (option == "--oprofile") oprofile = true;
    }
    if (argc - at < 2) {
        std::cerr << "usage: ql_driver_probe [--as-real-user] [--oprofile] COMMAND ROOT [NAME]" << std::endl;
        return 2;
    }
    const std::string command = argv[at];
    const std::string root = argv[at + 1];
    const std::string name = argc - at > 2 ? argv[at + 2] : "";
    std::cout << "ids " << ::getuid() << " " << ::geteuid() << std::endl;

    std::unique_ptr<QLEffectiveUser> user;
    if (asRealUser) user.reset(new QLEffectiveUser(QLEffectiveUser::ORIGINAL_RUID, QLEffectiveUser::ORIGINAL_RGID));

    standin::Driver driver(oprofile ? QLProfileDriver::QL_PROFILE_DRIVER_ID_LINUX_OPROFILE
                                    : QLProfileDriver::QL_PROFILE_DRIVER_ID_LINUX_QLPROFILE,
                           root);
    if (command == "open") {
        QLDriverFilesystem filesystem(root);
        int fd = -1;
        const bool opened = filesystem.openFileDescriptor(name, fd);
        std::cout << "open " << opened << " " << fd << std::endl;
        filesystem.closeFileDescriptor(fd);
    } else if (command == "available") {
        std::cout << "available " << driver.isAvailable() << std::endl;
    } else if (command == "load") {
        std::cout << "load " << driver.load({}) << std::endl;
    } else if (command == "unload") {
        std::cout << "unload " << driver.unload() << std::endl;
    } else if (command == "setup") {
        driver.init();
        boost::shared_ptr<QLSessionConfig> config(new QLSessionConfig(QLSessionConfig::TRIGGER_TIMER_OS));
        config->timerConfig->interval = 0.01;
        driver.setConfig(config);
        std::cout << "setup " << driver.setup() << std::endl;
        std::cout << "shutdown " << driver.shutdown() << std::endl;
    } else if (command == "counter") {
        boost::shared_ptr<QLDriverFilesystem> filesystem(new QLDriverFilesystem(root));
        QLDriverPerfMonCounter counter(filesystem, 0);
        std::cout << "configure" << std::endl;
        counter.event.reset(new QLPerfMonEventLinux(QLPerfMonEventId::EVENT_ID_CPU_CYCLES, 0x1, 0x3c, 0, 0));
        counter.count = 100000;
        counter.enabled = true;
        counter.configure();
    } else {
        std::cerr << "unknown command " << command << std::endl;
        return 2;
    }
    return 0;
}
