// Client side of the scripting protocol. Every request is one round trip: the
// two queues the profiler created are checked and opened anew, stale replies
// drained, the 16-byte request sent and the 24-byte reply awaited. The
// library writes its diagnostics straight to standard error and starts no
// thread.
#include "QLVeskScript/QLVeskScript.h"

#include "QLScriptLock.h"
#include "QLScriptQueue.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/interprocess/exceptions.hpp>

#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace bi = boost::interprocess;

namespace {

constexpr int kDefaultTimeLimitMs = 30000;
// The connect wait: 501 tries, 10 ms apart.
constexpr int kConnectTries = 501;
constexpr long kConnectPollNs = 10 * 1000 * 1000;

Quellora::QLScriptLock lockFile(QL_SCRIPT_LOCK_PATH);
int timeLimitMs = kDefaultTimeLimitMs;

boost::posix_time::ptime deadline() {
    return boost::posix_time::microsec_clock::universal_time() + boost::posix_time::milliseconds(timeLimitMs);
}

void sleepPollInterval() {
    struct timespec ts = {0, kConnectPollNs};
    while (::nanosleep(&ts, &ts) != 0) {
    }
}

int scriptRoundTrip(int kind, int value, int* out, bool poll) {
    if (kind == QL_SCRIPT_CONNECT) {
        std::string problem;
        if (!lockFile.acquire(problem)) {
            if (!problem.empty()) fprintf(stderr, "ERROR: Unable to take the scripting lock - %s\n", problem.c_str());
            return QL_SCRIPT_BUSY;
        }
    }

    script_reply_t reply;
    std::size_t received = 0;
    try {
        // Opening waits at most for the time limit too: a queue that was
        // never finished must not hold the caller.
        Quellora::QLScriptQueue requests(QL_SCRIPT_SEND_QUEUE, sizeof(script_request_t));
        Quellora::QLScriptQueue replies(QL_SCRIPT_RECEIVE_QUEUE, sizeof(script_reply_t));
        std::string problem;
        const boost::posix_time::ptime openBy = deadline();
        if (!requests.open(openBy, problem) || !replies.open(openBy, problem)) {
            fprintf(stderr, "ERROR: Unable to send message - %s\n", problem.c_str());
            return QL_SCRIPT_NO_CONNECTION;
        }

        // Replies left over from an earlier exchange (a connect that gave up
        // before its reply came) would otherwise answer this request.
        Quellora::QLScriptQueue::Outcome outcome;
        const boost::posix_time::ptime drainBy = deadline();
        while ((outcome = replies.receive(&reply, received, false, drainBy, problem)) ==
               Quellora::QLScriptQueue::Done) {
        }
        if (outcome == Quellora::QLScriptQueue::Failed) {
            fprintf(stderr, "ERROR: Unable to send message - %s\n", problem.c_str());
            return QL_SCRIPT_NO_CONNECTION;
        }

        script_request_t request;
        memset(&request, 0, sizeof request);
        request.kind = kind;
        request.sender = static_cast<int32_t>(::getpid());
        request.value = value;
        outcome = requests.send(&request, sizeof request, deadline(), problem);
        if (outcome == Quellora::QLScriptQueue::TimedOut) {
            fprintf(stderr, "ERROR: Unable to send message - request queue still full after %d ms\n", timeLimitMs);
            return QL_SCRIPT_NO_CONNECTION;
        }
        if (outcome == Quellora::QLScriptQueue::Failed) {
            fprintf(stderr, "ERROR: Unable to send message - %s\n", problem.c_str());
            return QL_SCRIPT_NO_CONNECTION;
        }

        if (poll) {
            // The tries share one limit for the queue's lock.
            const boost::posix_time::ptime pollBy = deadline();
            outcome = Quellora::QLScriptQueue::TimedOut;
            for (int attempt = 0; attempt < kConnectTries && outcome == Quellora::QLScriptQueue::TimedOut; ++attempt) {
                if (attempt > 0) sleepPollInterval();
                outcome = replies.receive(&reply, received, false, pollBy, problem);
            }
            if (outcome == Quellora::QLScriptQueue::TimedOut) return QL_SCRIPT_NO_CONNECTION;
        } else {
            // A profiler that took the request and died must not hang the
            // caller for ever.
            outcome = replies.receive(&reply, received, true, deadline(), problem);
            if (outcome == Quellora::QLScriptQueue::TimedOut) {
                fprintf(stderr, "ERROR: Unable to send message - no reply within %d ms\n", timeLimitMs);
                return QL_SCRIPT_NO_CONNECTION;
            }
        }
        if (outcome == Quellora::QLScriptQueue::Failed) {
            fprintf(stderr, "ERROR: Unable to send message - %s\n", problem.c_str());
            return QL_SCRIPT_NO_CONNECTION;
        }
    } catch (const bi::interprocess_exception& e) {
        fprintf(stderr, "ERROR: Unable to send message - %s\n", e.what());
        return QL_SCRIPT_NO_CONNECTION;
    }

    if (received != sizeof reply) {
        fprintf(stderr, "WARNING: unexpected message size: %lu != %lu\n", static_cast<unsigned long>(received),
                static_cast<unsigned long>(sizeof reply));
        return QL_SCRIPT_ERROR;
    }
    if (out) *out = reply.value;
    if (kind == QL_SCRIPT_DISCONNECT) lockFile.release();
    return reply.result;
}

}  // namespace

extern "C" {

int VKConnect(void) { return _VKConnect(); }

int _VKConnect(void) { return scriptRoundTrip(QL_SCRIPT_CONNECT, 0, nullptr, true); }

int _VKSendMessage(int kind, int value, int* out) { return scriptRoundTrip(kind, value, out, false); }

int VKDisconnect(void) { return _VKSendMessage(QL_SCRIPT_DISCONNECT, 0, nullptr); }

int VKStartSession(void) { return _VKSendMessage(QL_SCRIPT_START_SESSION, 0, nullptr); }

int VKStopSession(void) { return _VKSendMessage(QL_SCRIPT_STOP_SESSION, 0, nullptr); }

int VKIsActive(int* active) { return _VKSendMessage(QL_SCRIPT_IS_ACTIVE, 0, active); }

int VKSetTargetProcess(int pid) { return _VKSendMessage(QL_SCRIPT_SET_TARGET_PROCESS, pid, nullptr); }

int VKGetTargetProcess(int* pid) {
    if (pid) *pid = -1;
    return _VKSendMessage(QL_SCRIPT_GET_TARGET_PROCESS, 0, pid);
}

const char* VKGetErrorDescription(int code) {
    switch (code) {
        case QL_SCRIPT_OK: return "OK";
        case QL_SCRIPT_NO_CONNECTION: return "No Connection";
        case QL_SCRIPT_UNAVAILABLE: return "Unavailable";
        case QL_SCRIPT_BUSY: return "Busy";
        case QL_SCRIPT_INVALID_TARGET: return "Invalid Target Process";
        case QL_SCRIPT_ERROR: return "Error";
        default: return "Unknown";
    }
}

void _VKSetTimeLimit(int milliseconds) { timeLimitMs = milliseconds > 0 ? milliseconds : kDefaultTimeLimitMs; }

}  // extern "C"
