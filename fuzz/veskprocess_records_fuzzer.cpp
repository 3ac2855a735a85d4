// Fuzz target: the records of the preloaded library's control queues. Any
// message decodes only when it is exactly one record long, and then every
// field is the message's own bytes; the command's log name stays short.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "QLVeskProcess/QLVeskProcessProtocol.h"

namespace {

template <typename Record>
void check(const uint8_t* data, std::size_t size) {
    Record record;
    std::memset(&record, 0xa5, sizeof(record));
    Record untouched = record;
    const bool decoded = Quellora::decodeVeskProcessRecord(data, size, record);
    if (decoded != (size == sizeof(Record))) {
        std::fprintf(stderr, "vesk process records: %zu bytes decoded as %d\n", size, decoded);
        std::abort();
    }
    if (!decoded) {
        if (std::memcmp(&record, &untouched, sizeof(record)) != 0) std::abort();
        return;
    }
    // Little-endian fields on a little-endian host: the record is the bytes.
    if (std::memcmp(&record, data, sizeof(record)) != 0) std::abort();
    if (Quellora::veskProcessCommandName(record.command).size() > 64) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    check<vesk_process_request_t>(data, size);
    check<vesk_process_response_t>(data, size);
    if (size >= 4)
        Quellora::veskProcessQueueName(
            static_cast<int32_t>(data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24));
    return 0;
}
