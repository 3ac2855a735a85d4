/*
 * Names the queues and commands of the request protocol and turns received bytes into request or
 * response records, reading the fields as little-endian in their wire order.
 */
#include "QLVeskProcess/QLVeskProcessProtocol.h"

#include <cstring>

#include "QLCore/QLDataExtractor.h"

namespace Quellora {

// Both ends must build the name here to meet: process 42 listens on "vesk-process-client-42", and
// replies to it go there.
std::string veskProcessQueueName(int32_t pid) { return "vesk-process-client-" + std::to_string(pid); }

std::string veskProcessCommandName(uint64_t command) {
    // Indexed by command number, so the order must match the protocol's values.
    static const char* const names[] = {"QL_VESK_PROCESS_OPEN", "QL_VESK_PROCESS_CONFIGURE", "QL_VESK_PROCESS_START",
                                        "QL_VESK_PROCESS_STOP", "QL_VESK_PROCESS_COLLECT",   "QL_VESK_PROCESS_ABORT",
                                        "QL_VESK_PROCESS_CLOSE"};
    // The command is unsigned, so one bound is enough: 6 is the last name, 7 gives
    // "QL_VESK_PROCESS_UNKNOWN (7)".
    if (command < sizeof(names) / sizeof(names[0])) return names[command];
    return "QL_VESK_PROCESS_UNKNOWN (" + std::to_string(command) + ")";
}

bool decodeVeskProcessRecord(const void* data, std::size_t size, vesk_process_request_t& record) {
    if (size != sizeof(vesk_process_request_t)) return false;
    QLDataExtractor in(data, size, QLDataExtractor::LittleEndian);
    vesk_process_request_t decoded;
    decoded.command = in.getU64();
    decoded.pid = in.getS32();
    decoded.reserved = in.getU32();
    const uint64_t bits = in.getU64();
    // Copies the bit pattern, not the number, so a NaN or infinity passes through; configure()
    // refuses those.
    std::memcpy(&decoded.interval, &bits, sizeof(bits));
    if (!in.ok()) return false;
    // Assigned only after every read succeeded, so a failure leaves the caller's record untouched.
    record = decoded;
    return true;
}

bool decodeVeskProcessRecord(const void* data, std::size_t size, vesk_process_response_t& record) {
    if (size != sizeof(vesk_process_response_t)) return false;
    QLDataExtractor in(data, size, QLDataExtractor::LittleEndian);
    vesk_process_response_t decoded;
    decoded.command = in.getU64();
    decoded.pid = in.getS32();
    decoded.result = in.getS32();
    decoded.reserved = in.getU64();
    if (!in.ok()) return false;
    record = decoded;
    return true;
}

}  // namespace Quellora
