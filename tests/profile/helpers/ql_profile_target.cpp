// A target program for the Linux process, thread and debugger tests. It
// writes what the test needs to know into the report file given as its
// second argument, then keeps running until it is killed:
//   threads <report> <n>      n threads in all, each asleep, and the marker
//   memory <report>           a marker, a counter that grows each
//                             millisecond and a flag that, once the test
//                             writes it, is reported as "seen <value>"
//   vfork <report> <ms>       a vfork child that sleeps ms milliseconds and
//                             exits; the parent then reports "resumed"
//   churn <report> <n>        n threads, each starting a thread that ends at
//                             once, over and over
//   exec <report> <file>      a second thread ("thread <tid>") and the
//                             marker; once file exists, executes itself in
//                             memory mode with the same report
#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* reportPath = nullptr;

// Appends a line to the report file.
void report(const std::string& line) {
    const int fd = open(reportPath, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) return;
    const std::string text = line + "\n";
    ssize_t ignored = write(fd, text.data(), text.size());
    (void)ignored;
    close(fd);
}

std::string hex(const volatile void* address) {
    char text[32];
    snprintf(text, sizeof text, "0x%llx",
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(const_cast<const void*>(address))));
    return text;
}

alignas(16) volatile char marker[32] = "QLMARKER-memory-of-the-target!!";
alignas(8) volatile uint64_t counter = 0;
alignas(8) volatile uint64_t flag = 0;

[[noreturn]] void sleepForever() {
    for (;;) pause();
}

int threads(int count) {
    std::vector<std::thread> others;
    std::atomic<int> started{1};
    for (int i = 1; i < count; ++i)
        others.emplace_back([&started] {
            ++started;
            sleepForever();
        });
    while (started.load() < count) usleep(1000);
    report("marker " + hex(marker));
    report("ready");
    sleepForever();
}

int execWhen(const char* self, const char* file) {
    std::atomic<long> other{0};
    std::thread([&other] {
        other = syscall(SYS_gettid);
        sleepForever();
    }).detach();
    while (other.load() == 0) usleep(1000);
    report("thread " + std::to_string(other.load()));
    report("marker " + hex(marker));
    report("ready");
    while (access(file, F_OK) != 0) usleep(1000);
    char* const argv[] = {const_cast<char*>(self), const_cast<char*>("memory"), const_cast<char*>(reportPath), nullptr};
    execv("/proc/self/exe", argv);
    return 3;
}

int churn(int count) {
    for (int i = 0; i < count; ++i)
        std::thread([] {
            for (;;) std::thread([] {}).join();
        }).detach();
    report("ready");
    sleepForever();
}

int memory() {
    report("marker " + hex(marker));
    report("counter " + hex(&counter));
    report("flag " + hex(&flag));
    report("ready");
    for (;;) {
        counter = counter + 1;
        const uint64_t seen = flag;
        if (seen != 0) {
            report("seen " + std::to_string(seen));
            flag = 0;
        }
        usleep(1000);
    }
}

// Writes the decimal number into text; the length.
size_t decimal(long value, char* text) {
    char digits[24];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    for (size_t i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
    return n;
}

int vforkChild(long milliseconds) {
    const int fd = open(reportPath, O_WRONLY | O_CREAT | O_APPEND, 0644);
    const pid_t child = vfork();
    if (child == 0) {
        // Only system calls here: the memory is the parent's.
        char line[40] = "child ";
        size_t n = 6 + decimal(static_cast<long>(syscall(SYS_getpid)), line + 6);
        line[n++] = '\n';
        syscall(SYS_write, fd, line, n);
        struct timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
        syscall(SYS_nanosleep, &pause, nullptr);
        syscall(SYS_exit, 0);
    }
    close(fd);
    report("resumed");
    sleepForever();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    reportPath = argv[2];
    const std::string mode = argv[1];
    if (mode == "threads" && argc > 3) return threads(atoi(argv[3]));
    if (mode == "memory") return memory();
    if (mode == "vfork" && argc > 3) return vforkChild(atol(argv[3]));
    if (mode == "churn" && argc > 3) return churn(atoi(argv[3]));
    if (mode == "exec" && argc > 3) return execWhen(argv[0], argv[3]);
    return 2;
}
