#include "QLCore/QLTaskInfoLinux.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <locale>
#include <string_view>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "QLCore/QLEffectiveUser.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLSystemInfoLinux.h"

namespace Quellora {

const double QLTaskInfoLinux::invUserHz_ = 1.0 / static_cast<double>(QLSystemInfoLinux::userHz());

namespace {

const std::size_t kStatBufferSize = 4096;
const std::size_t kStatusPieceSize = 128;
const std::size_t kCommandNameMax = 63;

std::string procPath(int pid, const char* file) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%u/%s", static_cast<unsigned>(pid), file);
    return path;
}

// Reads the task's stat line (one read of at most 4095 bytes) into `buffer`;
// answers the text read, empty when the file cannot be read.
std::string_view readStatLine(int pid, char (&buffer)[kStatBufferSize]) {
    const int fd = ::open(procPath(pid, "stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string_view();
    ssize_t n;
    do {
        n = ::read(fd, buffer, kStatBufferSize - 1);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return std::string_view();
    return std::string_view(buffer, static_cast<std::size_t>(n));
}

// Token `index` (from 0) of the fields after the command name, or empty.
std::string_view statToken(std::string_view line, std::size_t index) {
    const std::size_t close = line.rfind(')');
    if (close == std::string_view::npos) return std::string_view();
    std::string_view rest = line.substr(close + 1);
    const char* const separators = " \t\n";
    std::size_t count = 0;
    std::size_t at = rest.find_first_not_of(separators);
    while (at != std::string_view::npos) {
        const std::size_t end = rest.find_first_of(separators, at);
        const std::string_view token =
            rest.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (count == index) return token;
        ++count;
        if (end == std::string_view::npos) break;
        at = rest.find_first_not_of(separators, end);
    }
    return std::string_view();
}

uint64_t parseUnsigned(std::string_view token) {
    uint64_t value = 0;
    for (char c : token) {
        if (c < '0' || c > '9') break;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

std::string lastPathComponent(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool readLink(const std::string& path, std::string& target) {
    char buffer[4096];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    if (n < 0) return false;
    target.assign(buffer, static_cast<std::size_t>(n));
    return true;
}

void cutAtLast(std::string& text, const char* marker) {
    const std::string::size_type at = text.rfind(marker);
    if (at != std::string::npos) text.erase(at);
}

}  // namespace

QLTaskInfoLinux::QLProcStatusValues::QLProcStatusValues(int pid) : pid(pid) {}

bool QLTaskInfoLinux::QLProcStatusValues::update() {
    FILE* file = std::fopen(procPath(pid, "status").c_str(), "re");
    if (!file) return false;
    struct VmField {
        const char* key;
        uint64_t QLProcStatusValues::*member;
    };
    static const VmField vmFields[] = {
        {"VmPeak", &QLProcStatusValues::vmPeak}, {"VmSize", &QLProcStatusValues::vmSize},
        {"VmLck", &QLProcStatusValues::vmLck},   {"VmPin", &QLProcStatusValues::vmPin},
        {"VmHWM", &QLProcStatusValues::vmHWM},   {"VmRSS", &QLProcStatusValues::vmRSS},
        {"VmData", &QLProcStatusValues::vmData}, {"VmStk", &QLProcStatusValues::vmStk},
        {"VmExe", &QLProcStatusValues::vmExe},   {"VmLib", &QLProcStatusValues::vmLib},
        {"VmPTE", &QLProcStatusValues::vmPTE},   {"VmSwap", &QLProcStatusValues::vmSwap},
    };
    char piece[kStatusPieceSize];
    while (std::fgets(piece, sizeof piece, file)) {
        const std::string_view text(piece);
        const std::size_t colon = text.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view key = text.substr(0, colon);
        const std::string value(text.substr(colon + 1));
        const char* v = value.c_str();
        if (key == "Tgid") {
            tgid = static_cast<int32_t>(std::strtoul(v, nullptr, 10));
        } else if (key == "PPid") {
            ppid = static_cast<int32_t>(std::strtoul(v, nullptr, 10));
        } else if (key == "Uid" || key == "Gid") {
            uint32_t* ids = key == "Uid" ? uid : gid;
            char* cursor = const_cast<char*>(v);
            for (int i = 0; i < 4; ++i) {
                char* end = nullptr;
                const unsigned long id = std::strtoul(cursor, &end, 10);
                if (end == cursor) break;
                ids[i] = static_cast<uint32_t>(id);
                cursor = end;
            }
        } else if (key == "Threads") {
            threads = static_cast<int32_t>(std::strtol(v, nullptr, 10));
        } else if (key == "voluntary_ctxt_switches") {
            voluntaryContextSwitches = std::strtoull(v, nullptr, 10);
        } else if (key == "nonvoluntary_ctxt_switches") {
            nonvoluntaryContextSwitches = std::strtoull(v, nullptr, 10);
        } else {
            for (const VmField& f : vmFields) {
                if (key == f.key) {
                    uint64_t size = std::strtoull(v, nullptr, 10);
                    if (value.find("kB") != std::string::npos) size *= 1024;
                    this->*f.member = size;
                    break;
                }
            }
        }
    }
    std::fclose(file);
    return true;
}

QLTaskInfoLinux::QLTaskInfoLinux(int pid) : pid_(pid) {}

QLTaskInfoLinux::~QLTaskInfoLinux() = default;

bool QLTaskInfoLinux::isRunning() {
    return ::syscall(SYS_tkill, pid_, 0) == 0;
}

bool QLTaskInfoLinux::_updateProcStatus() {
    boost::mutex::scoped_lock guard(lock_);
    if (!procStatusValues_) procStatusValues_.reset(new QLProcStatusValues(pid_));
    return procStatusValues_->update();
}

QLTaskInfoLinux::QLProcStatusValues* QLTaskInfoLinux::procStatusValues(bool refresh) {
    QLEffectiveUser root(0, 0);
    if (refresh || !procStatusValues_) _updateProcStatus();
    return procStatusValues_.get();
}

int QLTaskInfoLinux::tgid() {
    if (!procStatusValues_) _updateProcStatus();
    return procStatusValues_->tgid;
}

uint64_t QLTaskInfoLinux::startTimeJiffies() {
    char buffer[kStatBufferSize];
    return parseUnsigned(statToken(readStatLine(pid_, buffer), 19));
}

boost::posix_time::ptime QLTaskInfoLinux::startTime() {
    const boost::posix_time::ptime& boot = LocalMachineBootTime();
    const double seconds = static_cast<double>(startTimeJiffies()) * invUserHz_;
    const double whole = std::floor(seconds);
    const long micros = static_cast<long>((seconds - whole) * 1000000.0);
    return boot + boost::posix_time::seconds(static_cast<long>(whole)) +
           boost::posix_time::microseconds(micros);
}

std::string QLTaskInfoLinux::command() {
    std::ifstream in(procPath(pid_, "cmdline"));
    std::string line;
    if (!in.is_open() || !std::getline(in, line)) return std::string();
    const std::string::size_type nul = line.find('\0');
    if (nul != std::string::npos) line.erase(nul);
    const std::locale loc;
    const auto& ctype = std::use_facet<std::ctype<char>>(loc);
    std::string::size_type first = 0;
    while (first < line.size() && ctype.is(std::ctype_base::space, line[first])) ++first;
    std::string::size_type last = line.size();
    while (last > first && ctype.is(std::ctype_base::space, line[last - 1])) --last;
    return line.substr(first, last - first);
}

std::string QLTaskInfoLinux::executable() {
    const std::string link = "/proc/" + std::to_string(pid_) + "/exe";
    std::string target;
    bool found;
    {
        QLEffectiveUser root(0, 0);
        found = readLink(link, target);
    }
    if (!found) {
        QLEffectiveUser user(QLEffectiveUser::ORIGINAL_RUID, QLEffectiveUser::ORIGINAL_RGID);
        found = readLink(link, target);
    }
    if (!found) return std::string();
    cutAtLast(target, " (deleted)");
    cutAtLast(target, ".#prelink#");
    return target;
}

std::string QLTaskInfoLinux::name() {
    const std::string cmd = command();
    std::string result;
    if (!cmd.empty()) result = lastPathComponent(cmd);
    if (result.empty()) {
        const std::string exe = executable();
        if (!exe.empty()) result = lastPathComponent(exe);
    }
    if (result.empty()) {
        char buffer[kStatBufferSize];
        const std::string_view line = readStatLine(pid_, buffer);
        const std::size_t open = line.find('(');
        const std::size_t close = line.rfind(')');
        if (open != std::string_view::npos && close != std::string_view::npos && close > open)
            result = std::string(line.substr(open + 1, std::min(close - open - 1, kCommandNameMax)));
    }
    if (!result.empty() && cmd.empty()) result = "[" + result + "]";
    return result;
}

}  // namespace Quellora
