// What the perf recorder keeps of one thread while it reads the system-call
// file: the call it entered and has not left yet, with the context, time,
// number and user frames its tenure will get once the exit is seen.
#ifndef QLPROFILE_QLPERFTHREADSTATE_H
#define QLPROFILE_QLPERFTHREADSTATE_H

#include <cstdint>
#include <vector>

namespace Quellora {

class QLContext;

struct QLPerfThreadState {
    bool open = false;
    const QLContext* context = nullptr;  // interned
    uint64_t beginTick = 0;
    int number = 0;
    std::vector<uint64_t> frames;  // kept between calls for its capacity
};

}  // namespace Quellora

#endif
