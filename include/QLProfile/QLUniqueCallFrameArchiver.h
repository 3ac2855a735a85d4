// A call-frame trie: the call stacks of one thread in one thread state, each
// distinct stack stored once as a path of shared frames from its outermost
// frame (a root) to its innermost one (the leaf), and named by the frame
// descriptor of its leaf: the frame's index in the trie, -1 for the empty
// stack. Frames resolve through the trie's symbol source. No lock: one thread
// at a time uses a trie and the frames it hands out.
#ifndef QLPROFILE_QLUNIQUECALLFRAMEARCHIVER_H
#define QLPROFILE_QLUNIQUECALLFRAMEARCHIVER_H

#include "QLProfile/QLProfileExport.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <ostream>
#include <vector>

#include "QLCore/QLBoostConfig.h"
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "QLCore/QLArchivable.h"
#include "QLCore/QLHugePageArenaAllocator.h"
#include "QLCore/QLUnarchivable.h"
#include "QLProfile/QLUniqueCallFrame.h"

namespace Quellora {

class QLSymbolSource;

class QLPROFILE_EXPORT QLUniqueCallFrameArchiver : public QLArchivable,
                                                   public QLUnarchivable,
                                                   private boost::noncopyable {
public:
    QLUniqueCallFrameArchiver();
    ~QLUniqueCallFrameArchiver() override;

    // "Frames" with one "Frame" per frame in descriptor order.
    void encodeWithArchiver(QLArchiver* archiver) const override;
    // A plain pointer, not owned; null for none.
    virtual void setSymbolSource(const QLSymbolSource* source);
    // The same, also holding the source (a registered process) so that a
    // flush of its registry cannot leave the trie's frames dangling.
    void setSymbolSource(const boost::shared_ptr<const QLSymbolSource>& source);
    virtual const QLSymbolSource* symbolSource() const;
    // Files the stack given innermost first and answers its leaf descriptor;
    // -1 for an empty stack. A stack seen before creates nothing.
    virtual int archiveCallFrames(const std::vector<uint64_t>& addresses);
    // Appends the frames of "Frames", each read on its own: they name no
    // trie and have no children, and the trie has no roots until relinked.
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;
    // The statistics line: stacks, the share of non-empty ones, frames
    // walked, the share found as existing children, and unique frames.
    virtual void getDescription(std::ostream& os) const;

    // Completes a trie read from an archive: every frame refers to this
    // trie, and children and roots are rebuilt from the parent descriptors,
    // so that its frames resolve and further stacks find them. Throws
    // QLException, changing nothing, when a frame's parent is neither -1
    // nor a smaller descriptor. Doing it again gives the same trie.
    void relink();

    // Walks over the stack named by a leaf descriptor d. They follow parent
    // descriptors only while these decrease, so they end on any trie. The
    // frames passed in are frames of this trie or views these walks handed
    // out. The frames handed out are the trie's own, but where the frame's
    // place in the stack looks it up at the other of its two addresses than
    // the trie frame answers (the innermost frame, at its own address, when
    // other stacks go on from it; a caller, at the address before, when the
    // frame is looked up at its own for another callee, a trampoline): that
    // place gets the frame's view in that role (QLUniqueCallFrameView), made
    // once and kept with the trie.
    const QLAbstractCallFrame* _callee(int d, const QLAbstractCallFrame& frame) const;
    const QLAbstractCallFrame* _caller(int d, const QLAbstractCallFrame& frame) const;
    int _indexOfFrame(int d, const QLAbstractCallFrame& frame) const;
    const QLAbstractCallFrame* _frameAtIndex(int d, int index) const;
    int _size(int d) const;
    void _getFrames(int d, std::vector<const QLAbstractCallFrame*>& frames) const;
    void _getFrames(int d, std::vector<uint64_t>& addresses) const;

    // Fetches the memory that finding the root of that address reads: a
    // hint before filing a stack with that outermost frame.
    void _prefetch(uint64_t outermost) const;

    // The frame of a descriptor; null outside [0, frameCount()).
    const QLUniqueCallFrame* frameWithDescriptor(int d) const;
    std::size_t frameCount() const { return frames_.size(); }
    // The counters of the statistics line.
    int64_t stacksArchived() const { return stacks_; }
    int64_t nonEmptyStacks() const { return nonEmptyStacks_; }
    int64_t framesWalked() const { return framesWalked_; }
    int64_t framesFound() const { return framesFound_; }
    std::size_t rootCount() const { return roots_; }

private:
    class RoleViews;

    int _createUniqueFrame(uint64_t address);
    // The frame that stands for frame d in a stack where it calls callee
    // (null: where d is the innermost frame).
    const QLAbstractCallFrame* frameInStack(int d, const QLUniqueCallFrame* callee) const;
    // The trie frame of a frame these walks handed out.
    static const QLUniqueCallFrame& trieFrameOf(const QLAbstractCallFrame& frame);
    // d when it names a frame, else -1.
    int checked(int d) const;
    // The parent of frame d when it is a smaller descriptor, else -1.
    int parentOf(int d) const;

    // What filing a stack reads, kept apart from the frame objects. Each
    // frame has a dense node holding its first child (the oldest) and that
    // child's address: a chain of frames filed together sits in adjacent
    // nodes, so each step down a known path reads one small node, near the
    // last. Every other child, and every root, is in an open-addressing
    // table keyed by (caller descriptor, address), -1 as the caller of a
    // root. Of two frames with one key the smaller descriptor is the one
    // found, as filing finds the oldest. Both grow only when a frame is
    // added: filing a known stack allocates nothing.
    struct WalkNode {
        uint64_t firstChildAddress;
        int32_t firstChild;     // -1: no children
        int32_t otherChildren;  // in the table: 0 skips it
    };
    struct IndexSlot {
        uint64_t address;
        int32_t parent;
        int32_t child;  // -1: empty slot
    };
    // The descriptor filed under (parent, address); -1 when none.
    int findChild(int parent, uint64_t address) const;
    int findInIndex(int parent, uint64_t address) const;
    // Files frame d under its caller and address, unless the key is known.
    // True when filed. The table has room (growIndex).
    bool linkFrame(int parent, uint64_t address, int d);
    // Enters the key in the table unless present; true when entered.
    bool indexChild(int parent, uint64_t address, int child);
    // Room in the table for one more key.
    void growIndex();
    void resetIndex();
    // A new frame below parent (-1: a root), entered in the index.
    int addFrame(int parent, uint64_t address);
    void forgetLastStack();
    // archiveCallFrames of a stack of one frame.
    int archiveOneFrame(uint64_t address);

    const QLSymbolSource* symbolSource_;
    boost::shared_ptr<const QLSymbolSource> symbolSourceHolder_;
    // What the walk and the table of a large trie fill goes on huge pages
    // (the allocator's members are defined with the trie's code).
    template <class T>
    class TableAllocator {
    public:
        typedef T value_type;
        template <class U>
        struct rebind {
            typedef TableAllocator<U> other;
        };
        TableAllocator() noexcept = default;
        template <class U>
        TableAllocator(const TableAllocator<U>&) noexcept {}
        T* allocate(std::size_t count);
        void deallocate(T* block, std::size_t count) noexcept;
        template <class U>
        bool operator==(const TableAllocator<U>&) const noexcept {
            return true;
        }
        template <class U>
        bool operator!=(const TableAllocator<U>&) const noexcept {
            return false;
        }
    };

    std::vector<WalkNode, TableAllocator<WalkNode>> walk_;
    std::vector<IndexSlot, TableAllocator<IndexSlot>> index_;
    std::size_t indexed_;
    // The last stack filed, outermost first: its addresses and the
    // descriptors of its frames. A stack that shares its outer frames with
    // the one before takes their descriptors without looking them up.
    std::vector<uint64_t> lastAddresses_;
    std::vector<int32_t> lastPath_;
    // Frames stay where they were made: descriptors index them and the
    // frame pointers handed out stay valid for the trie's life. Kept as long
    // as the trie, so their blocks come from the huge-page arena.
    std::deque<QLUniqueCallFrame, QLHugePageArenaAllocator<QLUniqueCallFrame>> frames_;
    // The views of frames in both roles; made on first use.
    mutable std::unique_ptr<RoleViews> views_;
    // Roots with distinct addresses.
    std::size_t roots_;
    int64_t stacks_;
    int64_t nonEmptyStacks_;
    int64_t framesWalked_;
    int64_t framesFound_;
};

QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& os, const QLUniqueCallFrameArchiver& trie);
// Nothing for an empty pointer.
QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLUniqueCallFrameArchiver>& trie);

}  // namespace Quellora

#endif
