#include "QLScriptQueue.h"

#include "QLScriptQueueLayout.h"

#include "QLCore/Internal/QLFileDescriptor.h"
#include "QLCore/Internal/QLTrustedPeerFile.h"

#include <boost/interprocess/exceptions.hpp>
#include <boost/interprocess/sync/interprocess_mutex.hpp>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>

namespace bi = boost::interprocess;
namespace pt = boost::posix_time;

namespace Quellora {

namespace {

// How long a queue may stay empty or uninitialised while its creator makes
// it: making one takes microseconds.
const pt::time_duration kCreatorGrace = pt::seconds(1);
constexpr long kRetryNs = 10 * 1000 * 1000;

void sleepRetryInterval() {
    struct timespec ts = {0, kRetryNs};
    while (::nanosleep(&ts, &ts) != 0) {
    }
}

// A shared read-write view of the object, unmapped when it goes.
class SharedView {
public:
    SharedView(int fd, std::size_t size) : size_(size) {
        if (size_ == 0) return;
        void* at = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (at != MAP_FAILED) bytes_ = static_cast<unsigned char*>(at);
    }
    ~SharedView() {
        if (bytes_) ::munmap(bytes_, size_);
    }
    SharedView(const SharedView&) = delete;
    SharedView& operator=(const SharedView&) = delete;

    bool mapped() const { return size_ == 0 || bytes_; }
    unsigned char* bytes() const { return bytes_; }

private:
    std::size_t size_;
    unsigned char* bytes_ = nullptr;
};

}  // namespace

std::string QLScriptQueue::path() const { return std::string("/dev/shm/") + name_; }

bool QLScriptQueue::open(const pt::ptime& deadline, std::string& problem) {
    queue_.reset();
    const std::string at = path();
    const pt::ptime graceEnd = std::min(deadline, pt::microsec_clock::universal_time() + kCreatorGrace);
    for (;;) {
        const QLFileDescriptor fd = QLFileDescriptor::open(at.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK);
        if (!fd.isOpen()) {
            problem = at + ": " + strerror(errno);
            return false;
        }
        struct stat status;
        if (::fstat(fd.get(), &status) != 0) {
            problem = at + ": " + strerror(errno);
            return false;
        }
        problem = trustedPeerFileRefusal(at, status);
        if (!problem.empty()) return false;
        if (static_cast<uint64_t>(status.st_size) > QLScriptQueueLayout::kMaxObjectSize) {
            problem = at + " is " + std::to_string(status.st_size) + " bytes long, more than a queue needs";
            return false;
        }
        const std::size_t size = static_cast<std::size_t>(status.st_size);
        const SharedView view(fd.get(), size);
        if (!view.mapped()) {
            problem = at + " cannot be mapped: " + strerror(errno);
            return false;
        }
        std::string why;
        const QLScriptQueueLayout::Verdict verdict = QLScriptQueueLayout::check(view.bytes(), size, messageSize_, why);
        if (verdict == QLScriptQueueLayout::Unready) {
            if (pt::microsec_clock::universal_time() < graceEnd) {
                sleepRetryInterval();
                continue;
            }
            problem = at + " " + why + " (its creator did not finish it)";
            return false;
        }
        if (verdict != QLScriptQueueLayout::Usable) {
            problem = at + " " + why;
            return false;
        }
        // Boost takes this lock without a time limit in every operation: a
        // peer that died holding it would block the client for ever.
        try {
            auto* lock = reinterpret_cast<bi::interprocess_mutex*>(view.bytes() + QLScriptQueueLayout::mutexOffset());
            if (!lock->timed_lock(deadline)) {
                problem = at + " stays locked by another process";
                return false;
            }
            lock->unlock();
        } catch (const bi::interprocess_exception& e) {
            problem = at + ": its lock cannot be taken: " + e.what();
            return false;
        }
        break;
    }
    queue_.reset(new bi::message_queue(bi::open_only, name_));
    // The object may have changed since it was checked: every receive must
    // fit the record buffers, which are exactly the protocol's size.
    if (queue_->get_max_msg_size() != messageSize_) {
        problem = at + " holds messages of up to " + std::to_string(queue_->get_max_msg_size()) + " bytes, not " +
                  std::to_string(messageSize_);
        queue_.reset();
        return false;
    }
    return true;
}

}  // namespace Quellora
