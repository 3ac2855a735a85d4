#include "QLCore/QLContext.h"

#include "QLCore/QLArchiver.h"
#include "QLCore/QLIdentifierHash.h"
#include "QLCore/QLUnarchiver.h"
#include "QLCore/Internal/QLInternSet.h"

namespace Quellora {

namespace {
const std::string KeyThreadId("ThreadId");
const std::string KeyCPUIdx("CPUIdx");
const std::string KeyState("State");

QLInternSet<QLContext>& contexts() {
    return QLInternSet<QLContext>::instance();
}
QLInternSet<QLContext>& contextsAtLoad = contexts();

const char* stateLetter(QLContext::ThreadState state) {
    switch (state) {
        case QLContext::USER:
            return "U";
        case QLContext::SUPERVISOR:
            return "S";
        case QLContext::HYPERVISOR:
            return "H";
        default:
            return "X";
    }
}
}  // namespace

QLContext::QLContext()
    : hash_(0), thread_(&QLThreadId::invalidThreadId()), processorIndex_(0xFFFFFFFFu), state_(OTHER) {}

QLContext::QLContext(const QLThreadId& thread, unsigned int processorIndex, const ThreadState& state)
    : hash_(0),
      thread_(&QLThreadId::uniqueThreadId(thread)),
      processorIndex_(processorIndex),
      state_(state) {}

QLContext::QLContext(const QLContext& other)
    : QLUniqueArchivable(other),
      QLUnarchivable(other),
      hash_(other.hash_.load(std::memory_order_relaxed)),
      thread_(other.thread_),
      processorIndex_(other.processorIndex_),
      state_(other.state_) {}

QLContext& QLContext::operator=(const QLContext& other) {
    QLUniqueArchivable::operator=(other);
    hash_.store(other.hash_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    thread_ = other.thread_;
    processorIndex_ = other.processorIndex_;
    state_ = other.state_;
    return *this;
}

QLContext::~QLContext() = default;

void QLContext::setThreadId(const QLThreadId& thread) {
    thread_ = &QLThreadId::uniqueThreadId(thread);
}

bool QLContext::isValid() const {
    return processorIndex_ != 0xFFFFFFFFu && state_ != OTHER && thread_->isValid();
}

void QLContext::encodeWithArchiver(QLArchiver* archiver) const {
    archiver->encodeObjectForKey(thread_, KeyThreadId);
    archiver->encodeIntegerForKey(static_cast<uint64_t>(processorIndex_), KeyCPUIdx);
    archiver->encodeStringForKey(stateLetter(state_), KeyState);
}

void QLContext::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    QLThreadId thread;
    unarchiver->decodeObjectForKey(KeyThreadId, &thread);
    thread_ = &QLThreadId::uniqueThreadId(thread);
    unarchiver->decodeIntegerForKey(KeyCPUIdx, processorIndex_);
    std::string letter;
    unarchiver->decodeStringForKey(KeyState, letter);
    switch (letter.empty() ? '\0' : letter[0]) {
        case 'H':
            state_ = HYPERVISOR;
            break;
        case 'S':
            state_ = SUPERVISOR;
            break;
        case 'U':
            state_ = USER;
            break;
        default:
            state_ = OTHER;
            break;
    }
}

const QLContext& QLContext::uniqueContext(const QLContext& context) {
    return contexts().intern(context);
}

const QLContext& QLContext::uniqueContext(const QLThreadId& thread, unsigned int processorIndex,
                                          const ThreadState& state) {
    return contexts().internMade([&] { return QLContext(thread, processorIndex, state); });
}

const QLContext& QLContext::invalidContext() {
    static const QLContext& invalid = uniqueContext(QLContext());
    return invalid;
}

bool operator==(const QLContext& a, const QLContext& b) {
    if (&a == &b) return true;
    return *a.thread_ == *b.thread_ && a.processorIndex_ == b.processorIndex_ && a.state_ == b.state_;
}

bool operator<(const QLContext& a, const QLContext& b) {
    if (&a == &b) return false;
    if (!(*a.thread_ == *b.thread_)) return *a.thread_ < *b.thread_;
    if (a.processorIndex_ != b.processorIndex_) return a.processorIndex_ < b.processorIndex_;
    return static_cast<int32_t>(a.state_) < static_cast<int32_t>(b.state_);
}

std::size_t hash_value(const QLContext& context) {
    uint64_t h = context.hash_.load(std::memory_order_relaxed);
    if (h) return h;
    QLHashCombine(h, hash_value(*context.thread_));
    QLHashCombine(h, static_cast<uint64_t>(context.processorIndex_));
    QLHashCombine(h, static_cast<uint64_t>(static_cast<int64_t>(context.state_)));
    context.hash_.store(h, std::memory_order_relaxed);
    return h;
}

}  // namespace Quellora
