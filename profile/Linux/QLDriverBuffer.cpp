/*
 * Holds what the driver buffers share: the word width and buffer size from the driver's control
 * files, the descriptor of its "buffer" file and a staging string that one read fills. The
 * constructor reads the sizes, open() checks them and opens the descriptor, and only then can
 * _readStaging work, as it relies on both. bufferOverflowed() looks at the driver's loss counters
 * and depends on neither.
 */
#include "QLProfile/QLDriverBuffer.h"

#include <limits>

#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "Linux/QLDriverEventStream.h"

namespace Quellora {

namespace {

const char* const EventLostOverflow = "stats/event_lost_overflow";

// The leading decimal digits of a control file's text; none, or a number too
// large for 64 bits, give 0.
uint64_t leadingNumber(const std::string& text) {
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') break;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, because unsigned arithmetic would wrap silently. After
        // 1844674407370955161 a digit 5 still fits, giving the 64-bit maximum, while a digit 6
        // answers 0.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

QLDriverBuffer::QLDriverBuffer(const boost::shared_ptr<QLDriverFilesystem>& filesystem)
    : filesystem(filesystem),
      pointerSize(0),
      is64Bit(false),
      bufferSize(0),
      capacity(0),
      fileDescriptor(-1),
      recordCount(0) {
    // A failed read leaves the 0 set above, which open() later refuses as a width. The width is
    // read only here; open() reads the buffer size again.
    _readNumber("pointer_size", pointerSize);
    is64Bit = pointerSize == 8;
    _readNumber("buffer_size", bufferSize);
    capacity = pointerSize * bufferSize;
}

QLDriverBuffer::~QLDriverBuffer() { QLDriverBuffer::close(); }

bool QLDriverBuffer::_readNumber(const std::string& name, uint64_t& value) const {
    std::string text;
    if (!filesystem->readString(name, text)) return false;
    value = leadingNumber(text);
    return true;
}

bool QLDriverBuffer::open() {
    close();
    // If this read fails, the size from the earlier read stays in force.
    _readNumber("buffer_size", bufferSize);
    recordCount = 0;
    capacity = pointerSize * bufferSize;
    fileDescriptor = -1;
    // A reader takes whole words of 4 or 8 bytes, and every read asks for the
    // whole buffer: refuse a width or size it cannot work with.
    if (!QLDriverEventStream::validWordSize(pointerSize)) {
        QL_LOG_ERROR("[" << root() << "] unsupported pointer size " << pointerSize);
        capacity = 0;
        return false;
    }
    // Divides instead of multiplying, so the check itself cannot overflow; the width is already
    // known to be 4 or 8. With 8-byte words at most 268435455 words pass, which keeps the capacity
    // within the int32_t used for byte counts.
    if (bufferSize == 0 || bufferSize > std::numeric_limits<int32_t>::max() / pointerSize) {
        QL_LOG_ERROR("[" << root() << "] invalid buffer size " << bufferSize);
        capacity = 0;
        return false;
    }
    return filesystem->openFileDescriptor("buffer", fileDescriptor);
}

bool QLDriverBuffer::dump() {
    // Without a "dump" file the request goes through the buffer's own descriptor, so open() must
    // have succeeded first.
    if (filesystem->exists("dump")) return filesystem->writeString("dump", "1");
    // The write itself is the request; the driver ignores the word.
    const uint32_t word = 0;
    int32_t written = 0;
    return filesystem->writeFileDescriptor(fileDescriptor, &word, sizeof word, written, false);
}

void QLDriverBuffer::close() {
    if (fileDescriptor != -1) {
        filesystem->closeFileDescriptor(fileDescriptor);
        fileDescriptor = -1;
    }
    // Swapping with a fresh string gives the memory back, where clear() could keep it allocated.
    std::string().swap(staging);
}

bool QLDriverBuffer::_readStaging(int32_t& bytes) {
    staging.resize(static_cast<size_t>(capacity));
    return filesystem->readFileDescriptor(fileDescriptor, &staging[0], capacity, bytes, true);
}

bool QLDriverBuffer::bufferOverflowed() const {
    bool overflowed = false;
    uint64_t lost = 0;
    // A counter that can't be read counts as an overflow, so a false answer means that each
    // counter looked at was read as 0.
    if (!_readNumber(EventLostOverflow, lost)) {
        overflowed = true;
        QL_LOG_WARNING("[" << root() << "] unable to open " << EventLostOverflow << " to check for overflow");
    } else if (lost != 0) {
        overflowed = true;
        QL_LOG_WARNING("[" << root() << "] buffer has overflowed - " << lost << " records have been lost");
    }
    if (filesystem->exists("stats/cpu0")) {
        const uint32_t processors = LocalMachineProcessorCount();
        for (uint32_t cpu = 0; cpu < processors; ++cpu) {
            const std::string name = "stats/cpu" + std::to_string(cpu) + "/sample_lost_overflow";
            // The loop goes on after a hit, so that each affected processor gets its own warning.
            if (!_readNumber(name, lost)) {
                overflowed = true;
                QL_LOG_WARNING("[" << root() << "] unable to open " << name << " to check for overflow");
            } else if (lost != 0) {
                overflowed = true;
                QL_LOG_WARNING("[" << root() << "] CPU" << cpu << " buffer has overflowed - " << lost
                                   << " records have been lost.");
            }
        }
    }
    return overflowed;
}

}  // namespace Quellora
