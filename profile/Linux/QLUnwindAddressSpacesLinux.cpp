#include "QLUnwindAddressSpacesLinux.h"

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

}  // namespace Quellora
