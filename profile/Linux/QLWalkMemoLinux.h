// What the last walk of one thread's stack found, kept so that the next walk
// of the thread can take the outer part of the stack from it instead of
// stepping through it again. A walk is a function of the frame it starts
// from (the instruction and stack pointers, the callee-saved registers and
// whether the frames inside it were signal frames) and of the memory it
// reads: stack memory, which the next walk compares, and the unwind tables
// and code of mapped files, which stay as they are until the maps change
// (the memos go then). So when a later walk reaches a frame that matches one
// of the kept walk's, at the same depth, with the same registers and the
// same bytes wherever the kept walk read the stack from that frame outwards,
// it would step through the same frames again.
#ifndef QLPROFILE_LINUX_QLWALKMEMOLINUX_H
#define QLPROFILE_LINUX_QLWALKMEMOLINUX_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace Quellora {

class QLWalkMemoLinux {
public:
    // The inner frames at which a walk may take up a kept one: the outer
    // part of a stack rarely changes, the inner part does.
    static constexpr std::size_t kCheckedFrames = 16;
    // rbx, rbp and r12 to r15: what a frame keeps for its callers.
    static constexpr int kRegisters = 6;

    // One of the inner frames, as the walk reached it.
    struct Frame {
        uint64_t ip = 0;
        uint64_t sp = 0;
        uint64_t registers[kRegisters] = {};
        // False when a register's value could not be read.
        bool registersRead = false;
        bool signal = false;
    };

    // What the steps from one frame outwards read of the stack: the lowest
    // and highest word, and whether any read failed or went to memory that
    // is neither the stack nor the unwind information of a file.
    struct Reads {
        uint64_t low = std::numeric_limits<uint64_t>::max();
        uint64_t high = 0;
        bool unsure = false;

        void add(const Reads& other) {
            if (other.low < low) low = other.low;
            if (other.high > high) high = other.high;
            unsure = unsure || other.unsure;
        }
        bool empty() const { return high < low; }
    };

    // Every frame's instruction pointer, outermost last.
    std::vector<uint64_t> ips;
    // The first kCheckedFrames frames.
    std::vector<Frame> frames;
    // By frame: what the steps from it outwards read.
    std::vector<Reads> outward;
    // The stack bytes from bytesStart, as they were at the end of the walk:
    // every word read outwards of the second frame.
    uint64_t bytesStart = 0;
    std::vector<unsigned char> bytes;
    // The frame limit the walk had, and whether it ended before reaching
    // it (a walk cut short says nothing of the frames beyond).
    uint64_t maxFrames = 0;
    bool ended = false;
};

}  // namespace Quellora

#endif
