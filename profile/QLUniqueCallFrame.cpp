/*
 * One frame of a call-stack trie: an address, the descriptor of its caller and the descriptors of
 * its callees. Symbol questions go to the symbol source of the owning trie, with lookupAddress()
 * choosing the address to look up from the frame's place among its callees. That choice is cached
 * and has to be forgotten when the callees change. Archives carry address and caller; the trie
 * restores the rest when it relinks.
 */
#include "QLProfile/QLUniqueCallFrame.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLUnarchiver.h"
#include "QLSymbol/QLModule.h"
#include "QLSymbol/QLSection.h"
#include "QLSymbol/QLSymbol.h"
#include "QLProfile/QLUniqueCallFrameArchiver.h"

namespace Quellora {

namespace {

const std::string kAddressKey("Address");
const std::string kParentKey("ParentDesc");

// A frame outside a trie has no source, just as one whose trie was given none.
const QLSymbolSource* sourceOf(const QLUniqueCallFrameArchiver* trie) { return trie ? trie->symbolSource() : nullptr; }

}  // namespace

// A parent of -1 means no caller. In exact_ and trampoline_, -1 means not worked out yet, while 0
// and 1 are answers.
QLUniqueCallFrame::QLUniqueCallFrame() : trie_(nullptr), address_(0), parent_(-1), exact_(-1), trampoline_(-1) {}

QLUniqueCallFrame::QLUniqueCallFrame(uint64_t address, const QLUniqueCallFrameArchiver* trie)
    : trie_(trie), address_(address), parent_(-1), exact_(-1), trampoline_(-1) {}

QLUniqueCallFrame::~QLUniqueCallFrame() = default;

uint64_t QLUniqueCallFrame::address() const { return address_; }

boost::shared_ptr<QLSymbol> QLUniqueCallFrame::symbol(QLRange<unsigned long>& range) const {
    return symbolThrough(sourceOf(trie_), range);
}

boost::shared_ptr<QLSection> QLUniqueCallFrame::section(QLRange<unsigned long>& range) const {
    return sectionThrough(sourceOf(trie_), range);
}

boost::shared_ptr<QLModule> QLUniqueCallFrame::module() const { return moduleThrough(sourceOf(trie_)); }

const QLFileId& QLUniqueCallFrame::sourceLocation(int& line) const { return sourceLocationOfSymbol(line); }

// A caller's address is a return address, which may already belong to the next line or function,
// so the byte before it is looked up: 0x1005 gives 0x1004. A frame without callees, a signal
// trampoline, a frame interrupted by a signal and address 0 keep their own address. Without a
// source nothing is cached, so a source set later still gets a real answer.
uint64_t QLUniqueCallFrame::lookupAddress() const {
    if (exact_ < 0) {
        const QLSymbolSource* const source = sourceOf(trie_);
        if (!source) return address_;  // nothing is looked up without one
        bool exact = children_.empty() || address_ == 0 || isTrampoline(source);
        // A frame that a signal interrupted goes on into the trampoline.
        for (Children::const_iterator child = children_.begin(); !exact && child != children_.end(); ++child) {
            const QLUniqueCallFrame* const callee = trie_->frameWithDescriptor(*child);
            exact = callee && callee->isTrampoline(source);
        }
        exact_ = exact ? 1 : 0;
    }
    return exact_ ? address_ : address_ - 1;
}

// Asks the source once and keeps the answer, since callers repeat this question while checking
// their callees.
bool QLUniqueCallFrame::isTrampoline(const QLSymbolSource* source) const {
    if (trampoline_ < 0) trampoline_ = isSignalTrampoline(source, address_) ? 1 : 0;
    return trampoline_ != 0;
}

void QLUniqueCallFrame::setParentFrameDescriptor(int descriptor) { parent_ = descriptor; }

void QLUniqueCallFrame::addChildFrameDescriptor(int descriptor) {
    // A first callee turns a leaf into a caller, and a trampoline callee makes the address exact,
    // so the cached choice cannot stand.
    forgetLookupAddress();
    // The common case, a new child larger than every other, appends.
    if (children_.empty() || *children_.rbegin() < descriptor)
        children_.insert(children_.end(), descriptor);
    else
        children_.insert(descriptor);
}

void QLUniqueCallFrame::encodeWithArchiver(QLArchiver* archiver) const {
    char text[64];
    // The 0x prefix lets the base-0 parse in decodeWithUnarchiver() read the digits as
    // hexadecimal.
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(address_));
    archiver->encodeStringForKey(text, kAddressKey);
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(parent_));
    archiver->encodeStringForKey(text, kParentKey);
}

void QLUniqueCallFrame::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    std::string text;
    unarchiver->decodeStringForKey(kAddressKey, text);
    address_ = std::strtoull(text.c_str(), nullptr, 0);
    unarchiver->decodeStringForKey(kParentKey, text);
    parent_ = static_cast<int>(static_cast<int32_t>(std::strtoll(text.c_str(), nullptr, 0)));
}

// Equality covers address and caller, not the trie: frames of two tries can be equal. The order
// below uses the same two values.
bool operator==(const QLUniqueCallFrame& a, const QLUniqueCallFrame& b) {
    return a.address() == b.address() && a.parentFrameDescriptor() == b.parentFrameDescriptor();
}

bool operator<(const QLUniqueCallFrame& a, const QLUniqueCallFrame& b) {
    if (a.address() != b.address()) return a.address() < b.address();
    return a.parentFrameDescriptor() < b.parentFrameDescriptor();
}

std::ostream& operator<<(std::ostream& os, const QLUniqueCallFrame& frame) {
    frame.getDescription(os, false, true, true, false, false, false, false, false, true);
    return os;
}

}  // namespace Quellora
