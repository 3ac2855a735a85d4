// A stand-in for the process that owns a preloaded program: it makes its own
// reply queue, sends requests on the program's queue and prints one line per
// step. It knows the library only through the queue names and the 24-byte
// records, laid out here byte by byte.
//
//   ql_vesk_owner TARGET-PID STEP...
//
// Steps: open, configure=SECONDS, start, stop, collect, abort, close and
// cmd=N send a request and wait for its reply ("NAME RESULT", "NAME none"
// when none comes within 20 s); send=N sends command N without waiting;
// replies=N reads N replies; short sends a 16-byte message; garbage=N sends
// N records of random bytes; as=PID puts PID in the sender field of later
// requests; mode=OCTAL, noqueue (before the first step) choose the reply
// queue; rmqueue removes it; run=MS lets the program run; pause prints
// "paused" and waits to be killed.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/interprocess/ipc/message_queue.hpp>
#include <boost/interprocess/permissions.hpp>

namespace bi = boost::interprocess;

namespace {

std::string queueName(long pid) { return "vesk-process-client-" + std::to_string(pid); }

void put64(unsigned char* at, uint64_t value) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}
void put32(unsigned char* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}
uint64_t get64(const unsigned char* at) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | at[i];
    return value;
}
uint32_t get32(const unsigned char* at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | at[i];
    return value;
}

struct Owner {
    long target = 0;
    long sender = getpid();
    unsigned mode = 0600;
    bool haveQueue = true;
    bool madeQueue = false;
    std::unique_ptr<bi::message_queue> replies;
    std::unique_ptr<bi::message_queue> requests;

    void makeQueue() {
        if (madeQueue || !haveQueue) return;
        madeQueue = true;
        bi::message_queue::remove(queueName(getpid()).c_str());
        replies.reset(
            new bi::message_queue(bi::create_only, queueName(getpid()).c_str(), 7, 24, bi::permissions(mode)));
    }
    bi::message_queue& library() {
        if (!requests) requests.reset(new bi::message_queue(bi::open_only, queueName(target).c_str()));
        return *requests;
    }
    void send(uint64_t command, double interval = 0.0) {
        unsigned char record[24] = {};
        put64(record, command);
        put32(record + 8, static_cast<uint32_t>(static_cast<int32_t>(sender)));
        uint64_t bits = 0;
        memcpy(&bits, &interval, sizeof(bits));
        put64(record + 16, bits);
        library().send(record, sizeof(record), 0);
    }
    // "RESULT" of the next reply, "none" when none comes in time, "bad" for
    // a reply that is not the library's.
    std::string reply(uint64_t command, bool checkCommand) {
        if (!replies) return "none";
        unsigned char record[24];
        bi::message_queue::size_type size = 0;
        unsigned priority = 0;
        const auto deadline = boost::posix_time::microsec_clock::universal_time() + boost::posix_time::seconds(20);
        if (!replies->timed_receive(record, sizeof(record), size, priority, deadline)) return "none";
        if (size != 24 || static_cast<int32_t>(get32(record + 8)) != target) return "bad";
        if (checkCommand && get64(record) != command) return "bad";
        return std::to_string(static_cast<int32_t>(get32(record + 12)));
    }
};

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: ql_vesk_owner TARGET-PID STEP...\n");
        return 2;
    }
    Owner owner;
    owner.target = strtol(argv[1], nullptr, 10);
    const char* const names[] = {"open", "configure", "start", "stop", "collect", "abort", "close"};
    try {
        for (int i = 2; i < argc; ++i) {
            const std::string step = argv[i];
            if (startsWith(step, "mode=")) {
                owner.mode = static_cast<unsigned>(strtoul(step.c_str() + 5, nullptr, 8));
                continue;
            }
            if (step == "noqueue") {
                owner.haveQueue = false;
                continue;
            }
            owner.makeQueue();
            if (startsWith(step, "as=")) {
                owner.sender = strtol(step.c_str() + 3, nullptr, 10);
            } else if (startsWith(step, "run=")) {
                std::this_thread::sleep_for(std::chrono::milliseconds(strtol(step.c_str() + 4, nullptr, 10)));
            } else if (startsWith(step, "send=")) {
                owner.send(strtoull(step.c_str() + 5, nullptr, 10));
            } else if (startsWith(step, "replies=")) {
                for (long n = strtol(step.c_str() + 8, nullptr, 10); n > 0; --n) {
                    printf("reply %s\n", owner.reply(0, false).c_str());
                    fflush(stdout);
                }
            } else if (step == "short") {
                unsigned char record[16] = {};
                owner.library().send(record, sizeof(record), 0);
            } else if (startsWith(step, "garbage=")) {
                std::mt19937_64 random(42);
                for (long n = strtol(step.c_str() + 8, nullptr, 10); n > 0; --n) {
                    unsigned char record[24];
                    for (int b = 0; b < 24; b += 8) put64(record + b, random());
                    owner.library().send(record, sizeof(record), 0);
                }
            } else if (step == "rmqueue") {
                owner.replies.reset();
                bi::message_queue::remove(queueName(getpid()).c_str());
            } else if (step == "pause") {
                printf("paused\n");
                fflush(stdout);
                for (;;) pause();
            } else {
                uint64_t command = 0;
                double interval = 0.0;
                std::string name = step;
                if (startsWith(step, "configure=")) {
                    command = 1;
                    interval = strtod(step.c_str() + 10, nullptr);
                    name = "configure";
                } else if (startsWith(step, "cmd=")) {
                    command = strtoull(step.c_str() + 4, nullptr, 10);
                } else {
                    bool known = false;
                    for (uint64_t c = 0; c < 7; ++c) {
                        if (step == names[c]) {
                            command = c;
                            known = true;
                        }
                    }
                    if (!known) {
                        fprintf(stderr, "unknown step %s\n", step.c_str());
                        return 2;
                    }
                }
                owner.send(command, interval);
                printf("%s %s\n", name.c_str(), owner.reply(command, true).c_str());
                fflush(stdout);
            }
        }
    } catch (const std::exception& e) {
        printf("error %s\n", e.what());
        fflush(stdout);
        if (owner.madeQueue) bi::message_queue::remove(queueName(getpid()).c_str());
        return 1;
    }
    if (owner.replies) bi::message_queue::remove(queueName(getpid()).c_str());
    return 0;
}
