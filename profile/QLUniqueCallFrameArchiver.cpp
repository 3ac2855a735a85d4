/*
 * Files call stacks into a trie, where a frame's descriptor is its position in frames_ and a stack
 * is named by the descriptor of its innermost frame. Filing starts at the outermost address,
 * reuses what it shares with the last stack, then looks up or adds callee by callee. walk_ runs
 * parallel to frames_ and speeds up the search, together with a hash index. Decoded frames need
 * relink() before filing can find them. Reading follows parents outwards from a descriptor and
 * yields trie frames, or views where a stack needs the other look-up address.
 */
#include "QLProfile/QLUniqueCallFrameArchiver.h"

#include <algorithm>
#include <climits>
#include <limits>
#include <string>
#include <tuple>
#include <typeinfo>

#include "QLCore/QLBoostConfig.h"
#include <boost/unordered_map.hpp>

#include "QLCore/Internal/QLHugePageAllocator.h"
#include "QLCore/QLArchiver.h"
#include "QLCore/QLException.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLUnarchiver.h"
#include "QLProfile/QLUniqueCallFrameView.h"

namespace Quellora {

namespace {

const std::string kFramesKey("Frames");
const std::string kFrameKey("Frame");

// A share of nothing is NaN, whatever the part; 3 of 4 gives 75.
double percent(int64_t part, int64_t whole) {
    if (whole == 0) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(part) / static_cast<double>(whole) * 100.0;
}

}  // namespace

// The views the walks have made, by descriptor and look-up: at most two a
// frame, and in practice a few frames of a trie have any. A view stays where
// it was made for the trie's life.
class QLUniqueCallFrameArchiver::RoleViews {
public:
    const QLUniqueCallFrameView& view(const QLUniqueCallFrame& frame, int d, bool exact) {
        // The descriptor fills the upper bits and the look-up the lowest one: descriptor 5 has key
        // 11 when exact and 10 when not.
        const uint64_t key = uint64_t(uint32_t(d)) << 1 | uint64_t(exact);
        auto found = views_.find(key);
        if (found == views_.end())
            found =
                views_
                    .emplace(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple(frame, exact))
                    .first;
        return found->second;
    }

private:
    // This map keeps its elements in nodes, so growing it does not move a view that a caller
    // already points to.
    boost::unordered_map<uint64_t, QLUniqueCallFrameView> views_;
};

// Keeps no state between calls: a temporary huge-page allocator does the work, and deallocate()
// must be given the same count.
template <class T>
T* QLUniqueCallFrameArchiver::TableAllocator<T>::allocate(std::size_t count) {
    return QLHugePageAllocator<T>().allocate(count);
}

template <class T>
void QLUniqueCallFrameArchiver::TableAllocator<T>::deallocate(T* block, std::size_t count) noexcept {
    QLHugePageAllocator<T>().deallocate(block, count);
}

QLUniqueCallFrameArchiver::QLUniqueCallFrameArchiver()
    : symbolSource_(nullptr),
      indexed_(0),
      roots_(0),
      stacks_(0),
      nonEmptyStacks_(0),
      framesWalked_(0),
      framesFound_(0) {}

QLUniqueCallFrameArchiver::~QLUniqueCallFrameArchiver() {
    frames_.clear();
    walk_.clear();
}

// Descriptors are not written: a frame's place in the sequence is its descriptor, and the archived
// parent numbers count on that order.
void QLUniqueCallFrameArchiver::encodeWithArchiver(QLArchiver* archiver) const {
    archiver->beginElementWithName(kFramesKey);
    for (const QLUniqueCallFrame& frame : frames_) archiver->encodeObjectForKey(&frame, kFrameKey);
    archiver->endElementWithName(kFramesKey);
}

// The source is borrowed here and must outlive its use by the trie; a source held by the other
// overload is let go.
void QLUniqueCallFrameArchiver::setSymbolSource(const QLSymbolSource* source) {
    symbolSourceHolder_.reset();
    symbolSource_ = source;
}

// Shares ownership, so the source lives at least as long as the trie refers to it.
void QLUniqueCallFrameArchiver::setSymbolSource(const boost::shared_ptr<const QLSymbolSource>& source) {
    symbolSourceHolder_ = source;
    symbolSource_ = source.get();
}

const QLSymbolSource* QLUniqueCallFrameArchiver::symbolSource() const { return symbolSource_; }

// Takes addresses innermost first and returns the innermost frame's descriptor. An empty stack
// returns -1 and counts in stacks_ alone, which is what the first hit rate measures.
int QLUniqueCallFrameArchiver::archiveCallFrames(const std::vector<uint64_t>& addresses) {
    ++stacks_;
    const std::size_t n = addresses.size();
    if (n == 0) return -1;
    ++nonEmptyStacks_;
    if (n == 1) return archiveOneFrame(addresses[0]);
    // The outer frames this stack shares with the last one are the frames
    // the walk would find again.
    const std::size_t known = std::min(n, lastPath_.size());
    // The outermost frame is last in the input but first in the remembered path. After {C, B, A},
    // filing {D, B, A} gives k = 2: the walk goes on from B and looks up D alone.
    const uint64_t* outermost = addresses.data() + n - 1;
    std::size_t k = 0;
    while (k < known && *(outermost - k) == lastAddresses_[k]) ++k;
    lastAddresses_.resize(k);
    lastPath_.resize(k);
    // With room reserved for both lists, the appends below cannot throw. If adding a frame does,
    // the two lists still have equal lengths and describe the part already filed.
    lastAddresses_.reserve(n);
    lastPath_.reserve(n);
    int d;
    if (k > 0) {
        d = lastPath_[k - 1];
        framesWalked_ += static_cast<int64_t>(k);
        // One less than k, because the root is not counted as found when it is walked the long way
        // either.
        framesFound_ += static_cast<int64_t>(k - 1);
    } else {
        const uint64_t address = addresses[n - 1];
        d = findChild(-1, address);
        if (d < 0) d = addFrame(-1, address);
        ++framesWalked_;
        lastAddresses_.push_back(address);
        lastPath_.push_back(d);
        k = 1;
    }
    // Works inwards from the first address not shared. When the whole stack was shared, the loop
    // does not run and d is already the answer.
    for (std::size_t i = n - k; i-- > 0;) {
        const uint64_t address = addresses[i];
        int next = findChild(d, address);
        if (next >= 0)
            ++framesFound_;
        else
            next = addFrame(d, address);
        ++framesWalked_;
        lastAddresses_.push_back(address);
        lastPath_.push_back(next);
        d = next;
    }
    return d;
}

int QLUniqueCallFrameArchiver::archiveOneFrame(uint64_t address) {
    // The stack is its root: the one before names it when it began there.
    ++framesWalked_;
    if (!lastPath_.empty() && lastAddresses_[0] == address) {
        lastAddresses_.resize(1);
        lastPath_.resize(1);
        return lastPath_[0];
    }
    // Roots have no caller entry in walk_, so the index is asked directly.
    int d = findInIndex(-1, address);
    if (d < 0) d = addFrame(-1, address);
    lastAddresses_.assign(1, address);
    lastPath_.assign(1, d);
    return d;
}

namespace {

// The caller is mixed into both halves of the address, so one address under different callers
// tends to start at different slots. mask is the table size less one, which works because sizes
// are powers of two.
inline std::size_t slotOf(int parent, uint64_t address, std::size_t mask) {
    uint64_t h = address ^ (uint64_t(uint32_t(parent)) << 32 | uint64_t(uint32_t(parent)));
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return static_cast<std::size_t>(h) & mask;
}

}  // namespace

void QLUniqueCallFrameArchiver::_prefetch(uint64_t outermost) const {
    // Brings in the slot where the search for this root will start. An empty table has no slot to
    // name.
    if (!index_.empty()) __builtin_prefetch(&index_[slotOf(-1, outermost, index_.size() - 1)]);
}

int QLUniqueCallFrameArchiver::findChild(int parent, uint64_t address) const {
    if (parent >= 0) {
        const WalkNode& node = walk_[static_cast<std::size_t>(parent)];
        // The descriptor check matters for address 0: a node without children also holds 0 as its
        // first child's address.
        if (node.firstChildAddress == address && node.firstChild >= 0) return node.firstChild;
        // With no second child, a miss is certain and the index need not be probed.
        if (node.otherChildren == 0) return -1;
    }
    return findInIndex(parent, address);
}

int QLUniqueCallFrameArchiver::findInIndex(int parent, uint64_t address) const {
    if (index_.empty()) return -1;
    const std::size_t mask = index_.size() - 1;
    for (std::size_t slot = slotOf(parent, address, mask);; slot = (slot + 1) & mask) {
        const IndexSlot& entry = index_[slot];
        // Entries are not removed one by one, so the first empty slot proves the pair absent. The
        // free slots kept by growIndex() also make this loop end.
        if (entry.child < 0) return -1;
        if (entry.address == address && entry.parent == parent) return entry.child;
    }
}

// Puts the first callee into the caller's walk_ entry and later ones into the index; roots go
// straight to the index. Returns false when that caller already has a callee at this address,
// leaving the earlier one in place.
bool QLUniqueCallFrameArchiver::linkFrame(int parent, uint64_t address, int d) {
    if (parent < 0) return indexChild(-1, address, d);
    WalkNode& node = walk_[static_cast<std::size_t>(parent)];
    if (node.firstChild < 0) {
        node.firstChild = d;
        node.firstChildAddress = address;
        return true;
    }
    if (node.firstChildAddress == address || !indexChild(parent, address, d)) return false;
    ++node.otherChildren;
    return true;
}

// Needs a table that exists and has a free slot: growIndex() or relink() must have run first. It
// allocates nothing.
bool QLUniqueCallFrameArchiver::indexChild(int parent, uint64_t address, int child) {
    // The table always keeps a quarter of its slots empty.
    const std::size_t mask = index_.size() - 1;
    for (std::size_t slot = slotOf(parent, address, mask);; slot = (slot + 1) & mask) {
        IndexSlot& entry = index_[slot];
        if (entry.child < 0) {
            entry = IndexSlot{address, parent, child};
            ++indexed_;
            return true;
        }
        if (entry.address == address && entry.parent == parent) return false;
    }
}

void QLUniqueCallFrameArchiver::growIndex() {
    // Room for one more entry at most three quarters full.
    std::size_t size = index_.empty() ? 16 : index_.size();
    while ((indexed_ + 1) * 4 > size * 3) size *= 2;
    // Sixteen slots hold twelve entries; a thirteenth makes 52 > 48 and doubles the table.
    if (size == index_.size()) return;
    // The new table is allocated before the old one is touched, so a failure leaves the index as
    // it was. After the swap, old holds the former entries, which are filed again because their
    // slots depend on the size.
    std::vector<IndexSlot, TableAllocator<IndexSlot>> old(size, IndexSlot{0, -1, -1});
    old.swap(index_);
    indexed_ = 0;
    for (const IndexSlot& entry : old)
        if (entry.child >= 0) indexChild(entry.parent, entry.address, entry.child);
}

void QLUniqueCallFrameArchiver::resetIndex() {
    // Swapping with an empty vector releases the memory, which clear() would keep.
    std::vector<IndexSlot, TableAllocator<IndexSlot>>().swap(index_);
    indexed_ = 0;
}

void QLUniqueCallFrameArchiver::forgetLastStack() {
    lastAddresses_.clear();
    lastPath_.clear();
}

// Everything that can throw comes before linkFrame(). A failure takes the new frame off both
// tables again, so no link is left to a descriptor that does not exist.
int QLUniqueCallFrameArchiver::addFrame(int parent, uint64_t address) {
    const int d = _createUniqueFrame(address);
    try {
        growIndex();
        if (parent >= 0) {
            frames_.back().parent_ = parent;
            // The new descriptor is the largest: it goes at the end.
            QLUniqueCallFrame& caller = frames_[static_cast<std::size_t>(parent)];
            caller.children_.insert(caller.children_.end(), d);
            // The caller may have been a leaf until now, and its look-up address depends on its
            // callees.
            caller.forgetLookupAddress();
        }
    } catch (...) {
        frames_.pop_back();
        walk_.pop_back();
        throw;
    }
    linkFrame(parent, address, d);
    if (parent < 0) ++roots_;
    return d;
}

int QLUniqueCallFrameArchiver::_createUniqueFrame(uint64_t address) {
    // Descriptors are ints, so the count stops at INT_MAX.
    if (frames_.size() >= static_cast<std::size_t>(INT_MAX)) QL_THROW("call-frame trie is full");
    // walk_ grows first and shrinks again if the frame cannot be made, which keeps both tables the
    // same length.
    walk_.push_back(WalkNode{0, -1, 0});
    try {
        frames_.emplace_back(address, this);
    } catch (...) {
        walk_.pop_back();
        throw;
    }
    return static_cast<int>(frames_.size() - 1);
}

void QLUniqueCallFrameArchiver::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    forgetLastStack();
    unarchiver->enterElementWithName(kFramesKey);
    while (unarchiver->hasValueForKey(kFrameKey)) {
        if (frames_.size() >= static_cast<std::size_t>(INT_MAX)) QL_THROW("call-frame trie is full");
        frames_.emplace_back();
        try {
            // Unlinked until relink(): stacks filed before then find nothing.
            unarchiver->decodeObjectForKey(kFrameKey, static_cast<QLUnarchivable*>(&frames_.back()));
            walk_.push_back(WalkNode{0, -1, 0});
        } catch (...) {
            frames_.pop_back();
            throw;
        }
    }
    unarchiver->exitElementWithName(kFramesKey);
}

// Rebuilds from addresses and parents all that archives leave out: trie pointers, callees, walk_
// entries, index and root count.
void QLUniqueCallFrameArchiver::relink() {
    const std::size_t n = frames_.size();
    // Checked before anything is changed. Frame 3 may name frames 0 to 2, or -1 for none; this
    // rules out cycles, so outward walks end.
    for (std::size_t i = 0; i < n; ++i) {
        const int parent = frames_[i].parent_;
        if (parent != -1 && (parent < 0 || static_cast<std::size_t>(parent) >= i))
            QL_THROW("call frame " << i << " names frame " << parent
                                   << " as its caller: a caller precedes its callees");
    }
    forgetLastStack();
    resetIndex();
    roots_ = 0;
    walk_.assign(n, WalkNode{0, -1, 0});
    for (QLUniqueCallFrame& frame : frames_) {
        frame.trie_ = this;
        frame.children_.clear();
        frame.forgetLookupAddress();
    }
    if (n > 0) {
        // Sized for all frames at once, though first callees do not go into the index, so no
        // growth is needed while linking.
        std::size_t size = 16;
        while (n * 4 > size * 3) size *= 2;
        index_.assign(size, IndexSlot{0, -1, -1});
    }
    for (std::size_t i = 0; i < n; ++i) {
        const int parent = frames_[i].parent_;
        const int d = static_cast<int>(i);
        // Of two frames with one caller and address, the first is the one
        // filing finds.
        if (linkFrame(parent, frames_[i].address_, d) && parent == -1) ++roots_;
        // A duplicate frame is still listed among its caller's callees, although filing will not
        // find it.
        if (parent != -1) {
            QLUniqueCallFrame::Children& children = frames_[static_cast<std::size_t>(parent)].children_;
            children.insert(children.end(), d);
        }
    }
}

void QLUniqueCallFrameArchiver::getDescription(std::ostream& os) const {
    os << stacks_ << " callstacks [" << percent(nonEmptyStacks_, stacks_) << "% hit] " << framesWalked_ << " frames ["
       << percent(framesFound_, framesWalked_) << "% hit] " << static_cast<unsigned long>(frames_.size())
       << " unique frames";
}

// Turns any descriptor out of range into -1, which the walks below treat as an empty stack.
int QLUniqueCallFrameArchiver::checked(int d) const {
    return d >= 0 && static_cast<std::size_t>(d) < frames_.size() ? d : -1;
}

int QLUniqueCallFrameArchiver::parentOf(int d) const {
    const int parent = frames_[static_cast<std::size_t>(d)].parent_;
    // Accepting just lower parents makes each step go down, so a walk ends even over frames not
    // yet checked by relink().
    return parent >= 0 && parent < d ? parent : -1;
}

const QLUniqueCallFrame* QLUniqueCallFrameArchiver::frameWithDescriptor(int d) const {
    d = checked(d);
    return d < 0 ? nullptr : &frames_[static_cast<std::size_t>(d)];
}

// Takes a valid descriptor and the trie frame one further in, or null for the innermost. Take a
// frame at 0x1005 that calls ordinary code in one stack and is innermost in another: the trie
// frame looks up 0x1004 and serves the first, while the second gets a view that looks up 0x1005.
const QLAbstractCallFrame* QLUniqueCallFrameArchiver::frameInStack(int d, const QLUniqueCallFrame* callee) const {
    const QLUniqueCallFrame& frame = frames_[static_cast<std::size_t>(d)];
    // A frame that no stack goes on from is only ever innermost, and
    // without a source nothing is looked up: the trie frame serves.
    if (frame.children_.empty()) return &frame;
    const QLSymbolSource* const source = symbolSource();
    if (!source) return &frame;
    const bool exact = frame.QLUniqueCallFrame::lookupAddress() == frame.address_;
    // Where the thread stopped; or, for a caller, the address before the
    // return address, unless a signal interrupted the frame (its callee is
    // the trampoline), it is the trampoline, or its address is 0. A frame
    // looked up before its address has no trampoline among its callees.
    bool wanted = !callee;
    if (!wanted && exact) wanted = frame.address_ == 0 || frame.isTrampoline(source) || callee->isTrampoline(source);
    if (wanted == exact) return &frame;
    if (!views_) views_.reset(new RoleViews);
    return &views_->view(frame, d, wanted);
}

// Accepts a view or a trie frame and nothing else, since the casts are unchecked.
const QLUniqueCallFrame& QLUniqueCallFrameArchiver::trieFrameOf(const QLAbstractCallFrame& frame) {
    if (typeid(frame) == typeid(QLUniqueCallFrameView)) return static_cast<const QLUniqueCallFrameView&>(frame).frame();
    return static_cast<const QLUniqueCallFrame&>(frame);
}

const QLAbstractCallFrame* QLUniqueCallFrameArchiver::_callee(int d, const QLAbstractCallFrame& frame) const {
    const QLUniqueCallFrame& wanted = trieFrameOf(frame);
    // The frame one further in, and the one further in than that.
    int previous = -1;
    // The frame to return needs its own callee to settle its look-up. In the stack 7, 4, 1, asking
    // for the callee of 1 returns 4, judged with 7 as its callee.
    int beforePrevious = -1;
    for (int x = checked(d); x != -1; x = parentOf(x)) {
        if (frames_[static_cast<std::size_t>(x)] == wanted) {
            // The wanted frame is innermost and has no callee.
            if (previous == -1) return nullptr;
            return frameInStack(previous, beforePrevious == -1 ? nullptr : &frames_[std::size_t(beforePrevious)]);
        }
        beforePrevious = previous;
        previous = x;
    }
    return nullptr;
}

// The descriptor is not needed: a trie frame has one caller, whichever stack it is seen in.
const QLAbstractCallFrame* QLUniqueCallFrameArchiver::_caller(int, const QLAbstractCallFrame& frame) const {
    const QLUniqueCallFrame& callee = trieFrameOf(frame);
    const int parent = callee.parentFrameDescriptor();
    return parent == -1 || !frameWithDescriptor(parent) ? nullptr : frameInStack(parent, &callee);
}

int QLUniqueCallFrameArchiver::_indexOfFrame(int d, const QLAbstractCallFrame& frame) const {
    // A trie frame stands at one place in a stack at most, as itself or as
    // its view.
    const QLUniqueCallFrame* const wanted = &trieFrameOf(frame);
    int index = 0;
    for (int x = checked(d); x != -1; x = parentOf(x), ++index)
        if (&frames_[static_cast<std::size_t>(x)] == wanted) return index;
    return -1;
}

// Index 0 is the innermost frame. In the stack 7, 4, 1, index 2 gives frame 1 with 4 as its
// callee, and index 3 runs off the end and gives null.
const QLAbstractCallFrame* QLUniqueCallFrameArchiver::_frameAtIndex(int d, int index) const {
    if (index < 0) return nullptr;
    int x = checked(d);
    const QLUniqueCallFrame* callee = nullptr;
    for (; x != -1 && index > 0; --index) {
        callee = &frames_[static_cast<std::size_t>(x)];
        x = parentOf(x);
    }
    return x == -1 ? nullptr : frameInStack(x, callee);
}

// Nothing stores the depth, so the cost grows with it.
int QLUniqueCallFrameArchiver::_size(int d) const {
    int size = 0;
    for (int x = checked(d); x != -1; x = parentOf(x)) ++size;
    return size;
}

// Fills the list innermost first, each frame as it should be looked up in this stack.
void QLUniqueCallFrameArchiver::_getFrames(int d, std::vector<const QLAbstractCallFrame*>& frames) const {
    frames.clear();
    const QLUniqueCallFrame* callee = nullptr;
    for (int x = checked(d); x != -1; x = parentOf(x)) {
        frames.push_back(frameInStack(x, callee));
        callee = &frames_[static_cast<std::size_t>(x)];
    }
}

// Gives the addresses as filed, without the step back for callers, in the order
// archiveCallFrames() takes.
void QLUniqueCallFrameArchiver::_getFrames(int d, std::vector<uint64_t>& addresses) const {
    addresses.clear();
    for (int x = checked(d); x != -1; x = parentOf(x))
        addresses.push_back(frames_[static_cast<std::size_t>(x)].address_);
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
