// The layout a scripting queue must have in its shared-memory object before
// the client lets Boost.Interprocess map it: Boost trusts every count and
// pointer in there, and spins for ever on an object its creator has not
// finished. The check is made on the object's bytes as they are, so that a
// damaged or forged queue gives a refusal instead of a hang, a crash or a
// write past the client's buffer.
#ifndef QLVESKSCRIPT_QLSCRIPTQUEUELAYOUT_H
#define QLVESKSCRIPT_QLSCRIPTQUEUELAYOUT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace Quellora {

class QLScriptQueueLayout {
public:
    enum Verdict {
        Usable,   // every count, pointer and stored length fits the object
        Unready,  // empty or not yet initialised: its creator may still be at work
        Damaged,  // can never be used
    };

    // The largest object taken: far more than any scripting queue needs.
    static constexpr std::size_t kMaxObjectSize = 64u << 20;

    // Checks the whole object of `size` bytes at `bytes` for a queue whose
    // messages are exactly `messageSize` bytes at most: the initialisation
    // mark, the maximum message size, the object's size for its message
    // count, the number of stored messages and where the first one is, the
    // index and every slot it points to, and the length of every stored
    // message. `problem` says why when the answer is not Usable.
    static Verdict check(const void* bytes, std::size_t size, uint64_t messageSize, std::string& problem);

    // Where the queue's mutex lies in the object.
    static std::size_t mutexOffset();
};

}  // namespace Quellora

#endif
