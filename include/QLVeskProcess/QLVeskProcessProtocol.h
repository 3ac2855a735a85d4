// The records an owner process and the preloaded library exchange over their
// message queues: 24-byte requests on the library's queue, one 24-byte reply
// per request on the requester's own queue, both named
// "vesk-process-client-" plus the receiving process's id.
#ifndef QLVESKPROCESS_QLVESKPROCESSPROTOCOL_H
#define QLVESKPROCESS_QLVESKPROCESSPROTOCOL_H

#include "QLVeskProcess/QLVeskProcessExport.h"

#include <cstddef>
#include <cstdint>
#include <string>

enum {
    QL_VESK_PROCESS_OPEN = 0,
    QL_VESK_PROCESS_CONFIGURE = 1,
    QL_VESK_PROCESS_START = 2,
    QL_VESK_PROCESS_STOP = 3,
    QL_VESK_PROCESS_COLLECT = 4,
    QL_VESK_PROCESS_ABORT = 5,
    QL_VESK_PROCESS_CLOSE = 6
};

struct vesk_process_request_t {
    uint64_t command;
    int32_t pid;
    uint32_t reserved;
    double interval;
};

struct vesk_process_response_t {
    uint64_t command;
    int32_t pid;
    int32_t result;
    uint64_t reserved;
};

static_assert(sizeof(vesk_process_request_t) == 24, "requests are 24 bytes");
static_assert(sizeof(vesk_process_response_t) == 24, "replies are 24 bytes");

namespace Quellora {

// "vesk-process-client-" followed by the id in decimal.
QLVESKPROCESS_EXPORT std::string veskProcessQueueName(int32_t pid);

// The command's name for log lines: "QL_VESK_PROCESS_OPEN" and so on,
// "QL_VESK_PROCESS_UNKNOWN (<value>)" for any other value.
QLVESKPROCESS_EXPORT std::string veskProcessCommandName(uint64_t command);

// A record from the bytes of one received message: false, with the record
// untouched, unless the message is exactly 24 bytes.
QLVESKPROCESS_EXPORT bool decodeVeskProcessRecord(const void* data, std::size_t size, vesk_process_request_t& record);
QLVESKPROCESS_EXPORT bool decodeVeskProcessRecord(const void* data, std::size_t size, vesk_process_response_t& record);

}  // namespace Quellora

#endif
