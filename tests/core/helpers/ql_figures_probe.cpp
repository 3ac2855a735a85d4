// Test helper: prints the figures of one reader per run, so that values
// determined once per process (USER_HZ, HZ) are seen fresh, and so that the
// readers can be run inside namespaces the test has made over fixtures.
//   usage: ql_figures_probe COMMAND [ARGS]
//   hz                         USER_HZ and HZ, each asked twice
//   system                     one update of the system-wide figures (its
//                              seconds on standard error)
//   disk NAME [FROM TO]        a disk reader; with FROM and TO, TO's content
//                              is replaced by FROM's and the reader updated again
//   disks [keep]               the disk ids (with keep: over a set holding "kept")
//   net NAME [FROM TO]         a network-interface reader, as disk (the
//                              seconds of its first update on standard error)
//   nets [keep]                the network ids
//   tap NAME FRAMES            sends FRAMES frames each way through the tap
//                              interface NAME, then prints the reader of NAME
//   task PID [FROM TO]         the task reader's records and texts
//   monitor-self               refreshes of its own thread list while threads
//                              start and end, with markers on standard error
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QLCore/QLDiskInfoLinux.h"
#include "QLCore/QLNetworkInfoLinux.h"
#include "QLCore/QLSystemId.h"
#include "QLCore/QLSystemInfoLinux.h"
#include "QLCore/QLTaskInfoLinux.h"
#include "QLCore/QLTaskInfoMonitorLinux.h"

using namespace Quellora;

namespace {

void copyContent(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << text.str();
}

void printDisk(QLDiskInfoLinux& reader, bool updated) {
    const auto& v = reader.diskStats(false);
    std::cout << "update " << updated << "\nsector " << reader.sectorSize() << "\nreads " << v.readCount << " "
              << v.readMergedCount << " " << v.readBytes << " " << v.readTime << "\nwrites " << v.writeCount << " "
              << v.writeMergedCount << " " << v.writeBytes << " " << v.writeTime << "\n";
}

void printNet(QLNetworkInfoLinux& reader, bool updated) {
    const auto& v = reader.networkStats(false);
    std::cout << "update " << updated << "\nreceive " << v.receiveCount << " " << v.receiveBytes << " " << v.receiveTime
              << "\nsend " << v.sendCount << " " << v.sendBytes << " " << v.sendTime << "\n";
}

template <typename Set>
void printNames(const Set& ids) {
    std::set<std::string> names;
    for (const auto& id : ids) names.insert(id.name());
    for (const auto& n : names) std::cout << n << "\n";
}

// Seconds since `start`.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int systemFigures() {
    QLSystemInfoLinux reader;
    const auto start = std::chrono::steady_clock::now();
    const bool updated = reader.update();
    std::cerr << "seconds " << secondsSince(start) << "\n";
    const auto& s = reader.procStatValues(false);
    const auto& l = reader.procLoadAvgValues(false);
    const auto& m = reader.procMemInfoValues(false);
    const auto& v = reader.procVmStatValues(false);
    std::cout << "update " << updated << "\ntimes " << s.userTime << " " << s.niceTime << " " << s.systemTime << " "
              << s.idleTime << " " << s.iowaitTime << " " << s.irqTime << " " << s.softirqTime << " " << s.stealTime
              << " " << s.guestTime << " " << s.guestNiceTime << "\ncounts " << s.interruptCount << " "
              << s.contextSwitchCount << " " << s.bootTime << " " << s.processCount << " " << s.runningCount << " "
              << s.blockedCount << " " << s.softirqCount << "\nload " << l.loadAvg1Min << " " << l.loadAvg5Min << " "
              << l.loadAvg15Min << "\nmemory " << m.memTotal << " " << m.memFree << " " << m.buffers << " " << m.cached
              << " " << m.active << " " << m.inactive << " " << m.unevictable << " " << m.mlocked << " " << m.swapTotal
              << " " << m.swapFree << " " << m.dirty << " " << m.writeback << " " << m.mapped << "\nvm " << v.pgpgin
              << " " << v.pgpgout << " " << v.pswpin << " " << v.pswpout << "\n";
    return 0;
}

void printTask(QLTaskInfoLinux& task, bool updated) {
    const auto* s = task.procStatValues(false);
    const auto* st = task.procStatusValues(false);
    std::cout << "update " << updated << "\nstat " << s->state << " " << s->policy << " " << s->minorFaults << " "
              << s->majorFaults << " " << s->userTime << " " << s->systemTime << " " << s->guestTime << " "
              << s->priority << " " << s->nice << " " << s->realtimePriority << " " << s->startJiffies << "\nstatus "
              << st->ppid << " " << st->tgid << " " << st->uid[0] << " " << st->uid[1] << " " << st->uid[2] << " "
              << st->uid[3] << " " << st->gid[0] << " " << st->gid[3] << " " << st->vmPeak << " " << st->vmSize << " "
              << st->vmRSS << " " << st->vmSwap << " " << st->threads << " " << st->voluntaryContextSwitches << " "
              << st->nonvoluntaryContextSwitches << "\n";
}

int taskFigures(int argc, char** argv) {
    QLTaskInfoLinux task(std::atoi(argv[2]));
    printTask(task, task.update());
    std::cout << "jiffies " << QLTaskInfoLinux(task.pid()).startTimeJiffies() << "\nname [" << task.name()
              << "]\nrunning " << task.isRunning() << "\n";
    if (argc > 4) {
        copyContent(argv[3], argv[4]);
        printTask(task, task.update());
    }
    return 0;
}

// Sends frames into the tap interface (counted as received there) and
// broadcast datagrams out through it (counted as sent once read back).
int tapTraffic(const std::string& name, int frames) {
    const int tun = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    struct ifreq request;
    std::memset(&request, 0, sizeof request);
    request.ifr_flags = IFF_TAP | IFF_NO_PI;
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (tun < 0 || ::ioctl(tun, TUNSETIFF, &request) != 0) {
        std::perror("tap");
        return 2;
    }
    // Frames queue only once the kernel has seen the carrier come up.
    const std::string operstate = "/sys/class/net/" + name + "/operstate";
    for (int i = 0; i < 500; ++i) {
        std::ifstream state(operstate);
        std::string word;
        if (state >> word && word != "down") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    unsigned char frame[100];
    std::memset(frame, 0xff, 6);  // broadcast destination
    const unsigned char source[6] = {0x02, 0, 0, 0, 0, 1};
    std::memcpy(frame + 6, source, 6);
    frame[12] = 0x88;  // local experimental type
    frame[13] = 0xb5;
    std::memset(frame + 14, 0x5a, sizeof frame - 14);
    const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    ::setsockopt(sock, SOL_SOCKET, SO_BINDTODEVICE, name.c_str(), static_cast<socklen_t>(name.size()));
    struct sockaddr_in to;
    std::memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    const char payload[37] = "figures";
    for (int i = 0; i < frames; ++i) {
        if (::write(tun, frame, sizeof frame) != static_cast<ssize_t>(sizeof frame)) std::perror("write");
        if (::sendto(sock, payload, sizeof payload, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
            std::perror("sendto");
    }
    // The tap driver counts a sent frame when it is read from its queue.
    ::fcntl(tun, F_SETFL, O_NONBLOCK);
    int sent = 0;
    unsigned char in[2048];
    for (int idle = 0; sent < frames && idle < 200;) {
        if (::read(tun, in, sizeof in) > 0) {
            ++sent;
        } else {
            ++idle;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    QLNetworkInfoLinux reader(QLNetworkId::uniqueNetworkId(QLSystemId::currentSystemId(), name));
    printNet(reader, reader.update());
    return 0;
}

long ownTaskCount() {
    return static_cast<long>(
        std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator()));
}

int monitorSelf() {
#ifdef __SANITIZE_THREAD__
    // The sanitizer's runtime starts a thread of its own with the program's
    // first one: start it now, so that it is there from the first refresh.
    std::thread([] {}).join();
#endif
    // The threads the program has before the test's own, once the count
    // holds still (a joined thread's entry may linger for a moment).
    long base = ownTaskCount();
    for (int same = 0, i = 0; same < 3 && i < 500; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const long now = ownTaskCount();
        same = now == base ? same + 1 : 0;
        base = now;
    }
    std::cerr << "threads " << base << std::endl;
    QLTaskInfoMonitorLinux monitor(QLProcessIdFromNativeIdentifier(::getpid()));
    int step = 0;
    auto refresh = [&] {
        ++step;
        std::cerr << "refresh " << step << " begin" << std::endl;
        const std::size_t size = monitor.getThreadIds().size();
        std::cerr << "refresh " << step << " size " << size << std::endl;
    };
    // Alone: each refresh after the first finds at most one thread that
    // started later than any it saw, so one more per thread it has.
    for (long i = 0; i < 2 + base; ++i) refresh();
    // A thread started clearly after the first one.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::thread worker([&] {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [&] { return done; });
    });
    refresh();
    refresh();
    refresh();
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    wake.notify_all();
    worker.join();
    // The joined thread's task entry may linger for a moment.
    for (int i = 0; i < 500; ++i) {
        if (ownTaskCount() == base) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    refresh();
    refresh();
    return 0;
}

}  // namespace

int run(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s COMMAND [ARGS]\n", argv[0]);
        return 2;
    }
    std::cout << std::setprecision(12);
    const std::string command = argv[1];
    if (command == "hz") {
        const uint64_t userHz = QLSystemInfoLinux::userHz();
        const uint64_t hz = QLSystemInfoLinux::hz();
        std::cout << "userHz " << userHz << " " << QLSystemInfoLinux::userHz() << "\nhz " << hz << " "
                  << QLSystemInfoLinux::hz() << "\n";
        return 0;
    }
    if (command == "system") return systemFigures();
    if (command == "disk" && argc > 2) {
        QLDiskInfoLinux reader(QLDiskId::uniqueDiskId(QLSystemId::currentSystemId(), argv[2]));
        printDisk(reader, reader.update());
        if (argc > 4) {
            copyContent(argv[3], argv[4]);
            printDisk(reader, reader.update());
        }
        return 0;
    }
    if (command == "net" && argc > 2) {
        QLNetworkInfoLinux reader(QLNetworkId::uniqueNetworkId(QLSystemId::currentSystemId(), argv[2]));
        const auto start = std::chrono::steady_clock::now();
        const bool updated = reader.update();
        std::cerr << "seconds " << secondsSince(start) << "\n";
        printNet(reader, updated);
        if (argc > 4) {
            copyContent(argv[3], argv[4]);
            printNet(reader, reader.update());
        }
        return 0;
    }
    const bool keep = argc > 2 && std::string(argv[2]) == "keep";
    if (command == "disks") {
        QLDiskInfoLinux::DiskIdSet ids;
        ids.insert(QLDiskId::uniqueDiskId(QLSystemId::currentSystemId(), "kept"));
        QLDiskInfoLinux::getDiskIds(ids, keep);
        printNames(ids);
        return 0;
    }
    if (command == "nets") {
        QLNetworkInfoLinux::NetworkIdSet ids;
        ids.insert(QLNetworkId::uniqueNetworkId(QLSystemId::currentSystemId(), "kept"));
        QLNetworkInfoLinux::getNetworkIds(ids, keep);
        printNames(ids);
        return 0;
    }
    if (command == "tap" && argc > 3) return tapTraffic(argv[2], std::atoi(argv[3]));
    if (command == "task" && argc > 2) return taskFigures(argc, argv);
    if (command == "monitor-self") return monitorSelf();
    std::fprintf(stderr, "unknown command %s\n", command.c_str());
    return 2;
}

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cout << "exception " << e.what() << "\n";
        return 3;
    }
}
