// One PERF_RECORD_SAMPLE of a mapped perf.data file, as the reader queues it:
// a pointer to the record (not owned; valid while the reader holds the
// mapping) and the sample type that lays out its fields. decode() reads the
// fields through a bounds-checked view of the record, so a record whose
// call chain or raw data claims more than the record holds is refused.
#ifndef QLPROFILE_QLPERFTRACEEVENTSAMPLE_H
#define QLPROFILE_QLPERFTRACEEVENTSAMPLE_H

#include <cstdint>
#include <cstring>

#include "Linux/QLPerfTraceEvent.h"

namespace Quellora {

class QLPerfTraceEventSample final : public QLPerfTraceEvent {
public:
    // The sample-type bits whose fields a sample record may hold, in the
    // order they follow the record header (IDENTIFIER first).
    enum : uint64_t {
        SampleIp = 0x1,
        SampleTid = 0x2,
        SampleTime = 0x4,
        SampleAddr = 0x8,
        SampleRead = 0x10,
        SampleCallchain = 0x20,
        SampleId = 0x40,
        SampleCpu = 0x80,
        SamplePeriod = 0x100,
        SampleStreamId = 0x200,
        SampleRaw = 0x400,
        SampleIdentifier = 0x10000,
    };
    // Call-chain markers: the kernel or the user part of the chain follows.
    static constexpr uint64_t ContextKernel = 0xFFFFFFFFFFFFFF80ull;
    static constexpr uint64_t ContextUser = 0xFFFFFFFFFFFFFE00ull;
    // Any value above this is a context marker, not an address.
    static constexpr uint64_t ContextMax = 0xFFFFFFFFFFFFF000ull;

    // The decoded fields; absent ones keep these values.
    struct Fields {
        uint64_t ip = ~uint64_t(0);
        int32_t pid = -1;
        int32_t tid = -1;
        uint64_t time = 0;
        uint64_t addr = 0;
        uint64_t id = 0;
        uint64_t streamId = 0;
        int32_t cpu = -1;
        uint64_t period = 0;
        // The chain's entries (unaligned u64 values) and their count.
        const uint8_t* chain = nullptr;
        uint64_t chainCount = 0;
        // The raw data; hasRaw is false when the sample type has no RAW.
        bool hasRaw = false;
        const uint8_t* raw = nullptr;
        uint32_t rawSize = 0;

        // The call-chain entry at `i` (< chainCount).
        uint64_t chainEntry(uint64_t i) const;
    };

    QLPerfTraceEventSample() : record(nullptr), sampleType(0) {}
    // `eventRecord` points at the record's header; its size field must have
    // been checked against the mapping by the caller.
    QLPerfTraceEventSample(uint64_t eventIndex, const void* eventRecord, uint64_t eventSampleType)
        : QLPerfTraceEvent(eventIndex), record(eventRecord), sampleType(eventSampleType) {}
    ~QLPerfTraceEventSample() override = default;
    QLPerfTraceEventSample(const QLPerfTraceEventSample&) = default;
    QLPerfTraceEventSample& operator=(const QLPerfTraceEventSample&) = default;

    // The TIME field when the sample type has it and the record holds it,
    // else 0.
    uint64_t timestamp() const override { return time(); }
    // The same without the virtual call: the reader's sort reads it twice
    // for each of its comparisons.
    uint64_t time() const {
        if (!(sampleType & SampleTime)) return 0;
        // Only IDENTIFIER, IP and TID words come before it.
        const unsigned at = 8 + 8 * unsigned(((sampleType >> 16) & 1) + (sampleType & 1) + ((sampleType >> 1) & 1));
        if (at + 8 > recordSize()) return 0;
        uint64_t value;
        std::memcpy(&value, static_cast<const uint8_t*>(record) + at, sizeof value);
        return value;
    }
    // The order of QLPerfTraceEvent (time, then index) without virtual calls.
    static bool before(const QLPerfTraceEventSample& a, const QLPerfTraceEventSample& b) {
        const uint64_t x = a.time(), y = b.time();
        return x < y || (x == y && a.index < b.index);
    }
    // Reads every field the sample type selects. False when the record ends
    // before them (a call chain or raw data overrunning it included).
    bool decode(Fields& fields) const;

    // The record's size from its header.
    uint16_t recordSize() const {
        uint16_t size;
        std::memcpy(&size, static_cast<const uint8_t*>(record) + 6, sizeof size);
        return size;
    }
    // The IDENTIFIER value of a record of `size` bytes at `recordStart`
    // whose type has it; false when the record is too short.
    static bool identifierOf(const void* recordStart, uint64_t size, uint64_t& identifier);

    const void* record;
    uint64_t sampleType;
};

}  // namespace Quellora

#endif
