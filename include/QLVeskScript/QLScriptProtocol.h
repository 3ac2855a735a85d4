// The records and names of the scripting protocol between a client of
// libQLVeskScript and the running profiler that serves it: the lock file that
// makes clients take turns, the two message queues the profiler creates, and
// the fixed-size request and reply records.
#ifndef QLVESKSCRIPT_QLSCRIPTPROTOCOL_H
#define QLVESKSCRIPT_QLSCRIPTPROTOCOL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QL_SCRIPT_LOCK_PATH "/tmp/quellora-veskscript-lock"
// Requests, client to profiler; Boost.Interprocess message queue.
#define QL_SCRIPT_SEND_QUEUE "quellora-veskscript-send"
// Replies, profiler to client.
#define QL_SCRIPT_RECEIVE_QUEUE "quellora-veskscript-receive"

// Request kinds.
enum {
    QL_SCRIPT_CONNECT = 1,
    QL_SCRIPT_DISCONNECT = 2,
    QL_SCRIPT_START_SESSION = 3,
    QL_SCRIPT_STOP_SESSION = 4,
    QL_SCRIPT_IS_ACTIVE = 5,
    QL_SCRIPT_SET_TARGET_PROCESS = 6,
    QL_SCRIPT_GET_TARGET_PROCESS = 7
};

// Result codes made by the library (the profiler may answer any int too).
enum {
    QL_SCRIPT_OK = 0,
    QL_SCRIPT_NO_CONNECTION = -1,
    QL_SCRIPT_UNAVAILABLE = -2,
    QL_SCRIPT_BUSY = -3,
    QL_SCRIPT_INVALID_TARGET = -4,
    QL_SCRIPT_ERROR = -1000
};

// 16 bytes in the machine's byte order, sent with priority 0.
typedef struct script_request_t {
    int64_t kind;    // request kind, the caller's int widened with its sign
    int32_t sender;  // process id of the client
    int32_t value;   // target process id for kind 6, else 0
} script_request_t;

// 24 bytes; the client reads only `value` and `result`.
typedef struct script_reply_t {
    uint8_t peer[12];  // the profiler's own bytes
    int32_t value;     // activity flag (kind 5) or target process id (kind 7)
    int32_t result;    // result code returned to the caller
    int32_t unused;
} script_reply_t;

#ifdef __cplusplus
}
static_assert(sizeof(script_request_t) == 16, "request record is 16 bytes");
static_assert(sizeof(script_reply_t) == 24, "reply record is 24 bytes");
#endif

#endif
