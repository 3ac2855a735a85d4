// Test support: perf.data files written byte by byte, with the header,
// event attributes, id arrays and records laid out as perf writes them, and
// the raw data of the scheduler and system-call tracepoints laid out as the
// format files in fixtures/perf_formats describe them.
#ifndef QLTESTS_PERFDATAWRITER_H
#define QLTESTS_PERFDATAWRITER_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qltest {

enum : uint64_t {
    PerfIp = 0x1,
    PerfTid = 0x2,
    PerfTime = 0x4,
    PerfCallchain = 0x20,
    PerfId = 0x40,
    PerfCpu = 0x80,
    PerfPeriod = 0x100,
    PerfRaw = 0x400,
    PerfIdentifier = 0x10000,
    // What the recorder's sample child asks for.
    PerfCallStackType = PerfIp | PerfTid | PerfTime | PerfCallchain | PerfId | PerfCpu | PerfRaw,
};
const uint64_t PerfKernelMarker = 0xFFFFFFFFFFFFFF80ull;
const uint64_t PerfUserMarker = 0xFFFFFFFFFFFFFE00ull;
// The tracepoint ids of the fixture formats.
const uint16_t SchedSwitchId = 372;
const uint16_t SysEnterId = 443;
const uint16_t SysExitId = 442;

template <class T>
void put(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

inline void putAt(std::string& out, size_t at, const void* value, size_t size) {
    if (out.size() < at + size) out.resize(at + size, '\0');
    std::memcpy(&out[at], value, size);
}

struct PerfAttr {
    uint32_t type = 1;  // software
    uint64_t config = 0;
    uint64_t sampleType = PerfCallStackType;
    std::vector<uint64_t> ids = {1};
    uint32_t size = 128;
};

struct PerfSample {
    uint64_t identifier = 0;
    uint64_t ip = 0;
    int32_t pid = -1;
    int32_t tid = -1;
    uint64_t time = 0;
    uint64_t id = 1;
    uint32_t cpu = 0;
    uint64_t period = 1;
    std::vector<uint64_t> chain;
    std::string raw = std::string(4, '\0');  // a plain sample: common type 0
};

// One record: the 8-byte header, then the body padded to 8 bytes.
inline std::string perfRecord(uint32_t type, std::string body) {
    body.resize((body.size() + 7) / 8 * 8, '\0');
    std::string out;
    put<uint32_t>(out, type);
    put<uint16_t>(out, 0);
    put<uint16_t>(out, static_cast<uint16_t>(body.size() + 8));
    return out + body;
}

inline std::string perfSampleRecord(uint64_t sampleType, const PerfSample& s) {
    std::string body;
    if (sampleType & PerfIdentifier) put(body, s.identifier);
    if (sampleType & PerfIp) put(body, s.ip);
    if (sampleType & PerfTid) put(body, s.pid), put(body, s.tid);
    if (sampleType & PerfTime) put(body, s.time);
    if (sampleType & PerfId) put(body, s.id);
    if (sampleType & PerfCpu) put(body, s.cpu), put<uint32_t>(body, 0);
    if (sampleType & PerfPeriod) put(body, s.period);
    if (sampleType & PerfCallchain) {
        put<uint64_t>(body, s.chain.size());
        for (uint64_t entry : s.chain) put(body, entry);
    }
    if (sampleType & PerfRaw) {
        std::string raw = s.raw;
        // perf pads the raw data so that the record stays 8-byte aligned.
        raw.resize((raw.size() + 4 + 7) / 8 * 8 - 4, '\0');
        put<uint32_t>(body, static_cast<uint32_t>(raw.size()));
        body += raw;
    }
    return perfRecord(9, body);
}

inline std::string perfCommRecord(int32_t pid, int32_t tid, const std::string& comm) {
    std::string body;
    put(body, pid), put(body, tid);
    body += comm;
    body += '\0';
    return perfRecord(3, body);
}

inline std::string perfLostRecord(uint64_t lost) {
    std::string body;
    put<uint64_t>(body, 1), put(body, lost);
    return perfRecord(2, body);
}

inline std::string perfLostSamplesRecord(uint64_t lost) {
    std::string body;
    put(body, lost);
    return perfRecord(13, body);
}

inline std::string rawHeader(uint16_t type, int32_t pid) {
    std::string raw;
    put(raw, type), put<uint8_t>(raw, 0), put<uint8_t>(raw, 0), put(raw, pid);
    return raw;
}

inline std::string schedSwitchRaw(const std::string& prevComm, int32_t prevPid, int32_t prevPrio, int64_t prevState,
                                  const std::string& nextComm, int32_t nextPid, int32_t nextPrio) {
    std::string raw = rawHeader(SchedSwitchId, prevPid);
    raw.resize(64, '\0');
    putAt(raw, 8, prevComm.data(), std::min<size_t>(prevComm.size(), 15));
    putAt(raw, 24, &prevPid, 4);
    putAt(raw, 28, &prevPrio, 4);
    putAt(raw, 32, &prevState, 8);
    putAt(raw, 40, nextComm.data(), std::min<size_t>(nextComm.size(), 15));
    putAt(raw, 56, &nextPid, 4);
    putAt(raw, 60, &nextPrio, 4);
    return raw;
}

inline std::string sysEnterRaw(int32_t pid, int64_t id) {
    std::string raw = rawHeader(SysEnterId, pid);
    put(raw, id);
    raw.resize(64, '\0');
    return raw;
}

inline std::string sysExitRaw(int32_t pid, int64_t id, int64_t ret) {
    std::string raw = rawHeader(SysExitId, pid);
    put(raw, id), put(raw, ret);
    return raw;
}

// A whole file: the 104-byte header of version 2 (or the version 1 magic),
// the attributes each followed by its id section descriptor, the id arrays,
// then the records.
struct PerfFile {
    bool version1 = false;
    std::vector<PerfAttr> attrs = {PerfAttr()};
    std::string records;
    // Where the header's data section descriptor lies, to bend it.
    static const size_t DataSectionAt = 40;

    std::string bytes() const {
        const uint64_t headerSize = 104;
        uint64_t attrBytes = 0;
        for (const PerfAttr& a : attrs) attrBytes += a.size + 16;
        uint64_t idBytes = 0;
        for (const PerfAttr& a : attrs) idBytes += 8 * a.ids.size();
        const uint64_t dataOffset = headerSize + attrBytes + idBytes;
        std::string out(version1 ? "PERFFILE" : "PERFILE2", 8);
        put(out, headerSize);
        put<uint64_t>(out, 128 + 16);
        put(out, headerSize), put(out, attrBytes);
        put(out, dataOffset), put<uint64_t>(out, records.size());
        put<uint64_t>(out, 0), put<uint64_t>(out, 0);
        out.resize(headerSize, '\0');
        uint64_t idAt = headerSize + attrBytes;
        for (const PerfAttr& a : attrs) {
            std::string attr;
            put(attr, a.type), put(attr, a.size), put(attr, a.config), put<uint64_t>(attr, 1), put(attr, a.sampleType);
            attr.resize(a.size, '\0');
            out += attr;
            put(out, idAt), put<uint64_t>(out, 8 * a.ids.size());
            idAt += 8 * a.ids.size();
        }
        for (const PerfAttr& a : attrs)
            for (uint64_t id : a.ids) put(out, id);
        return out + records;
    }
};

}  // namespace qltest

#endif
