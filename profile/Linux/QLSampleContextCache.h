// What the kernel-driver decoders look up once per recording rather than
// once per sample: the thread ids of the driver's (tgid, tid) pairs, and the
// interned contexts of (thread, processor, mode), the last one kept apart so
// that consecutive samples of one thread on one processor skip the map.
// Interning takes a lock; a sample should not.
//
// Each decode owns its caches; they take no lock.
#ifndef QLPROFILE_LINUX_QLSAMPLECONTEXTCACHE_H
#define QLPROFILE_LINUX_QLSAMPLECONTEXTCACHE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>

#include "QLCore/QLContext.h"
#include "QLCore/QLThreadId.h"

namespace Quellora {

// A task as the driver names it.
struct QLNativeThreadKey {
    int32_t tgid;
    int64_t tid;
    bool operator==(const QLNativeThreadKey& other) const { return tgid == other.tgid && tid == other.tid; }
    struct Hash {
        size_t operator()(const QLNativeThreadKey& key) const {
            return std::hash<uint64_t>()(static_cast<uint64_t>(key.tid) * 0x9e3779b97f4a7c15ull ^
                                         static_cast<uint32_t>(key.tgid));
        }
    };
};

// The thread ids found for tasks, by their native key.
typedef std::unordered_map<QLNativeThreadKey, const QLThreadId*, QLNativeThreadKey::Hash> QLNativeThreadMap;

class QLSampleContextCache {
public:
    // The interned context of a sample of `thread` on `processor`, in kernel
    // or user mode.
    const QLContext* context(const QLThreadId* thread, uint32_t processor, bool kernelMode) {
        const QLContext::ThreadState state = kernelMode ? QLContext::SUPERVISOR : QLContext::USER;
        const Key key{thread, (uint64_t(processor) << 2) | uint64_t(state)};
        if (!last_ || !(key == lastKey_)) {
            auto found = contexts_.find(key);
            if (found == contexts_.end())
                found = contexts_.emplace(key, &QLContext::uniqueContext(*thread, processor, state)).first;
            lastKey_ = key;
            last_ = found->second;
        }
        return last_;
    }

private:
    struct Key {
        const QLThreadId* thread;
        uint64_t processorAndState;
        bool operator==(const Key& other) const {
            return thread == other.thread && processorAndState == other.processorAndState;
        }
    };
    struct KeyHash {
        size_t operator()(const Key& key) const {
            return std::hash<uint64_t>()(reinterpret_cast<uintptr_t>(key.thread) * 0x9e3779b97f4a7c15ull ^
                                         key.processorAndState);
        }
    };

    std::unordered_map<Key, const QLContext*, KeyHash> contexts_;
    Key lastKey_{nullptr, 0};
    const QLContext* last_ = nullptr;
};

}  // namespace Quellora

#endif
