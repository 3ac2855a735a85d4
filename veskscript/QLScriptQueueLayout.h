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

    // Where a usable queue keeps its messages, as its check found it.
    struct Geometry {
        uint64_t size = 0;      // of the whole object
        uint64_t maxCount = 0;  // message slots
        uint64_t maxSize = 0;   // bytes a message may hold
        uint64_t indexAt = 0;   // the index: one offset pointer per slot
        uint64_t slotsAt = 0;   // the first slot
        uint64_t slotSize = 0;  // header and bytes of one slot
    };

    // Fields of the queue header that change while the queue is used, and
    // of a message slot's header, as offsets in the object and in a slot.
    enum Field { StoredCount, FirstStored, BlockedSenders, BlockedReceivers };
    static std::size_t fieldOffset(Field field);
    static std::size_t receiveSignalOffset();
    static std::size_t sendSignalOffset();
    static std::size_t messageLengthOffset();
    static std::size_t messagePriorityOffset();
    static std::size_t messageDataOffset();

    // Checks the whole object of `size` bytes at `bytes` for a queue whose
    // messages are exactly `messageSize` bytes at most: the initialisation
    // mark, the maximum message size, the object's size for its message
    // count, the number of stored messages and where the first one is, the
    // index and every slot it points to, and the length of every stored
    // message. `problem` says why when the answer is not Usable.
    // `geometry`, when given, is filled for a Usable object.
    static Verdict check(const void* bytes, std::size_t size, uint64_t messageSize, std::string& problem,
                         Geometry* geometry = nullptr);

    // The slot that index entry `entry` (below geometry.maxCount) points to,
    // read once from `bytes`; false when it points anywhere but at the start
    // of one of the object's slots.
    static bool slotOf(const unsigned char* bytes, const Geometry& geometry, uint64_t entry, uint64_t& slot);

    // Where the queue's mutex lies in the object.
    static std::size_t mutexOffset();
};

}  // namespace Quellora

#endif
