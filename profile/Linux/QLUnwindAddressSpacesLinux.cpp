#include "QLUnwindAddressSpacesLinux.h"

#include <libunwind.h>

#include <cstring>
#include <mutex>
#include <unordered_map>

namespace Quellora {

namespace {

struct Table {
    std::mutex lock;
    std::unordered_map<unw_addr_space*, void*> data;
};

// Never destroyed: debuggers may go while the program exits.
Table& table() {
    static Table& instance = *new Table();
    return instance;
}

}  // namespace

void QLUnwindAddressSpacesLinux::setAuxData(unw_addr_space* as, void* data) {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    if (data)
        t.data[as] = data;
    else
        t.data.erase(as);
}

void* QLUnwindAddressSpacesLinux::auxData(unw_addr_space* as) {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    const auto found = t.data.find(as);
    return found == t.data.end() ? nullptr : found->second;
}

bool QLUnwindAddressSpacesLinux::cacheForOneThread(unw_addr_space* as) {
    // The library keeps an address space's policy right after the
    // accessors it was made with; read there, each policy it is set to
    // must show.
    char* const place = reinterpret_cast<char*>(as) + sizeof(unw_accessors_t);
    const auto policyIs = [place](unw_caching_policy_t policy) {
        unw_caching_policy_t held;
        std::memcpy(&held, place, sizeof held);
        return held == policy;
    };
    unw_set_caching_policy(as, UNW_CACHE_NONE);
    const bool noneShows = policyIs(UNW_CACHE_NONE);
    unw_set_caching_policy(as, UNW_CACHE_GLOBAL);
    if (!noneShows || !policyIs(UNW_CACHE_GLOBAL)) return false;
    // A library with caches per thread would keep one for each thread,
    // shared by every address space the thread walks with (one for each
    // target): the shared cache stays. One without takes the policy for
    // the shared cache, and is then given it in place: it looks the
    // address space's own cache up with neither lock nor mask, and flushes
    // it as before.
    unw_set_caching_policy(as, UNW_CACHE_PER_THREAD);
    if (!policyIs(UNW_CACHE_GLOBAL)) {
        unw_set_caching_policy(as, UNW_CACHE_GLOBAL);
        return false;
    }
    const unw_caching_policy_t oneThread = UNW_CACHE_PER_THREAD;
    std::memcpy(place, &oneThread, sizeof oneThread);
    return true;
}

}  // namespace Quellora
