/*
 * Takes one snapshot of a process from its stat file under /proc and answers from it whether that
 * process has ended or now runs another program. The constructor walks the fields in order and
 * sets read_ only after the last one has parsed, so a failure midway leaves a reading that counts
 * as unread. The later questions use the snapshot alone, except that ended() looks through the
 * task directory at call time when the main thread was dead.
 */
#include "QLProcessStateLinux.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "QLCore/Internal/QLFileDescriptor.h"
#include "QLCore/Internal/QLProcDirectoryReader.h"
#include "QLCore/Internal/QLTextScanner.h"

namespace Quellora {

namespace {

// A stat line is at most a few hundred bytes; longer is cut.
const std::size_t kStatSize = 1024;

// The fields after the parenthesised command name (which may hold blanks and
// parentheses) of an open stat file of /proc, read from its start; false when
// unreadable.
bool readStatFields(int file, char (&buffer)[kStatSize], std::string_view& fields) {
    ssize_t got;
    do {
        // Reading at offset 0 leaves the file position alone, so a descriptor the caller keeps
        // open gives the current line at each reading.
        got = ::pread(file, buffer, sizeof buffer - 1, 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    const std::size_t n = static_cast<std::size_t>(got);
    const std::string_view line(buffer, n);
    // The last ')' closes the name, whatever the name holds: in "7 (a) b) S 1" the fields start at
    // " S 1".
    const std::size_t close = line.rfind(')');
    if (close == std::string_view::npos) return false;
    fields = line.substr(close + 1);
    return true;
}

bool isDead(char state) { return state == 'Z' || state == 'X' || state == 'x'; }

// Whether a task of the process still lives.
bool hasLiveTask(int pid) {
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%d/task", pid);
    QLProcDirectoryReader tasks(path);
    int tid = 0;
    while (tasks.nextNumber(tid)) {
        char statPath[64];
        std::snprintf(statPath, sizeof statPath, "/proc/%d/task/%d/stat", pid, tid);
        char buffer[kStatSize];
        std::string_view fields;
        const QLFileDescriptor file = QLFileDescriptor::open(statPath, O_RDONLY);
        // A thread may exit between the listing and this open; it is then passed over as not live.
        if (!file.isOpen() || !readStatFields(file.get(), buffer, fields)) continue;
        const std::string_view state = QLTextScanner(fields).word();
        if (!state.empty() && !isDead(state[0])) return true;
    }
    return false;
}

}  // namespace

QLProcessStateLinux::QLProcessStateLinux(int pid) : QLProcessStateLinux(pid, -1) {}

QLProcessStateLinux::QLProcessStateLinux(int pid, int statFile) : pid_(pid) {
    if (pid <= 0) return;
    char buffer[kStatSize];
    std::string_view fields;
    if (statFile >= 0) {
        if (!readStatFields(statFile, buffer, fields)) return;
    } else {
        char path[40];
        std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
        const QLFileDescriptor file = QLFileDescriptor::open(path, O_RDONLY);
        if (!file.isOpen() || !readStatFields(file.get(), buffer, fields)) return;
    }
    QLTextScanner scanner(fields);
    // Field 3 of proc(5) is the first after the name.
    for (int field = 3; field <= 28; ++field) {
        if (field == 3) {
            const std::string_view state = scanner.word();
            if (state.empty()) return;
            state_ = state[0];
            continue;
        }
        uint64_t* const into = field == 20   ? &threadCount_
                               : field == 22 ? &startTicks_
                               : field == 23 ? &virtualSize_
                               : field == 26 ? &startCode_
                               : field == 27 ? &endCode_
                               : field == 28 ? &startStack_
                                             : nullptr;
        // Wanted fields must parse as numbers; the others need only be present, so that the count
        // of fields stays in step.
        if (into) {
            if (!scanner.number(*into)) return;
        } else if (scanner.word().empty()) {
            return;
        }
    }
    read_ = true;
}

bool QLProcessStateLinux::ended(uint64_t startTicks) const {
    if (!read_ || startTicks_ != startTicks) return true;
    return isDead(state_) && !hasLiveTask(pid_);
}

bool QLProcessStateLinux::executedSince(const QLProcessStateLinux& earlier) const {
    if (!showsImage() || !earlier.showsImage()) return false;
    // A program loaded at a fixed address has the same code range after executing itself again;
    // its stack start can still differ, where the kernel randomises it.
    return startCode_ != earlier.startCode_ || endCode_ != earlier.endCode_ || startStack_ != earlier.startStack_;
}

}  // namespace Quellora
