// Scoped switch of the process's effective user and group ids, under one
// process-wide recursive lock. Changes ids only when the process started with
// effective user id 0.
#ifndef QLCORE_QLEFFECTIVEUSER_H
#define QLCORE_QLEFFECTIVEUSER_H

#include "QLCore/QLCoreExport.h"

#include <cstdint>

#include "QLCore/QLBoostConfig.h"
#include <boost/thread/recursive_mutex.hpp>

namespace Quellora {

class QLCORE_EXPORT QLEffectiveUser {
public:
    QLEffectiveUser();
    QLEffectiveUser(uint32_t uid, uint32_t gid);
    virtual ~QLEffectiveUser();
    QLEffectiveUser(const QLEffectiveUser&) = delete;
    QLEffectiveUser& operator=(const QLEffectiveUser&) = delete;

    // True when a change of the effective user or group id that this switch
    // asked for did not take effect: the process then does not act as the
    // requested identity, and work meant for it should be skipped.
    bool failed() const { return failed_; }

    static const uint32_t ORIGINAL_EUID;
    static const uint32_t ORIGINAL_EGID;
    static const uint32_t ORIGINAL_RUID;
    static const uint32_t ORIGINAL_RGID;
    static boost::recursive_mutex idLock_;

private:
    static constexpr uint32_t NONE = 0xffffffffu;
    uint32_t savedEuid_ = NONE;
    uint32_t savedEgid_ = NONE;
    uint32_t switchedUid_ = NONE;
    uint32_t switchedGid_ = NONE;
    bool failed_ = false;
    boost::unique_lock<boost::recursive_mutex> lock_;
};

}  // namespace Quellora

#endif
