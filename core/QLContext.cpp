/*
 * Identifies a processor context by a thread, a processor index and a privilege state. The thread
 * is held as the parent identifier, so the shared base encodes and decodes it, while index and
 * state are handled here. The uniqueContext() overloads pass their context through unique() and
 * hand back a reference. In an archive the state is a single letter, so stateLetter() and the
 * switch in the decoder have to stay in step.
 */
#include "QLCore/QLContext.h"

#include "QLChildIdentifierMembers.h"
#include "QLCore/QLArchiver.h"
#include "QLCore/QLUnarchiver.h"

namespace Quellora {

namespace {
const std::string KeyThreadId("ThreadId");
const std::string KeyCPUIdx("CPUIdx");
const std::string KeyState("State");

const char* stateLetter(QLContext::ThreadState state) {
    switch (state) {
        case QLContext::USER: return "U";
        case QLContext::SUPERVISOR: return "S";
        case QLContext::HYPERVISOR: return "H";
        default: return "X";
    }
}
}  // namespace

// The all-ones index and OTHER are the marks isValid() tests for, so a default context is invalid.
QLContext::QLContext() : processorIndex_(0xFFFFFFFFu), state_(OTHER) {}

QLContext::QLContext(const QLThreadId& thread, unsigned int processorIndex, const ThreadState& state)
    : QLChildIdentifier(thread), processorIndex_(processorIndex), state_(state) {}

QLContext::~QLContext() = default;

void QLContext::setThreadId(const QLThreadId& thread) { setParent(thread); }

bool QLContext::isValid() const { return processorIndex_ != 0xFFFFFFFFu && state_ != OTHER && threadId().isValid(); }

void QLContext::encodeWithArchiver(QLArchiver* archiver) const {
    encodeParent(archiver, KeyThreadId);
    archiver->encodeIntegerForKey(static_cast<uint64_t>(processorIndex_), KeyCPUIdx);
    archiver->encodeStringForKey(stateLetter(state_), KeyState);
}

void QLContext::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    decodeParent(unarchiver, KeyThreadId);
    unarchiver->decodeIntegerForKey(KeyCPUIdx, processorIndex_);
    std::string letter;
    unarchiver->decodeStringForKey(KeyState, letter);
    // Goes by the first letter alone; "X", an empty text or an unknown letter gives OTHER, which
    // leaves the context invalid.
    switch (letter.empty() ? '\0' : letter[0]) {
        case 'H': state_ = HYPERVISOR; break;
        case 'S': state_ = SUPERVISOR; break;
        case 'U': state_ = USER; break;
        default: state_ = OTHER; break;
    }
}

const QLContext& QLContext::uniqueContext(const QLContext& context) { return unique(context); }

const QLContext& QLContext::uniqueContext(const QLThreadId& thread, unsigned int processorIndex,
                                          const ThreadState& state) {
    return unique(QLContext(thread, processorIndex, state));
}

const QLContext& QLContext::invalidContext() { return invalid(); }

}  // namespace Quellora
