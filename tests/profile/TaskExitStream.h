// Writes task-exit record streams as the notify driver lays them out (marks,
// thread info, module lists), in either word width, and gives the cookie
// look-ups a table of paths in place of the kernel.
#ifndef QLTESTS_PROFILE_TASKEXITSTREAM_H
#define QLTESTS_PROFILE_TASKEXITSTREAM_H

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "DriverWordStream.h"
#include "QLProfile/QLDriverFilesystem.h"

namespace standin {

// A pid that belonged to a process now ended and reaped.
inline int EndedPid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

struct Mapping {
    uint64_t start;
    uint64_t end;
    uint64_t flags;  // 0x4 executable, 0x1000 the program's own file
    uint64_t cookie;
};

// Seconds and nanoseconds since boot.
struct BootTime {
    uint64_t seconds;
    uint64_t nanoseconds;
};

class TaskExitStream : public WordStream {
public:
    explicit TaskExitStream(unsigned wordSize = 8) : WordStream(wordSize) {}

    TaskExitStream& mark(uint64_t tag) {
        escape(tag);
        return *this;
    }
    TaskExitStream& threadInfo(uint64_t pid, uint64_t tid, BootTime start, BootTime exit) {
        escape(2, {pid, tid, 0, 0, start.seconds, start.nanoseconds, exit.seconds, exit.nanoseconds});
        return mark(3);
    }
    TaskExitStream& moduleList(const std::vector<Mapping>& mappings) {
        escape(4);
        word(mappings.size());
        for (const Mapping& m : mappings) word(m.start).word(m.end).word(m.flags).word(m.cookie).word(0);
        return mark(5);
    }
    // A whole record.
    TaskExitStream& task(uint64_t pid, uint64_t tid, BootTime start, BootTime exit,
                         const std::vector<Mapping>& mappings) {
        return mark(1).threadInfo(pid, tid, start, exit).moduleList(mappings).mark(6);
    }
    TaskExitStream& raw(uint64_t value) {
        word(value);
        return *this;
    }

    bool writeTo(const std::string& path) const {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes();
        return static_cast<bool>(out.flush());
    }
};

// Paths by cookie, answered in place of the kernel's look-up.
class CookieTable {
public:
    uint64_t cookie(const std::string& path) {
        for (const auto& entry : paths_)
            if (entry.second == path) return entry.first;
        const uint64_t cookie = 0x1000 + paths_.size();
        paths_[cookie] = path;
        return cookie;
    }
    void install(Quellora::QLDriverFilesystem& filesystem) const {
        const std::map<uint64_t, std::string> paths = paths_;
        filesystem.setDcookieResolver([paths](uint64_t cookie, std::string& path) {
            const auto found = paths.find(cookie);
            if (found == paths.end()) return false;
            path = found->second;
            return true;
        });
    }

private:
    std::map<uint64_t, std::string> paths_;
};

}  // namespace standin

#endif
