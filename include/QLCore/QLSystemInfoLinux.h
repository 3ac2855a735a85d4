// Reader of the machine-wide figures of the running Linux kernel from /proc,
// each file's figures kept in a value record of its own and refreshed on
// demand, with the kernel's clock-tick rate for user space.
#ifndef QLCORE_QLSYSTEMINFOLINUX_H
#define QLCORE_QLSYSTEMINFOLINUX_H

#include <cstdint>

#include <boost/noncopyable.hpp>

namespace Quellora {

class QLSystemInfoLinux : private boost::noncopyable {
public:
    // Memory and swap sizes of /proc/meminfo, in bytes.
    struct QLProcMemInfoValues {
        uint64_t memTotal = 0;
        uint64_t memFree = 0;
        uint64_t buffers = 0;
        uint64_t cached = 0;
        uint64_t active = 0;
        uint64_t inactive = 0;
        uint64_t unevictable = 0;
        uint64_t mlocked = 0;
        uint64_t swapTotal = 0;
        uint64_t swapFree = 0;
        uint64_t dirty = 0;
        uint64_t writeback = 0;
        uint64_t mapped = 0;

        // Re-reads /proc/meminfo; false (record untouched) when it cannot be
        // opened.
        bool update();
    };

    QLSystemInfoLinux();
    virtual ~QLSystemInfoLinux();

    QLProcMemInfoValues& procMemInfoValues(bool refresh);

    // USER_HZ, the clock-tick rate of times shown to user space; never 0.
    static uint64_t userHz();

private:
    QLProcMemInfoValues procMemInfoValues_;

    static uint64_t userHz_;
};

}  // namespace Quellora

#endif
