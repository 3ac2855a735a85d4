// Test probe: works the frequency pinning and the per-processor frequency
// controllers over whatever /sys/devices/system/cpu holds (a fixture tree a
// test binds there in a mount namespace), in a fresh process so that a test
// can run it under strace or as real user nobody through ql_exec_as_nobody.
//   usage: ql_cpufreq_probe [--as-real-user] COMMAND...
// --as-real-user acts as the real user the process started as and leaves it
// to the library to switch to root. Commands, run in order, and their lines:
//   pin                 makes the pinning object       pin
//   start | stop        on the pinning object          start R | stop R
//   release             destroys it (which stops)      release
//   default             QLCpuFreq::defaultCpuFreq()->start(), kept to exit
//                                                      default R SAME-OBJECT
//   driver N            a controller of processor N    driver N AVAILABLE
//   refusing N          one that refuses an upper limit below the lower one
//   stubborn N          one whose lower-limit writes are all refused
//   governor | min | max | user | minvalid | maxvalid  NAME VALUE
//   setgov G | setmax F | setmin F | setuser F | save | restore  NAME R
//   show LABEL          every file under cpu*/cpufreq  LABEL cpuN/cpufreq/FILE=FIRST LINE
//   run CMD             CMD through /bin/sh (a fixed text of the test's own)
// The first line is always "ids RUID EUID".
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "QLCore/QLEffectiveUser.h"
#include "QLProfile/QLCpuFreq.h"
#include "QLProfile/QLCpuFreqDriverLinux.h"
#include "QLProfile/QLCpuFreqLinux.h"

using namespace Quellora;

namespace {

const std::string CpuRoot = "/sys/devices/system/cpu/";

// Refuses what a kernel refuses: an upper limit below the lower one in force.
class RefusingDriver : public QLCpuFreqDriverLinux {
public:
    using QLCpuFreqDriverLinux::QLCpuFreqDriverLinux;
    bool setMaxScalingFrequency(const uint64_t& frequency) override {
        if (frequency < minScalingFrequency()) return false;
        return QLCpuFreqDriverLinux::setMaxScalingFrequency(frequency);
    }
};

// Takes no lower limit at all.
class StubbornDriver : public QLCpuFreqDriverLinux {
public:
    using QLCpuFreqDriverLinux::QLCpuFreqDriverLinux;
    bool setMinScalingFrequency(const uint64_t&) override { return false; }
};

std::vector<std::string> entries(const std::string& directory) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(directory.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') names.push_back(entry->d_name);
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void show(const std::string& label) {
    for (const std::string& cpu : entries(CpuRoot)) {
        if (cpu.compare(0, 3, "cpu") != 0) continue;
        const std::string directory = cpu + "/cpufreq/";
        for (const std::string& file : entries(CpuRoot + directory)) {
            std::ifstream in(CpuRoot + directory + file);
            std::string line;
            std::getline(in, line);
            std::cout << label << " " << directory << file << "=" << line << "\n";
        }
    }
    std::cout.flush();
}

}  // namespace

int main(int argc, char** argv) {
    int at = 1;
    bool asRealUser = false;
    if (at < argc && std::string(argv[at]) == "--as-real-user") {
        asRealUser = true;
        ++at;
    }
    std::cout << "ids " << ::getuid() << " " << ::geteuid() << std::endl;
    std::unique_ptr<QLEffectiveUser> user;
    if (asRealUser) user.reset(new QLEffectiveUser(QLEffectiveUser::ORIGINAL_RUID, QLEffectiveUser::ORIGINAL_RGID));

    std::unique_ptr<QLCpuFreqLinux> pinning;
    std::unique_ptr<QLCpuFreqDriverLinux> driver;
    for (; at < argc; ++at) {
        const std::string command = argv[at];
        const std::string argument = at + 1 < argc ? argv[at + 1] : "";
        const uint64_t number = std::strtoull(argument.c_str(), nullptr, 10);
        if (command == "pin") {
            pinning.reset(new QLCpuFreqLinux());
            std::cout << "pin" << std::endl;
        } else if (command == "start" || command == "stop") {
            const bool result = command == "start" ? pinning->start() : pinning->stop();
            std::cout << command << " " << result << std::endl;
        } else if (command == "release") {
            pinning.reset();
            std::cout << "release" << std::endl;
        } else if (command == "default") {
            const bool started = QLCpuFreq::defaultCpuFreq()->start();
            // Both platform and base accessor hold the one object.
            const bool same = QLCpuFreq::defaultCpuFreq().get() == QLCpuFreqLinux::defaultCpuFreq().get();
            std::cout << "default " << started << " " << same << std::endl;
        } else if (command == "driver" || command == "refusing" || command == "stubborn") {
            if (command == "driver") driver.reset(new QLCpuFreqDriverLinux(number));
            if (command == "refusing") driver.reset(new RefusingDriver(number));
            if (command == "stubborn") driver.reset(new StubbornDriver(number));
            std::cout << command << " " << number << " " << driver->isAvailable() << std::endl;
            ++at;
        } else if (command == "governor") {
            std::cout << "governor " << driver->governor() << std::endl;
        } else if (command == "min" || command == "max" || command == "user" || command == "minvalid" ||
                   command == "maxvalid") {
            const uint64_t value = command == "min"        ? driver->minScalingFrequency()
                                   : command == "max"      ? driver->maxScalingFrequency()
                                   : command == "user"     ? driver->userScalingFrequency()
                                   : command == "minvalid" ? driver->minValidFrequency()
                                                           : driver->maxValidFrequency();
            std::cout << command << " " << value << std::endl;
        } else if (command == "setgov" || command == "setmax" || command == "setmin" || command == "setuser") {
            const bool result = command == "setgov"   ? driver->setGovernor(argument)
                                : command == "setmax" ? driver->setMaxScalingFrequency(number)
                                : command == "setmin" ? driver->setMinScalingFrequency(number)
                                                      : driver->setUserScalingFrequency(number);
            std::cout << command << " " << result << std::endl;
            ++at;
        } else if (command == "save" || command == "restore") {
            std::cout << command << " " << (command == "save" ? driver->save() : driver->restore()) << std::endl;
        } else if (command == "show") {
            show(argument);
            ++at;
        } else if (command == "run") {
            std::cout.flush();
            const int status = std::system(argument.c_str());
            if (status != 0) std::cout << "run status " << status << std::endl;
            ++at;
        } else {
            std::cerr << "ql_cpufreq_probe: unknown command " << command << std::endl;
            return 2;
        }
    }
    return 0;
}
