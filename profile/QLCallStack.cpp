/*
 * Holds a call stack as a list of addresses, innermost first, and makes frame objects for them
 * only when asked. The frames made so far cover the first part of the list, and each refers back
 * to this stack by index, so frame pointers last until the list is cleared. In an archive the
 * stack is one string of hex numbers, which parseNumberList turns back into addresses.
 */
#include "QLProfile/QLCallStack.h"

#include <cctype>
#include <cstdlib>
#include <ios>
#include <sstream>
#include <string>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLUnarchiver.h"

namespace Quellora {

namespace {

const std::string kFramesKey("Frames");

// The cast is unchecked: the frame passed in must be a QLCallFrame.
int indexOf(const QLAbstractCallFrame& frame) { return static_cast<const QLCallFrame&>(frame).index(); }

bool separates(char c) {
    // The character tests are undefined for negative values, which a plain char can hold.
    const unsigned char u = static_cast<unsigned char>(c);
    return std::isspace(u) || std::ispunct(u);
}

}  // namespace

QLCallStack::QLCallStack() : symbolSource_(nullptr) {}

QLCallStack::~QLCallStack() = default;

bool QLCallStack::isLeaf(const QLAbstractCallFrame& frame) const { return indexOf(frame) == 0; }

const QLAbstractCallFrame* QLCallStack::caller(const QLAbstractCallFrame& frame) const {
    const int index = indexOf(frame);
    // The last index is the outermost frame, which has no caller.
    if (index < 0 || index >= size() - 1) return nullptr;
    return &this->frame(index + 1);
}

const QLAbstractCallFrame* QLCallStack::callee(const QLAbstractCallFrame& frame) const {
    const int index = indexOf(frame);
    if (index < 1) return nullptr;
    return &this->frame(index - 1);
}

void QLCallStack::setSymbolSource(const QLSymbolSource* source) { symbolSource_ = source; }

const QLSymbolSource* QLCallStack::symbolSource() const { return symbolSource_; }

int QLCallStack::size() const { return static_cast<int>(addresses_.size()); }

const QLAbstractCallFrame* QLCallStack::frameAtIndex(int index) const { return &frame(index); }

void QLCallStack::getFrames(std::vector<const QLAbstractCallFrame*>& frames) const {
    frames.clear();
    const int n = size();
    frames.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) frames.push_back(&frame(i));
}

void QLCallStack::getFrames(std::vector<uint64_t>& addresses) const { addresses = addresses_; }

const std::vector<uint64_t>& QLCallStack::addresses() const { return addresses_; }

void QLCallStack::setFrames(const boost::shared_ptr<QLAbstractCallStack>& stack) {
    // Copying first keeps this correct when the stack given is this same object, whose list is
    // about to be cleared.
    std::vector<uint64_t> addresses;
    stack->getFrames(addresses);
    setFrames(addresses);
}

void QLCallStack::setFrames(const uint64_t* addresses, int count) {
    // Clearing comes before reading, so the array must not lie in this stack's own list. A count
    // of zero or less leaves the stack empty.
    clearFrames();
    if (count <= 0) return;
    addresses_.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) addFrame(addresses[i]);
}

void QLCallStack::setFrames(const std::vector<uint64_t>& addresses) {
    // The other stack may be this one's own list.
    if (&addresses == &addresses_) return;
    clearFrames();
    addresses_.reserve(addresses.size());
    for (const uint64_t& address : addresses) addFrame(address);
}

void QLCallStack::addFrame(const uint64_t& address) { addresses_.push_back(address); }

void QLCallStack::encodeWithArchiver(QLArchiver* archiver) const {
    std::ostringstream text;
    text.setf(std::ios_base::hex, std::ios_base::basefield);
    // The 0x prefix is what lets the parser recognise hex; zero is written as a plain "0" and
    // still reads back as zero.
    text.setf(std::ios_base::showbase);
    for (std::size_t i = 0; i < addresses_.size(); ++i) {
        if (i) text << ' ';
        text << addresses_[i];
    }
    archiver->encodeStringForKey(text.str(), kFramesKey);
}

void QLCallStack::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    std::string text;
    unarchiver->decodeStringForKey(kFramesKey, text);
    std::vector<uint64_t> addresses;
    parseNumberList(text, addresses);
    for (const uint64_t address : addresses) addFrame(address);
}

// The base of each number follows its prefix: "0x10, 16 010" gives 16, 16 and 8.
void QLCallStack::parseNumberList(const std::string& text, std::vector<uint64_t>& numbers) {
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && separates(text[i])) ++i;
        // Reached after trailing separators; going on would add a zero that is not in the text.
        if (i == text.size()) break;
        // A token holds no white space, sign or other punctuation, so the
        // conversion stops within it.
        numbers.push_back(std::strtoull(text.c_str() + i, nullptr, 0));
        while (i < text.size() && !separates(text[i])) ++i;
    }
}

const QLCallFrame& QLCallStack::frame(int index) const {
    // Fills every gap up to the index: with two frames made, asking for index 4 makes 2, 3 and 4.
    // The index must be below size(), which is not checked. Frames are held by pointer, so growing
    // the list does not move them.
    const std::size_t wanted = static_cast<std::size_t>(index) + 1;
    while (frames_.size() < wanted) frames_.emplace_back(new QLCallFrame(*this, static_cast<int>(frames_.size())));
    return *frames_[static_cast<std::size_t>(index)];
}

void QLCallStack::clearFrames() {
    // Frames go with the addresses because a QLCallFrame remembers a decision based on its own and
    // its inner neighbour's address.
    frames_.clear();
    addresses_.clear();
}

}  // namespace Quellora
