/*
 * Unpacks a sample record by walking its sample-type bits in the order the kernel lays the fields
 * out. Call chain and raw data are not copied: the decoded fields point into the record and last
 * only as long as its mapping.
 */
#include "Linux/QLPerfTraceEventSample.h"

#include <cstring>

#include "QLCore/QLDataExtractor.h"

namespace Quellora {

namespace {

const std::size_t HeaderSize = 8;

}  // namespace

uint64_t QLPerfTraceEventSample::Fields::chainEntry(uint64_t i) const {
    // Copied bytewise because entries may be unaligned; the index is not checked here.
    uint64_t value;
    std::memcpy(&value, chain + i * 8, sizeof value);
    return value;
}

bool QLPerfTraceEventSample::identifierOf(const void* recordStart, uint64_t size, uint64_t& identifier) {
    if (size < HeaderSize + 8) return false;
    std::memcpy(&identifier, static_cast<const uint8_t*>(recordStart) + HeaderSize, sizeof identifier);
    return true;
}

bool QLPerfTraceEventSample::decode(Fields& fields) const {
    // Resets a reused object, so fields this record lacks do not keep the previous record's
    // values.
    fields = Fields();
    QLDataExtractor data(record, recordSize());
    data.skip(HeaderSize);
    const uint64_t type = sampleType;
    // Read only to step over it; identifierOf fetches this value without a full decode.
    if (type & SampleIdentifier) data.getU64();
    if (type & SampleIp) fields.ip = data.getU64();
    if (type & SampleTid) {
        fields.pid = data.getS32();
        fields.tid = data.getS32();
    }
    if (type & SampleTime) fields.time = data.getU64();
    if (type & SampleAddr) fields.addr = data.getU64();
    if (type & SampleId) fields.id = data.getU64();
    if (type & SampleStreamId) fields.streamId = data.getU64();
    if (type & SampleCpu) {
        fields.cpu = data.getS32();
        // The cpu number shares its 8 bytes with a reserved word, which must be skipped to keep
        // later fields in place.
        data.getU32();
    }
    if (type & SamplePeriod) fields.period = data.getU64();
    if (type & SampleCallchain) {
        const uint64_t count = data.getU64();
        // Checked before multiplying, so a huge count cannot wrap around.
        if (count > data.remaining() / 8) return false;
        fields.chain = reinterpret_cast<const uint8_t*>(data.getBytes(count * 8).data());
        fields.chainCount = count;
    }
    if (type & SampleRaw) {
        const uint32_t size = data.getU32();
        const std::string_view bytes = data.getBytes(size);
        // Tested before the pointer is stored, so hasRaw is set only for data that lies inside the
        // record.
        if (!data.ok()) return false;
        fields.hasRaw = true;
        fields.raw = reinterpret_cast<const uint8_t*>(bytes.data());
        fields.rawSize = size;
    }
    // Judges the fixed-width reads above, which are not checked singly; on false, fields may be
    // partly filled.
    return data.ok();
}

}  // namespace Quellora
