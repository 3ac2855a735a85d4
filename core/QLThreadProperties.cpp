#include "QLCore/QLThreadProperties.h"

#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/unordered_map.hpp>

namespace Quellora {

const std::string KeyThreadExcludeFromProfile("KeyThreadExcludeFromProfile");
const std::string KeyThreadOwnerClass("KeyThreadOwnerClass");

namespace {
struct ThreadIdHash {
    std::size_t operator()(const QLThreadId& thread) const { return hash_value(thread); }
};

// The table owns the maps; entries are never removed and the node-based map
// keeps their addresses. Never destroyed, so that threads still running at
// exit keep valid references.
struct ThreadPropertyTable {
    boost::mutex lock;
    boost::unordered_map<QLThreadId, QLPropertyMap, ThreadIdHash> maps;
};

ThreadPropertyTable& table() {
    static ThreadPropertyTable* instance = new ThreadPropertyTable();
    return *instance;
}
ThreadPropertyTable& tableAtLoad = table();

// The calling thread's entry; owns nothing.
__thread QLPropertyMap* currentThreadMap __attribute__((tls_model("initial-exec"))) = nullptr;
}  // namespace

QLPropertyMap& CurrentThreadProperties() {
    QLPropertyMap* map = currentThreadMap;
    if (map) return *map;
    ThreadPropertyTable& t = table();
    // The interning locks that the thread's first currentThreadId() takes
    // nest inside this lock, never the other way round.
    boost::unique_lock<boost::mutex> guard(t.lock);
    map = &t.maps[QLThreadId::currentThreadId()];
    currentThreadMap = map;
    return *map;
}

void UpdateCurrentThreadProperties(const std::function<void(QLPropertyMap&)>& change) {
    QLPropertyMap& map = CurrentThreadProperties();
    ThreadPropertyTable& t = table();
    boost::unique_lock<boost::mutex> guard(t.lock);
    change(map);
}

void GetThreadProperties(const QLThreadId& thread, QLPropertyMap& properties) {
    ThreadPropertyTable& t = table();
    boost::unique_lock<boost::mutex> guard(t.lock);
    properties = t.maps[thread];
}

}  // namespace Quellora
