/*
 * Decides whether a block of shared memory is a well-formed Boost message queue for a given
 * message size, and supplies the offsets needed to work on it directly. The check goes from the
 * outside in: object size, state word, limits, exact total size, counts, index pointers, then
 * lengths of stored messages. Each stage relies on the bounds set by the earlier ones, so their
 * order matters. An accepted queue yields a geometry, which slotOf later uses to test a single
 * index entry again at the moment of use.
 */
#include "QLScriptQueueLayout.h"

#include "QLCore/QLDataExtractor.h"

#include <boost/interprocess/ipc/message_queue.hpp>

#include <cstddef>

namespace bi = boost::interprocess;

namespace Quellora {

namespace {

// The types Boost lays the queue out with; offsets and sizes come from them,
// so that the check follows the Boost version the library is built with.
using QueueHeader = bi::ipcdetail::mq_hdr_t<bi::offset_ptr<void>>;
using MessageHeader = bi::ipcdetail::msg_hdr_t<bi::offset_ptr<void>>;
using MessagePointer = bi::offset_ptr<MessageHeader>;
using Segment = bi::ipcdetail::managed_open_or_create_impl<bi::shared_memory_object, 0, true, false>;

// The segment's first word: Boost's states of a segment being made.
constexpr uint32_t kUninitialised = 0, kInitialising = 1, kInitialised = 2;

// The queue's own header begins here, behind the segment's state word.
constexpr uint64_t kUserOffset = Segment::ManagedOpenOrCreateUserOffset;
constexpr uint64_t kMessageAlign = alignof(MessageHeader);
// Rounded up because the index of pointers follows the header and must be aligned. A header of 100
// bytes with 8-byte alignment would take 107 / 8 * 8 = 104.
constexpr uint64_t kHeaderSize =
    (sizeof(QueueHeader) + alignof(MessagePointer) - 1) / alignof(MessagePointer) * alignof(MessagePointer);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// Offsets of header fields include kUserOffset and so count from the start of the object.
constexpr uint64_t kIndexField = kUserOffset + offsetof(QueueHeader, mp_index);
constexpr uint64_t kMaxCountField = kUserOffset + offsetof(QueueHeader, m_max_num_msg);
constexpr uint64_t kMaxSizeField = kUserOffset + offsetof(QueueHeader, m_max_msg_size);
constexpr uint64_t kCountField = kUserOffset + offsetof(QueueHeader, m_cur_num_msg);
constexpr uint64_t kFirstField = kUserOffset + offsetof(QueueHeader, m_cur_first_msg);
constexpr uint64_t kMutexField = kUserOffset + offsetof(QueueHeader, m_mutex);
constexpr uint64_t kReceiveSignalField = kUserOffset + offsetof(QueueHeader, m_cond_recv);
constexpr uint64_t kSendSignalField = kUserOffset + offsetof(QueueHeader, m_cond_send);
constexpr uint64_t kBlockedSendersField = kUserOffset + offsetof(QueueHeader, m_blocked_senders);
constexpr uint64_t kBlockedReceiversField = kUserOffset + offsetof(QueueHeader, m_blocked_receivers);
// These two count from the start of a message slot, so a slot's position has to be added to them.
constexpr uint64_t kLengthField = offsetof(MessageHeader, len);
constexpr uint64_t kPriorityField = offsetof(MessageHeader, priority);
#pragma GCC diagnostic pop

// The code reads these fields as raw integers of fixed width. If a Boost build used another width,
// neighbouring bytes would be read or overwritten, so the build stops instead.
static_assert(sizeof(bi::offset_ptr<void>) == sizeof(uint64_t), "an offset pointer is one 64-bit offset");
static_assert(sizeof(MessageHeader::len) == sizeof(uint64_t), "a message length is 64 bits");
static_assert(sizeof(QueueHeader::m_cur_num_msg) == sizeof(uint64_t) &&
                  sizeof(QueueHeader::m_cur_first_msg) == sizeof(uint64_t) &&
                  sizeof(QueueHeader::m_blocked_senders) == sizeof(uint64_t) &&
                  sizeof(QueueHeader::m_blocked_receivers) == sizeof(uint64_t),
              "the header's counts are 64 bits");
static_assert(sizeof(MessageHeader::priority) == sizeof(uint32_t), "a message priority is 32 bits");
#ifndef BOOST_INTERPROCESS_MSG_QUEUE_CIRCULAR_INDEX
#error "the check follows the circular index of the queue's messages"
#endif

// roundUp(20, 8) is 27 / 8 * 8 = 24, and a multiple such as 24 stays 24.
constexpr uint64_t roundUp(uint64_t value, uint64_t align) { return (value + align - 1) / align * align; }

std::string number(uint64_t value) { return std::to_string(value); }

}  // namespace

// Unready means the creator may still be at work and a later try can succeed; Damaged is final.
// `problem` is a phrase without a subject, to which the caller prepends the object's name.
QLScriptQueueLayout::Verdict QLScriptQueueLayout::check(const void* bytes, std::size_t size, uint64_t messageSize,
                                                        std::string& problem, Geometry* geometry) {
    problem.clear();
    // Must come first: the caller passes a null pointer along with size 0.
    if (size == 0) {
        problem = "is empty";
        return Unready;
    }
    if (size > kMaxObjectSize) {
        problem = "is " + number(size) + " bytes long, more than a queue of the protocol needs";
        return Damaged;
    }
    QLDataExtractor data(bytes, size);
    // An offset pointer at `field` holds its target's distance from itself;
    // false when the target lies outside the object (null included).
    auto target = [&](uint64_t field, uint64_t& at) {
        if (!data.seek(field)) return false;
        // The sum wraps modulo 2^64, which is how a negative distance works: field 200 with a
        // stored -50 gives 150.
        at = field + data.getU64();
        return data.ok() && at < size;
    };
    auto u64At = [&](uint64_t field) {
        data.seek(field);
        return data.getU64();
    };

    // Covers the state word and every header field at once, so the reads of header fields below
    // stay inside the object.
    if (!data.validRange(0, kUserOffset + kHeaderSize)) {
        problem = "is " + number(size) + " bytes long, too short for a queue";
        return Damaged;
    }
    const uint32_t state = data.getU32();
    if (state == kUninitialised || state == kInitialising) {
        problem = "is not initialised";
        return Unready;
    }
    if (state != kInitialised) {
        problem = "is marked damaged";
        return Damaged;
    }

    const uint64_t maxSize = u64At(kMaxSizeField);
    // An exact match is required, not just enough room, since a caller's buffers are sized for
    // this record.
    if (maxSize != messageSize) {
        problem = "holds messages of up to " + number(maxSize) + " bytes, not " + number(messageSize);
        return Damaged;
    }
    const uint64_t maxCount = u64At(kMaxCountField);
    const uint64_t slotSize = roundUp(maxSize, kMessageAlign) + sizeof(MessageHeader);
    // The object's own size bounds every count before any product is formed.
    if (maxCount == 0 || maxCount > size / slotSize) {
        problem = "claims room for " + number(maxCount) + " messages in " + number(size) + " bytes";
        return Damaged;
    }
    const uint64_t indexAt = kUserOffset + kHeaderSize;
    const uint64_t slotsAt = indexAt + roundUp(maxCount * sizeof(MessagePointer), kMessageAlign);
    const uint64_t expected = slotsAt + maxCount * slotSize;
    // State word, header, index and slots must add up to the object's size exactly. Because of
    // this, a slot that starts at a valid position also ends inside the object.
    if (expected != size) {
        problem =
            "is " + number(size) + " bytes long, not " + number(expected) + " for " + number(maxCount) + " messages";
        return Damaged;
    }
    const uint64_t count = u64At(kCountField), first = u64At(kFirstField);
    if (count > maxCount || first >= maxCount) {
        problem = "claims " + number(count) + " stored messages from slot " + number(first) + " of " + number(maxCount);
        return Damaged;
    }
    uint64_t index = 0;
    if (!target(kIndexField, index) || index != indexAt) {
        problem = "has its message index out of place";
        return Damaged;
    }
    for (uint64_t i = 0; i < maxCount; ++i) {
        uint64_t slot = 0;
        // The lower bound is tested before the subtraction, which would otherwise wrap. The
        // remainder test rejects a pointer into the middle of a slot.
        if (!target(indexAt + i * sizeof(MessagePointer), slot) || slot < slotsAt || (slot - slotsAt) % slotSize != 0) {
            problem = "has index entry " + number(i) + " pointing outside its message slots";
            return Damaged;
        }
    }
    for (uint64_t k = 0; k < count; ++k) {
        // Stored messages may wrap around the index: with first 6, count 3 and 8 slots, entries 6,
        // 7 and 0 are visited. Unused slots are skipped, as their lengths carry no meaning.
        const uint64_t i = (first + k) % maxCount;
        uint64_t slot = 0;
        // The result can be ignored, since the loop above has already accepted every index entry.
        target(indexAt + i * sizeof(MessagePointer), slot);
        const uint64_t length = u64At(slot + kLengthField);
        if (length > maxSize) {
            problem = "holds a message of " + number(length) + " bytes, more than " + number(maxSize);
            return Damaged;
        }
    }
    // u64At does not report a failed read itself, so the extractor's state is examined once before
    // the values are accepted.
    if (!data.ok()) {
        problem = std::string("cannot be read: ") + data.error();
        return Damaged;
    }
    // The initialiser is positional and must follow the member order of Geometry. A caller that
    // needs only the verdict may pass null.
    if (geometry) *geometry = Geometry{size, maxCount, maxSize, indexAt, slotsAt, slotSize};
    return Usable;
}

// Repeats the check's pointer test for one entry, because the word may have changed since. `slot`
// is written even when the result is false, so it must be used only after true.
bool QLScriptQueueLayout::slotOf(const unsigned char* bytes, const Geometry& geometry, uint64_t entry, uint64_t& slot) {
    if (entry >= geometry.maxCount) return false;
    const uint64_t field = geometry.indexAt + entry * sizeof(MessagePointer);
    // One read of a word another process may change at any time.
    const uint64_t distance = __atomic_load_n(reinterpret_cast<const uint64_t*>(bytes + field), __ATOMIC_RELAXED);
    slot = field + distance;
    // With slots from 1000 and a slot size of 120, 1240 passes because 240 is a multiple of 120,
    // while 1250 is refused.
    return slot >= geometry.slotsAt && slot < geometry.size && (slot - geometry.slotsAt) % geometry.slotSize == 0;
}

std::size_t QLScriptQueueLayout::mutexOffset() { return kMutexField; }

std::size_t QLScriptQueueLayout::fieldOffset(Field field) {
    switch (field) {
        case StoredCount: return kCountField;
        case FirstStored: return kFirstField;
        case BlockedSenders: return kBlockedSendersField;
        case BlockedReceivers: return kBlockedReceiversField;
    }
    // A value matching no case falls back to the stored count's offset, so the function returns a
    // valid header position for any input.
    return kCountField;
}

// Receivers wait on this condition and a sender notifies it after storing a message.
std::size_t QLScriptQueueLayout::receiveSignalOffset() { return kReceiveSignalField; }

// Senders wait on this condition for room, and a receiver notifies it after taking a message out.
std::size_t QLScriptQueueLayout::sendSignalOffset() { return kSendSignalField; }

std::size_t QLScriptQueueLayout::messageLengthOffset() { return kLengthField; }

std::size_t QLScriptQueueLayout::messagePriorityOffset() { return kPriorityField; }

// The payload directly follows its header, which is why a slot's size is the header plus the
// rounded message size.
std::size_t QLScriptQueueLayout::messageDataOffset() { return sizeof(MessageHeader); }

}  // namespace Quellora
