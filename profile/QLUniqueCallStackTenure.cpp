/*
 * Represents one call-stack sample as a context tenure plus a leaf descriptor into a trie that
 * many samples can share, so no sample holds frames of its own. Stack queries hand the descriptor
 * to the trie, which does the walking; without a trie they answer as for an empty stack. The
 * archive gets the descriptor but not the trie, so a decoded sample reads as empty until
 * QLUniqueCallStackTenureArchiver links it to the trie of its context.
 */
#include "QLProfile/QLUniqueCallStackTenure.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLException.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLUnarchiver.h"
#include "QLProfile/QLUniqueCallFrameArchiver.h"

namespace Quellora {

namespace {

const std::string kFramesDescKey("FramesDesc");

}  // namespace

QLUniqueCallStackTenure::QLUniqueCallStackTenure() : trie_(nullptr), descriptor_(-1) {}

// The trie is a plain pointer, not owned: it must outlive every stack query on this sample.
QLUniqueCallStackTenure::QLUniqueCallStackTenure(const QLContext& context, const uint64_t& beginTick,
                                                 const uint64_t& endTick, const QLUniqueCallFrameArchiver* trie,
                                                 int descriptor)
    : QLAbstractCallStackTenure(context, beginTick, endTick), trie_(trie), descriptor_(descriptor) {}

QLUniqueCallStackTenure::~QLUniqueCallStackTenure() = default;

void QLUniqueCallStackTenure::encodeWithArchiver(QLArchiver* archiver) const {
    QLContextTenure::encodeWithArchiver(archiver);
    char text[32];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(descriptor_));
    archiver->encodeStringForKey(text, kFramesDescKey);
}

// Leaves trie_ alone and checks no range; the tenure archiver compares the descriptor with the
// trie's frame count before linking.
void QLUniqueCallStackTenure::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    QLContextTenure::decodeWithUnarchiver(unarchiver);
    std::string text;
    unarchiver->decodeStringForKey(kFramesDescKey, text);
    // Base 0 also takes 0x and octal text. Narrowing to 32 bits turns 4294967295 into -1, the
    // empty stack.
    descriptor_ = static_cast<int>(static_cast<int32_t>(std::strtoll(text.c_str(), nullptr, 0)));
}

bool QLUniqueCallStackTenure::isLeaf(const QLAbstractCallFrame& frame) const {
    // Index 0 is the innermost frame, the one the descriptor names.
    return trie_ && trie_->_indexOfFrame(descriptor_, frame) == 0;
}

const QLAbstractCallFrame* QLUniqueCallStackTenure::caller(const QLAbstractCallFrame& frame) const {
    return trie_ ? trie_->_caller(descriptor_, frame) : nullptr;
}

const QLAbstractCallFrame* QLUniqueCallStackTenure::callee(const QLAbstractCallFrame& frame) const {
    return trie_ ? trie_->_callee(descriptor_, frame) : nullptr;
}

// The source belongs to the trie and so to its other samples too; set it there.
void QLUniqueCallStackTenure::setSymbolSource(const QLSymbolSource*) {
    QL_THROW("attempt to set QLUniqueCallStackTenure symbol source");
}

const QLSymbolSource* QLUniqueCallStackTenure::symbolSource() const { return trie_ ? trie_->symbolSource() : nullptr; }

int QLUniqueCallStackTenure::size() const { return trie_ ? trie_->_size(descriptor_) : 0; }

const QLAbstractCallFrame* QLUniqueCallStackTenure::frameAtIndex(int index) const {
    return trie_ ? trie_->_frameAtIndex(descriptor_, index) : nullptr;
}

void QLUniqueCallStackTenure::getFrames(std::vector<const QLAbstractCallFrame*>& frames) const {
    // Clearing keeps a reused vector from showing the previous sample's frames.
    if (trie_)
        trie_->_getFrames(descriptor_, frames);
    else
        frames.clear();
}

void QLUniqueCallStackTenure::getFrames(std::vector<uint64_t>& addresses) const {
    if (trie_)
        trie_->_getFrames(descriptor_, addresses);
    else
        addresses.clear();
}

std::ostream& operator<<(std::ostream& os, const QLUniqueCallStackTenure& tenure) {
    tenure.getDescription(os);
    return os;
}

std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLUniqueCallStackTenure>& tenure) {
    if (tenure) tenure->getDescription(os);
    return os;
}

}  // namespace Quellora
