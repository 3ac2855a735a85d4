/*
 * Switches the effective user and group of the process while an object lives, and back again when
 * it is destroyed. The ids belong to the whole process, so constructors take one shared lock
 * first; it is recursive, so a thread may nest these objects.
 */
#include "QLCore/QLEffectiveUser.h"

#include <unistd.h>

#include <cerrno>

#include "QLCore/QLLogging.h"

namespace Quellora {

// The ids the process started with, recorded when the library loads.
const uint32_t QLEffectiveUser::ORIGINAL_EUID = ::geteuid();
const uint32_t QLEffectiveUser::ORIGINAL_EGID = ::getegid();
const uint32_t QLEffectiveUser::ORIGINAL_RUID = ::getuid();
const uint32_t QLEffectiveUser::ORIGINAL_RGID = ::getgid();
boost::recursive_mutex QLEffectiveUser::idLock_;

QLEffectiveUser::QLEffectiveUser() : lock_(idLock_) {}

QLEffectiveUser::QLEffectiveUser(uint32_t uid, uint32_t gid) : lock_(idLock_) {
    // A process not started as root keeps its ids; the object then just holds the lock, and
    // failed_ is not set.
    if (ORIGINAL_EUID != 0) return;
    savedEuid_ = ::geteuid();
    savedEgid_ = ::getegid();
    if (uid != savedEuid_) {
        if (::seteuid(uid) == 0) {
            switchedUid_ = uid;
        } else {
            // Saved at once, since logging may change errno.
            const int err = errno;
            failed_ = true;
            QL_LOG_ERROR("failed to set effective user id to " << uid << " (" << err << ")");
        }
    }
    if (gid != savedEgid_) {
        if (::setegid(gid) == 0) {
            switchedGid_ = gid;
        } else {
            const int err = errno;
            failed_ = true;
            QL_LOG_ERROR("failed to set effective group id to " << gid << " (" << err << ")");
        }
    }
}

QLEffectiveUser::~QLEffectiveUser() {
    if (ORIGINAL_EUID == 0) {
        // The switched ids are set only after success, so an id that was never changed is not
        // restored.
        if (switchedUid_ != NONE && ::seteuid(savedEuid_) != 0) {
            const int err = errno;
            QL_LOG_ERROR("failed to restore effective user id to " << savedEuid_ << " (" << err << ")");
        }
        if (switchedGid_ != NONE && ::setegid(savedEgid_) != 0) {
            const int err = errno;
            QL_LOG_ERROR("failed to restore effective group id to " << savedEgid_ << " (" << err << ")");
        }
    }
}

}  // namespace Quellora
