// A test object that marks a flag while it lives and throws from its
// constructor when asked to: what the arena tests watch objects go by.
#ifndef QLTESTS_PROFILE_TRACKEDOBJECT_H
#define QLTESTS_PROFILE_TRACKEDOBJECT_H

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace ProfileTest {

class Tracked {
public:
    Tracked(uint64_t value, std::shared_ptr<bool> alive, bool fail = false) : value_(value), alive_(alive) {
        if (fail) throw std::runtime_error("refused");
        *alive_ = true;
    }
    ~Tracked() { *alive_ = false; }
    uint64_t value() const { return value_; }

private:
    uint64_t value_;
    std::shared_ptr<bool> alive_;
};

}  // namespace ProfileTest

#endif
