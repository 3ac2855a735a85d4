#include "QLCore/QLSystemInfoLinux.h"

#include <sys/auxv.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "QLCore/QLLogging.h"

namespace Quellora {

uint64_t QLSystemInfoLinux::userHz_ = 0;

namespace {

// The auxiliary-vector scan answers this when it finds no clock-tick entry.
const unsigned long kAuxNotFound = 42;

unsigned long auxClockTicks() {
    const unsigned long value = ::getauxval(AT_CLKTCK);
    return value == 0 ? kAuxNotFound : value;
}

}  // namespace

QLSystemInfoLinux::QLSystemInfoLinux() = default;

QLSystemInfoLinux::~QLSystemInfoLinux() = default;

bool QLSystemInfoLinux::QLProcMemInfoValues::update() {
    std::ifstream in("/proc/meminfo");
    if (!in.is_open()) return false;
    struct Field {
        const char* key;
        uint64_t QLProcMemInfoValues::*member;
    };
    static const Field fields[] = {
        {"MemTotal:", &QLProcMemInfoValues::memTotal},
        {"MemFree:", &QLProcMemInfoValues::memFree},
        {"Buffers:", &QLProcMemInfoValues::buffers},
        {"Cached:", &QLProcMemInfoValues::cached},
        {"Active:", &QLProcMemInfoValues::active},
        {"Inactive:", &QLProcMemInfoValues::inactive},
        {"Unevictable:", &QLProcMemInfoValues::unevictable},
        {"Mlocked:", &QLProcMemInfoValues::mlocked},
        {"SwapTotal:", &QLProcMemInfoValues::swapTotal},
        {"SwapFree:", &QLProcMemInfoValues::swapFree},
        {"Dirty:", &QLProcMemInfoValues::dirty},
        {"Writeback:", &QLProcMemInfoValues::writeback},
        {"Mapped:", &QLProcMemInfoValues::mapped},
    };
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key, unit;
        uint64_t number = 0;
        words >> key;
        if (!(words >> number)) number = 0;
        words.clear();
        words >> unit;
        if (unit == "kB") number <<= 10;
        for (const Field& f : fields) {
            if (key == f.key) {
                this->*f.member = number;
                break;
            }
        }
    }
    return true;
}

QLSystemInfoLinux::QLProcMemInfoValues& QLSystemInfoLinux::procMemInfoValues(bool refresh) {
    if (refresh) procMemInfoValues_.update();
    return procMemInfoValues_;
}

uint64_t QLSystemInfoLinux::userHz() {
    if (userHz_ != 0) return userHz_;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (ticks != -1) {
        userHz_ = static_cast<uint64_t>(ticks);
    } else {
        const unsigned long aux = auxClockTicks();
        if (aux != kAuxNotFound) userHz_ = aux;
    }
    if (userHz_ == 0) {
        userHz_ = 100;
        QL_LOG_WARNING("failed to determine USER_HZ - assuming default value of " << userHz_);
    }
    QL_LOG_DEBUG("USER_HZ = " << userHz_);
    return userHz_;
}

}  // namespace Quellora
