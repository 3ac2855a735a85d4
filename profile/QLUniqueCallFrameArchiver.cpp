#include "QLUniqueCallFrameArchiver.h"

#include <climits>
#include <limits>
#include <string>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLException.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLUnarchiver.h"

namespace Quellora {

namespace {

const std::string kFramesKey("Frames");
const std::string kFrameKey("Frame");

double percent(int64_t part, int64_t whole) {
    if (whole == 0) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(part) / static_cast<double>(whole) * 100.0;
}

}  // namespace

QLUniqueCallFrameArchiver::QLUniqueCallFrameArchiver()
    : symbolSource_(nullptr), roots_(11), stacks_(0), nonEmptyStacks_(0), framesWalked_(0), framesFound_(0) {}

QLUniqueCallFrameArchiver::~QLUniqueCallFrameArchiver() {
    roots_.clear();
    frames_.clear();
    walk_.clear();
}

void QLUniqueCallFrameArchiver::encodeWithArchiver(QLArchiver* archiver) const {
    archiver->beginElementWithName(kFramesKey);
    for (const QLUniqueCallFrame& frame : frames_) archiver->encodeObjectForKey(&frame, kFrameKey);
    archiver->endElementWithName(kFramesKey);
}

void QLUniqueCallFrameArchiver::setSymbolSource(const QLSymbolSource* source) {
    symbolSourceHolder_.reset();
    symbolSource_ = source;
}

void QLUniqueCallFrameArchiver::setSymbolSource(const boost::shared_ptr<const QLSymbolSource>& source) {
    symbolSourceHolder_ = source;
    symbolSource_ = source.get();
}

const QLSymbolSource* QLUniqueCallFrameArchiver::symbolSource() const {
    return symbolSource_;
}

int QLUniqueCallFrameArchiver::archiveCallFrames(const std::vector<uint64_t>& addresses) {
    ++stacks_;
    const std::size_t n = addresses.size();
    if (n == 0) return -1;
    ++nonEmptyStacks_;
    int d = _getDescriptorForAddress(addresses[n - 1]);
    ++framesWalked_;
    for (std::size_t i = n - 1; i-- > 0;) {
        const uint64_t address = addresses[i];
        // Older branches first, as the children set orders them.
        int next = walk_[static_cast<std::size_t>(d)].firstChild;
        while (next >= 0 && walk_[static_cast<std::size_t>(next)].address != address)
            next = walk_[static_cast<std::size_t>(next)].nextSibling;
        if (next >= 0) {
            ++framesFound_;
        } else {
            next = _createUniqueFrame(address);
            frames_[static_cast<std::size_t>(next)].parent_ = d;
            // The new descriptor is the largest: it goes at the end.
            QLUniqueCallFrame::Children& children = frames_[static_cast<std::size_t>(d)].children_;
            children.insert(children.end(), next);
            linkWalkChild(d, next);
        }
        ++framesWalked_;
        d = next;
    }
    return d;
}

void QLUniqueCallFrameArchiver::appendWalkNode(uint64_t address) {
    walk_.push_back(WalkNode{address, -1, -1, -1});
}

void QLUniqueCallFrameArchiver::linkWalkChild(int parent, int child) {
    WalkNode& node = walk_[static_cast<std::size_t>(parent)];
    if (node.lastChild < 0)
        node.firstChild = child;
    else
        walk_[static_cast<std::size_t>(node.lastChild)].nextSibling = child;
    node.lastChild = child;
}

int QLUniqueCallFrameArchiver::_createUniqueFrame(uint64_t address) {
    if (frames_.size() >= static_cast<std::size_t>(INT_MAX)) QL_THROW("call-frame trie is full");
    appendWalkNode(address);
    try {
        frames_.emplace_back(address, this);
    } catch (...) {
        walk_.pop_back();
        throw;
    }
    return static_cast<int>(frames_.size() - 1);
}

int QLUniqueCallFrameArchiver::_getDescriptorForAddress(uint64_t address) {
    const auto found = roots_.find(address);
    if (found != roots_.end()) return found->second;
    const int d = _createUniqueFrame(address);
    roots_.emplace(address, d);
    return d;
}

void QLUniqueCallFrameArchiver::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    unarchiver->enterElementWithName(kFramesKey);
    while (unarchiver->hasValueForKey(kFrameKey)) {
        if (frames_.size() >= static_cast<std::size_t>(INT_MAX)) QL_THROW("call-frame trie is full");
        frames_.emplace_back();
        try {
            unarchiver->decodeObjectForKey(kFrameKey, static_cast<QLUnarchivable*>(&frames_.back()));
            // Unlinked until relink(): stacks filed before then find nothing.
            appendWalkNode(frames_.back().address_);
        } catch (...) {
            frames_.pop_back();
            throw;
        }
    }
    unarchiver->exitElementWithName(kFramesKey);
}

void QLUniqueCallFrameArchiver::relink() {
    const std::size_t n = frames_.size();
    for (std::size_t i = 0; i < n; ++i) {
        const int parent = frames_[i].parent_;
        if (parent != -1 && (parent < 0 || static_cast<std::size_t>(parent) >= i))
            QL_THROW("call frame " << i << " names frame " << parent << " as its caller: a caller precedes its callees");
    }
    roots_.clear();
    walk_.clear();
    walk_.reserve(n);
    for (QLUniqueCallFrame& frame : frames_) {
        frame.trie_ = this;
        frame.children_.clear();
        appendWalkNode(frame.address_);
    }
    for (std::size_t i = 0; i < n; ++i) {
        const int parent = frames_[i].parent_;
        const int d = static_cast<int>(i);
        if (parent == -1) {
            // Of two roots with one address, the first is the one archiving finds.
            roots_.emplace(frames_[i].address_, d);
        } else {
            QLUniqueCallFrame::Children& children = frames_[static_cast<std::size_t>(parent)].children_;
            children.insert(children.end(), d);
            linkWalkChild(parent, d);
        }
    }
}

void QLUniqueCallFrameArchiver::getDescription(std::ostream& os) const {
    os << stacks_ << " callstacks [" << percent(nonEmptyStacks_, stacks_) << "% hit] " << framesWalked_
       << " frames [" << percent(framesFound_, framesWalked_) << "% hit] "
       << static_cast<unsigned long>(frames_.size()) << " unique frames";
}

int QLUniqueCallFrameArchiver::checked(int d) const {
    return d >= 0 && static_cast<std::size_t>(d) < frames_.size() ? d : -1;
}

int QLUniqueCallFrameArchiver::parentOf(int d) const {
    const int parent = frames_[static_cast<std::size_t>(d)].parent_;
    return parent >= 0 && parent < d ? parent : -1;
}

const QLUniqueCallFrame* QLUniqueCallFrameArchiver::frameWithDescriptor(int d) const {
    d = checked(d);
    return d < 0 ? nullptr : &frames_[static_cast<std::size_t>(d)];
}

const QLUniqueCallFrame* QLUniqueCallFrameArchiver::_callee(int d, const QLAbstractCallFrame& frame) const {
    const QLUniqueCallFrame& wanted = static_cast<const QLUniqueCallFrame&>(frame);
    const QLUniqueCallFrame* previous = nullptr;
    for (int x = checked(d); x != -1; x = parentOf(x)) {
        const QLUniqueCallFrame& here = frames_[static_cast<std::size_t>(x)];
        if (here == wanted) return previous;
        previous = &here;
    }
    return nullptr;
}

const QLUniqueCallFrame* QLUniqueCallFrameArchiver::_caller(int, const QLAbstractCallFrame& frame) const {
    const int parent = static_cast<const QLUniqueCallFrame&>(frame).parentFrameDescriptor();
    return parent == -1 ? nullptr : frameWithDescriptor(parent);
}

int QLUniqueCallFrameArchiver::_indexOfFrame(int d, const QLAbstractCallFrame& frame) const {
    int index = 0;
    for (int x = checked(d); x != -1; x = parentOf(x), ++index)
        if (&frames_[static_cast<std::size_t>(x)] == &frame) return index;
    return -1;
}

const QLUniqueCallFrame* QLUniqueCallFrameArchiver::_frameAtIndex(int d, int index) const {
    if (index < 0) return nullptr;
    int x = checked(d);
    for (; x != -1 && index > 0; --index) x = parentOf(x);
    return x == -1 ? nullptr : &frames_[static_cast<std::size_t>(x)];
}

int QLUniqueCallFrameArchiver::_size(int d) const {
    int size = 0;
    for (int x = checked(d); x != -1; x = parentOf(x)) ++size;
    return size;
}

void QLUniqueCallFrameArchiver::_getFrames(int d, std::vector<const QLAbstractCallFrame*>& frames) const {
    frames.clear();
    for (int x = checked(d); x != -1; x = parentOf(x)) frames.push_back(&frames_[static_cast<std::size_t>(x)]);
}

void QLUniqueCallFrameArchiver::_getFrames(int d, std::vector<uint64_t>& addresses) const {
    addresses.clear();
    for (int x = checked(d); x != -1; x = parentOf(x)) addresses.push_back(frames_[static_cast<std::size_t>(x)].address_);
}

std::ostream& operator<<(std::ostream& os, const QLUniqueCallFrameArchiver& trie) {
    trie.getDescription(os);
    return os;
}

std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLUniqueCallFrameArchiver>& trie) {
    if (trie) trie->getDescription(os);
    return os;
}

}  // namespace Quellora
