/*
 * Saves a session profile to a compressed file, records the product's identity while the library
 * loads, and adds this library to LD_PRELOAD or takes it out again. Session data passes from the
 * archiver through a gzip filter to a descriptor sink, which writes into a temporary file beside
 * the destination. Only when the whole chain has closed without a recorded failure is that file
 * renamed into place. The preload functions share one cached library path, so the entry that is
 * removed is spelled like the one that was added.
 */
#include "QLVeskProcess/QLVeskProcessUtility.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <ios>
#include <stdexcept>
#include <vector>

#include "QLCore/QLBoostConfig.h"
#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/filter/gzip.hpp>
#include <boost/iostreams/filtering_stream.hpp>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPropertyMap.h"
#include "QLCore/QLSoftwareInfo.h"
#include "QLProfile/QLSessionProfile.h"

using namespace Quellora;

namespace {

// Plain pointers to literals are initialised before any dynamic initialiser runs, so
// initApplicationInfo can use them during library load. This version also supplies the version
// bytes of the session file header.
const char* const kProductVersion = "3.3.3";
const char* const kApplicationName = "Vesk";
const char* const kBuildNumber = "1";
const char* const kArchitectureName = "x86-64";

// Tokens between white space and punctuation; each sets the next number from
// its leading digits.
void parseProductVersion(const std::string& text, unsigned& major, unsigned& minor, unsigned& patch) {
    // "3.3.3" gives 3, 3 and 3. "3.4-beta" gives 3, 4 and 0, since a token without leading digits
    // converts to 0, and "3.4" leaves the third number at its initial 0.
    unsigned* const numbers[] = {&major, &minor, &patch};
    major = minor = patch = 0;
    std::size_t next = 0;
    std::size_t at = 0;
    while (at < text.size() && next < 3) {
        const auto separator = [](char c) {
            // The casts matter: passing a negative char to the ctype functions is undefined
            // behaviour.
            return std::isspace(static_cast<unsigned char>(c)) || std::ispunct(static_cast<unsigned char>(c));
        };
        while (at < text.size() && separator(text[at])) ++at;
        if (at == text.size()) break;
        const std::size_t begin = at;
        while (at < text.size() && !separator(text[at])) ++at;
        *numbers[next++] = static_cast<unsigned>(std::strtoul(text.substr(begin, at - begin).c_str(), nullptr, 10));
    }
}

void initApplicationInfo() {
    const boost::shared_ptr<QLSoftwareInfo>& info = QLSoftwareInfo::currentSoftwareInfo();
    if (!info) return;
    info->setApplicationName(kApplicationName);
    info->setApplicationVersion(kProductVersion);
    info->setApplicationBuild(std::string(kBuildNumber) + " (" + kArchitectureName + ")");
    info->applicationProperties().setIntegerForKey(::getuid(), "RealUid");
    info->applicationProperties().setIntegerForKey(static_cast<long long>(::getpid()), "Pid");
}

// Stamped while the library loads, before any recording can start.
const bool applicationInfoStamped = (initApplicationInfo(), true);

// Writes everything or throws, retrying interrupted and partial writes.
void writeAll(int fd, const char* data, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t written = ::write(fd, data + done, length - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            // Nothing was written, so the same range is tried again from an unchanged `done`.
            continue;
        } else {
            // A return of 0 sets no errno, so it is reported as EIO instead of a stale error;
            // treating it as progress would loop forever.
            throw std::runtime_error(std::string("write failed - ") + strerror(written < 0 ? errno : EIO));
        }
    }
}

// The end of the compression chain: an open descriptor. The stream
// machinery turns a sink's exception into a bad stream state, so the first
// failure is also kept here for the caller to see.
class DescriptorSink {
public:
    // Boost.Iostreams reads these two typedefs to learn that this is a write-only device for plain
    // chars.
    typedef char char_type;
    typedef boost::iostreams::sink_tag category;

    // The stream library keeps its own copy of the sink, so the failure text is reached by pointer
    // and all copies share it. The descriptor is borrowed too; both must outlive the chain.
    DescriptorSink(int fd, std::string* failure) : fd_(fd), failure_(failure) {}

    std::streamsize write(const char* data, std::streamsize length) {
        try {
            writeAll(fd_, data, static_cast<std::size_t>(length));
        } catch (const std::exception& e) {
            // Later failures, such as those raised while the chain closes, must not replace the
            // original cause.
            if (failure_->empty()) *failure_ = e.what();
            throw std::ios_base::failure(e.what());
        }
        return length;
    }

private:
    int fd_;
    std::string* failure_;
};

// A temporary file beside the destination that is removed unless renamed.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& path) : fd_(-1) {
        std::vector<char> name(path.begin(), path.end());
        const char suffix[] = ".XXXXXX";
        // sizeof counts the terminating null, which mkostemp needs, and the name sits in a vector
        // because mkostemp overwrites the six X characters in place.
        name.insert(name.end(), suffix, suffix + sizeof(suffix));
        fd_ = ::mkostemp(name.data(), O_CLOEXEC);
        // On failure the name stays empty, so the destructor has nothing to unlink.
        if (fd_ >= 0) name_ = name.data();
    }
    ~TemporaryFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!name_.empty()) ::unlink(name_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return fd_; }
    const std::string& name() const { return name_; }
    // Closes the file and moves it over `path`; throws on failure.
    void commit(const std::string& path) {
        const int fd = fd_;
        // Ownership is given up before the close, so the destructor cannot close the same number
        // again, even when close reports an error.
        fd_ = -1;
        // close may report a write error that was delayed until now, so it has to succeed before
        // the file may replace the destination.
        if (::close(fd) != 0) throw std::runtime_error(std::string("close failed - ") + strerror(errno));
        // Both names are in the same directory, so rename swaps the file in atomically: a reader
        // finds the old file or the complete new one.
        if (::rename(name_.c_str(), path.c_str()) != 0) {
            throw std::runtime_error(std::string("rename failed - ") + strerror(errno));
        }
        // The temporary name no longer exists; an empty name tells the destructor to leave things
        // alone. If close or rename threw, the name is still set and the file is removed.
        name_.clear();
    }

private:
    int fd_;
    std::string name_;
};

}  // namespace

// Returns true only after the rename. The failure returns leave an existing file at `path`
// untouched, because all writing goes to the temporary file.
bool encodeSessionToFile(const boost::shared_ptr<QLSessionProfile>& profile, const std::string& path) {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;
    parseProductVersion(kProductVersion, major, minor, patch);
    QL_LOG_DEBUG("Vesk version: " << major << "." << minor << "." << patch);

    TemporaryFile file(path);
    if (file.fd() < 0) {
        if (_QLPrintError) {
            _PRINT("ERROR: Failed to create session file \"" + path +
                       "\". Please verify that you have permission to write to the output directory.",
                   _QLCallstackError);
        }
        return false;
    }

    try {
        // The header is written uncompressed, ahead of the gzip data, so the gzip member starts at
        // offset 8. For version 3.3.3 the bytes are V, E, S, K, 3, 3, 3, 0. Each number keeps only
        // its low 8 bits, so 256 would be stored as 0.
        const char header[8] = {'V',
                                'E',
                                'S',
                                'K',
                                static_cast<char>(major & 0xff),
                                static_cast<char>(minor & 0xff),
                                static_cast<char>(patch & 0xff),
                                0};
        writeAll(file.fd(), header, sizeof(header));
    } catch (const std::exception& e) {
        QL_LOG_ERROR("failed to write session file header to \"" << path << "\" - " << e.what());
        return false;
    } catch (...) {
        QL_LOG_ERROR("failed to write session file header to \"" << path << "\"");
        return false;
    }

    bool result = false;
    try {
        // Declared outside the inner block because the sink writes to it until the chain is gone,
        // and it is read after that.
        std::string failure;
        {
            namespace io = boost::iostreams;
            io::filtering_ostream out;
            out.push(io::gzip_compressor(
                io::gzip_params(io::zlib::default_compression, io::zlib::deflated, 15, 8, io::zlib::default_strategy),
                4096));
            out.push(DescriptorSink(file.fd(), &failure));
            {
                // The archiver writes to `out`, so it gets a narrower scope and releases its
                // reference before the stream is flushed and taken apart.
                boost::shared_ptr<QLArchiver> archiver = QLArchiver::createArchiver(out);
                archiver->setObjectUniquingEnabled(true);
                archiver->encodeObjectForKey(profile.get(), "Session");
                archiver->finishEncoding();
            }
            out.flush();
            // Closing the chain writes the end of the gzip member.
            out.reset();
        }
        // A failed write may only have left the stream in a bad state, without an exception
        // arriving here. Without this test a truncated file could be renamed over a good one.
        if (!failure.empty()) throw std::runtime_error(failure);
        file.commit(path);
        result = true;
    } catch (const std::exception& e) {
        QL_LOG_ERROR("failed to write session file data to \"" << path << "\" - " << e.what());
    } catch (...) {
        QL_LOG_ERROR("failed to write session file data to \"" << path << "\"");
    }
    if (result) QL_LOG_DEBUG("wrote session file to \"" << path << "\"");
    return result;
}

namespace {

const char* const kPreloadVariable = "LD_PRELOAD";

// What separates the entries of the preload list.
bool isSeparator(char c) { return c == ':' || std::isspace(static_cast<unsigned char>(c)); }

// The list without the entries equal to `entry`, each taken out with the
// separator in front of it (or behind it, for the first entry), and with no
// separator left at either end; an empty `entry` removes nothing.
std::string withoutPreloadEntry(const std::string& list, const std::string& entry) {
    // Removing "b" from "a:b c" keeps "a", skips "b" along with its colon, then appends " c",
    // giving "a c". Removing "a" from "a:b" gives "b", as no separator is copied into an empty
    // result.
    std::string result;
    std::size_t at = 0;
    while (at < list.size()) {
        const std::size_t separatorStart = at;
        while (at < list.size() && isSeparator(list[at])) ++at;
        const std::size_t entryStart = at;
        while (at < list.size() && !isSeparator(list[at])) ++at;
        if (entryStart == at) break;  // separators only, at the end
        const std::string found = list.substr(entryStart, at - entryStart);
        // Only a whole entry matches, never part of a path, and repeated entries are all dropped.
        if (!entry.empty() && found == entry) continue;
        if (!result.empty()) result += list.substr(separatorStart, entryStart - separatorStart);
        result += found;
    }
    return result;
}

}  // namespace

const std::string& selfPath() {
    // Filled on the first successful lookup and reused afterwards. A failed lookup returns the
    // empty string and is tried again on the next call.
    static std::string path;
    if (!path.empty()) return path;
    Dl_info info;
    // dladdr maps an address to the file it was loaded from, so the function's own address
    // identifies the library that contains it.
    if (::dladdr(reinterpret_cast<const void*>(&selfPath), &info) == 0 || !info.dli_fname) return path;
    path = info.dli_fname;
    return path;
}

void addSelfToLdPreloadEnvVar() {
    const char* current = ::getenv(kPreloadVariable);
    std::string value = selfPath();
    // The existing list is kept behind this library's entry, so this library comes first in the
    // preload order.
    if (current && *current) value += std::string(" ") + current;
    ::setenv(kPreloadVariable, value.c_str(), 1);
}

void removeSelfFromLdPreloadEnvVar() {
    const std::string& path = selfPath();
    const char* current = ::getenv(kPreloadVariable);
    const std::string value = withoutPreloadEntry(current ? current : "", path);
    // Nothing else was listed, so the variable is removed altogether instead of being left set to
    // an empty string.
    if (value.empty()) {
        ::unsetenv(kPreloadVariable);
        QL_LOG_DEBUG("cleared LD_PRELOAD");
        return;
    }
    ::setenv(kPreloadVariable, value.c_str(), 1);
    QL_LOG_DEBUG("removed " << path << " from LD_PRELOAD: \"" << value << "\"");
}
