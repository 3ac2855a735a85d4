// Stand-in for the profiler that serves scripting clients: creates both
// queues, reads requests in order and answers each as told on the command
// line. Keeps an activity flag (start sets it, stop clears it) and a target
// process. Every request is written to the log file before it is answered, as
// "kind sender value state", where state is the /proc state letter of the
// target for a set-target request and "-" otherwise.
//
//   ql_script_peer --log PATH [--reply KIND=ANSWER]... [--send-max N]
//                  [--receive-max N] [--mode OCTAL] [--leave STORED]
//   ql_script_peer --log PATH --hold-lock PATH
//   ql_script_peer --log PATH --forge WHAT
// ANSWER: comma-separated "code:N" (result, default 0), "value:N" (value field),
// "hold:PATH" (answer late: once PATH exists), "size:N" (reply of N bytes),
// "never".
// Prints "ready" on standard output once the queues exist; SIGTERM removes
// the queues and ends it. --mode gives the queues that mode (Boost's default
// is 0644); --leave puts STORED replies on the reply queue and ends at once,
// leaving the queues behind. --hold-lock takes the scripting clients' record
// lock on PATH, prints "ready" and holds it until it is killed. --forge
// changes the reply queue as a user who may write it can, without its lock,
// so that it claims one stored reply ("length": of 2048 bytes; "index": whose
// index entry points far outside the object; "count": 1,000,000 of them),
// then wakes its waiting receivers; "lock" takes the reply queue's lock,
// prints "ready" and holds it until it is killed.
#include "QLVeskScript/QLScriptProtocol.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/interprocess/ipc/message_queue.hpp>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace bi = boost::interprocess;

namespace {

struct Answer {
    int code = 0;
    bool setsValue = false;
    int value = 0;
    std::string holdPath;
    int size = sizeof(script_reply_t);
    bool never = false;
};

volatile sig_atomic_t stopping = 0;

void onTerm(int) { stopping = 1; }

Answer parseAnswer(const std::string& text) {
    Answer a;
    std::stringstream in(text);
    std::string token;
    while (std::getline(in, token, ',')) {
        const auto colon = token.find(':');
        const std::string key = token.substr(0, colon);
        const int number = colon == std::string::npos ? 0 : std::atoi(token.c_str() + colon + 1);
        if (key == "code")
            a.code = number;
        else if (key == "value") {
            a.setsValue = true;
            a.value = number;
        } else if (key == "size")
            a.size = number;
        else if (key == "hold")
            a.holdPath = token.substr(colon + 1);
        else if (key == "never")
            a.never = true;
    }
    return a;
}

char processState(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto paren = text.rfind(')');
    if (paren == std::string::npos || paren + 2 >= text.size()) return '?';
    return text[paren + 2];
}

// Boost 1.74's layout of a queue, from its own types.
using QueueHeader = bi::ipcdetail::mq_hdr_t<bi::offset_ptr<void>>;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
constexpr size_t kUserOffset =
    bi::ipcdetail::managed_open_or_create_impl<bi::shared_memory_object, 0, true, false>::ManagedOpenOrCreateUserOffset;
constexpr size_t kCount = kUserOffset + offsetof(QueueHeader, m_cur_num_msg);
constexpr size_t kFirst = kUserOffset + offsetof(QueueHeader, m_cur_first_msg);
constexpr size_t kIndexPointer = kUserOffset + offsetof(QueueHeader, mp_index);
constexpr size_t kReceiveSignal = kUserOffset + offsetof(QueueHeader, m_cond_recv);
constexpr size_t kLock = kUserOffset + offsetof(QueueHeader, m_mutex);
#pragma GCC diagnostic pop

int forge(const std::string& what) {
    const int fd = open((std::string("/dev/shm/") + QL_SCRIPT_RECEIVE_QUEUE).c_str(), O_RDWR);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return 4;
    void* mapped = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) return 4;
    auto* bytes = static_cast<unsigned char*>(mapped);
    auto word = [&](size_t at) -> uint64_t& { return *reinterpret_cast<uint64_t*>(bytes + at); };
    // One stored reply is the one at the first stored slot.
    const size_t entry = kIndexPointer + word(kIndexPointer) + word(kFirst) * sizeof(uint64_t);
    if (what == "lock") {
        if (pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(bytes + kLock)) != 0) return 5;
        std::printf("ready\n");
        std::fflush(stdout);
        for (;;) pause();
    }
    if (what == "length")
        word(entry + word(entry)) = 2048;
    else if (what == "index")
        word(entry) = uint64_t(1) << 30;
    else if (what != "count")
        return 2;
    word(kCount) = what == "count" ? 1000000 : 1;
    pthread_cond_broadcast(reinterpret_cast<pthread_cond_t*>(bytes + kReceiveSignal));
    std::printf("forged\n");
    return 0;
}

void sleepMs(int ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && !stopping) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string logPath;
    std::map<int64_t, Answer> answers;
    size_t sendMax = sizeof(script_request_t), receiveMax = sizeof(script_reply_t);
    unsigned mode = 0644;
    int leave = -1;
    std::string holdLock, forgery;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i], arg = argv[i + 1];
        if (option == "--log")
            logPath = arg;
        else if (option == "--send-max")
            sendMax = std::stoul(arg);
        else if (option == "--receive-max")
            receiveMax = std::stoul(arg);
        else if (option == "--mode")
            mode = std::stoul(arg, nullptr, 8);
        else if (option == "--leave")
            leave = std::stoi(arg);
        else if (option == "--hold-lock")
            holdLock = arg;
        else if (option == "--forge")
            forgery = arg;
        else if (option == "--reply")
            answers[std::stoll(arg)] = parseAnswer(arg.substr(arg.find('=') + 1));
    }
    std::FILE* log = std::fopen(logPath.c_str(), "w");
    if (!log) return 2;

    struct sigaction sa = {};
    sa.sa_handler = onTerm;
    sigaction(SIGTERM, &sa, nullptr);

    if (!forgery.empty()) return forge(forgery);

    if (!holdLock.empty()) {
        const int fd = open(holdLock.c_str(), O_RDWR);
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (fd < 0 || fcntl(fd, F_SETLK, &lock) != 0) return 3;
        std::printf("ready\n");
        std::fflush(stdout);
        while (!stopping) pause();
        return 0;
    }

    bi::message_queue::remove(QL_SCRIPT_SEND_QUEUE);
    bi::message_queue::remove(QL_SCRIPT_RECEIVE_QUEUE);
    bi::message_queue requests(bi::create_only, QL_SCRIPT_SEND_QUEUE, 8, sendMax, bi::permissions(mode));
    bi::message_queue replies(bi::create_only, QL_SCRIPT_RECEIVE_QUEUE, 8, receiveMax, bi::permissions(mode));
    if (leave >= 0) {
        const script_reply_t reply = {};
        for (int i = 0; i < leave; ++i) replies.send(&reply, sizeof reply, 0);
    }
    std::printf("ready\n");
    std::fflush(stdout);
    if (leave >= 0) return 0;

    int active = 0, target = 0;
    while (!stopping) {
        unsigned char buffer[64];
        bi::message_queue::size_type received = 0;
        unsigned int priority = 0;
        const auto until = boost::posix_time::microsec_clock::universal_time() + boost::posix_time::milliseconds(50);
        if (!requests.timed_receive(buffer, sendMax, received, priority, until)) continue;
        script_request_t request = {};
        std::memcpy(&request, buffer, received < sizeof request ? received : sizeof request);
        const char state = request.kind == QL_SCRIPT_SET_TARGET_PROCESS ? processState(request.value) : '-';
        std::fprintf(log, "%lld %d %d %c\n", static_cast<long long>(request.kind), request.sender, request.value,
                     state);
        std::fflush(log);

        const auto found = answers.find(request.kind);
        const Answer answer = found == answers.end() ? Answer() : found->second;
        script_reply_t reply = {};
        if (request.kind == QL_SCRIPT_START_SESSION) active = 1;
        if (request.kind == QL_SCRIPT_STOP_SESSION) active = 0;
        if (request.kind == QL_SCRIPT_SET_TARGET_PROCESS) target = request.value;
        if (request.kind == QL_SCRIPT_IS_ACTIVE) reply.value = active;
        if (request.kind == QL_SCRIPT_GET_TARGET_PROCESS) reply.value = target;
        if (answer.setsValue) reply.value = answer.value;
        reply.result = answer.code;
        if (answer.never) continue;
        while (!answer.holdPath.empty() && access(answer.holdPath.c_str(), F_OK) != 0 && !stopping) sleepMs(5);
        unsigned char out[64] = {};
        std::memcpy(out, &reply, sizeof reply);
        replies.send(out, static_cast<size_t>(answer.size), 0);
    }
    bi::message_queue::remove(QL_SCRIPT_SEND_QUEUE);
    bi::message_queue::remove(QL_SCRIPT_RECEIVE_QUEUE);
    return 0;
}
