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
// "paused" and waits to be killed; limit=MS bounds each later request;
// waitgone waits until the program has gone (for at most two minutes: the
// test that ends it may itself be slow to get there).
//
// No request waits longer than its limit: the send and the wait for the
// reply run on a thread of their own, which the owner gives up on when the
// limit passes ("NAME none") or as soon as the program has gone ("NAME
// gone"): its process id no longer names a live process started at the time
// the owner first saw.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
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

// The owner's queues. Requests run on threads of their own, and one given
// up on may still be sending while later steps run: the queues are shared
// with such threads (a step that lets one go never destroys it under them),
// and only one reader ever receives on the reply queue, so that a request
// given up on never takes the reply of a later one.
struct Owner {
    long target = 0;
    unsigned mode = 0600;
    bool haveQueue = true;
    bool madeQueue = false;

    ~Owner() { stopReading(); }

    void makeQueue() {
        if (madeQueue || !haveQueue) return;
        madeQueue = true;
        bi::message_queue::remove(queueName(getpid()).c_str());
        std::shared_ptr<bi::message_queue> made(
            new bi::message_queue(bi::create_only, queueName(getpid()).c_str(), 7, 24, bi::permissions(mode)));
        std::lock_guard<std::mutex> guard(lock_);
        replies_ = made;
        stopping_ = false;
        reader_ = std::thread([this, made] { read(*made); });
    }
    // Stops reading and lets the reply queue go.
    void dropQueue() {
        stopReading();
        std::lock_guard<std::mutex> guard(lock_);
        replies_.reset();
    }
    bool hasQueue() {
        std::lock_guard<std::mutex> guard(lock_);
        return static_cast<bool>(replies_);
    }
    std::shared_ptr<bi::message_queue> library() {
        std::lock_guard<std::mutex> guard(lock_);
        if (!requests_) requests_.reset(new bi::message_queue(bi::open_only, queueName(target).c_str()));
        return requests_;
    }
    void send(uint64_t command, long sender, double interval = 0.0) {
        unsigned char record[24] = {};
        put64(record, command);
        put32(record + 8, static_cast<uint32_t>(static_cast<int32_t>(sender)));
        uint64_t bits = 0;
        memcpy(&bits, &interval, sizeof(bits));
        put64(record + 16, bits);
        library()->send(record, sizeof(record), 0);
    }
    // "RESULT" of the next reply, "none" when none comes in time, "bad" for
    // a reply that is not the library's. With `checkCommand`, a reply to
    // another command (a late one to a request given up on) is passed over.
    // A request given up on (`givenUp`, see giveUp) takes no more replies.
    std::string reply(uint64_t command, bool checkCommand, long limitMillis = 20000,
                      const std::atomic<bool>* givenUp = nullptr) {
        if (!hasQueue()) return "none";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMillis);
        const auto over = [givenUp] { return givenUp && givenUp->load(); };
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            if (!arrived_.wait_until(guard, deadline, [&] { return over() || !received_.empty(); }) || over())
                return "none";
            const Record record = received_.front();
            received_.pop_front();
            if (record.size != 24 || static_cast<int32_t>(get32(record.bytes + 8)) != target) return "bad";
            if (!checkCommand || get64(record.bytes) == command)
                return std::to_string(static_cast<int32_t>(get32(record.bytes + 12)));
        }
    }

    void giveUp(std::atomic<bool>& givenUp) {
        std::lock_guard<std::mutex> guard(lock_);
        givenUp = true;
        arrived_.notify_all();
    }

private:
    struct Record {
        unsigned char bytes[24];
        bi::message_queue::size_type size;
    };

    void read(bi::message_queue& queue) {
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(lock_);
                if (stopping_) return;
            }
            Record record;
            unsigned priority = 0;
            const auto deadline =
                boost::posix_time::microsec_clock::universal_time() + boost::posix_time::milliseconds(50);
            if (!queue.timed_receive(record.bytes, sizeof(record.bytes), record.size, priority, deadline)) continue;
            std::lock_guard<std::mutex> guard(lock_);
            received_.push_back(record);
            arrived_.notify_all();
        }
    }
    void stopReading() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stopping_ = true;
        }
        if (reader_.joinable()) reader_.join();
    }

    std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<Record> received_;
    bool stopping_ = false;
    std::thread reader_;
    std::shared_ptr<bi::message_queue> replies_;
    std::shared_ptr<bi::message_queue> requests_;
};

// Field 22 of /proc/PID/stat, the start time in clock ticks after boot; 0
// when the process is gone or a zombie.
unsigned long long startTimeOf(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return 0;
    const size_t paren = line.rfind(')');
    if (paren == std::string::npos) return 0;
    std::istringstream fields(line.substr(paren + 2));
    std::string field;
    fields >> field;
    if (field == "Z" || field == "X" || field == "x") return 0;
    for (int index = 4; index < 22 && fields >> field; ++index) {
    }
    unsigned long long start = 0;
    fields >> start;
    return start;
}

// One request on a thread of its own.
struct Pending {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    std::atomic<bool> givenUp{false};
    std::string result;
    std::string error;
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
    long sender = getpid();
    const unsigned long long targetStart = startTimeOf(owner.target);
    long limitMillis = 20000;
    bool abandoned = false;
    const auto gone = [&] { return targetStart == 0 || startTimeOf(owner.target) != targetStart; };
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
            if (startsWith(step, "limit=")) {
                limitMillis = strtol(step.c_str() + 6, nullptr, 10);
                continue;
            }
            owner.makeQueue();
            if (startsWith(step, "as=")) {
                sender = strtol(step.c_str() + 3, nullptr, 10);
            } else if (startsWith(step, "run=")) {
                std::this_thread::sleep_for(std::chrono::milliseconds(strtol(step.c_str() + 4, nullptr, 10)));
            } else if (startsWith(step, "send=")) {
                owner.send(strtoull(step.c_str() + 5, nullptr, 10), sender);
            } else if (startsWith(step, "replies=")) {
                for (long n = strtol(step.c_str() + 8, nullptr, 10); n > 0; --n) {
                    printf("reply %s\n", owner.reply(0, false).c_str());
                    fflush(stdout);
                }
            } else if (step == "short") {
                unsigned char record[16] = {};
                owner.library()->send(record, sizeof(record), 0);
            } else if (startsWith(step, "garbage=")) {
                std::mt19937_64 random(42);
                for (long n = strtol(step.c_str() + 8, nullptr, 10); n > 0; --n) {
                    unsigned char record[24];
                    for (int b = 0; b < 24; b += 8) put64(record + b, random());
                    owner.library()->send(record, sizeof(record), 0);
                }
            } else if (step == "rmqueue") {
                owner.dropQueue();
                bi::message_queue::remove(queueName(getpid()).c_str());
            } else if (step == "waitgone") {
                const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
                while (!gone() && std::chrono::steady_clock::now() < end)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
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
                std::shared_ptr<Pending> pending(new Pending);
                std::thread([&owner, pending, command, sender, interval, limitMillis] {
                    std::string result;
                    std::string error;
                    try {
                        owner.send(command, sender, interval);
                        result = owner.reply(command, true, limitMillis, &pending->givenUp);
                    } catch (const std::exception& e) {
                        error = e.what();
                    }
                    std::lock_guard<std::mutex> guard(pending->lock);
                    pending->result = result;
                    pending->error = error;
                    pending->done = true;
                    pending->changed.notify_all();
                }).detach();
                const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMillis);
                std::string line = "none";
                std::unique_lock<std::mutex> guard(pending->lock);
                for (;;) {
                    if (pending->changed.wait_for(guard, std::chrono::milliseconds(20),
                                                  [&] { return pending->done; }) &&
                        pending->error.empty()) {
                        line = pending->result;
                        break;
                    }
                    if (gone()) {
                        line = "gone";
                        break;
                    }
                    // A queue that went away under a live program: it is
                    // on its way out, or was never there.
                    if (std::chrono::steady_clock::now() >= end) {
                        if (pending->done) throw std::runtime_error(pending->error);
                        break;
                    }
                }
                // A request given up on may still hold the queues: none is
                // ever closed under it.
                if (!pending->done) abandoned = true;
                guard.unlock();
                owner.giveUp(pending->givenUp);
                printf("%s %s\n", name.c_str(), line.c_str());
                fflush(stdout);
            }
        }
    } catch (const std::exception& e) {
        printf("error %s\n", e.what());
        fflush(stdout);
        if (owner.madeQueue) bi::message_queue::remove(queueName(getpid()).c_str());
        if (abandoned) _exit(1);
        return 1;
    }
    if (owner.hasQueue()) bi::message_queue::remove(queueName(getpid()).c_str());
    if (abandoned) _exit(0);
    return 0;
}
