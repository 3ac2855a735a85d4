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
#include <ostream>
#include <vector>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/unordered_map.hpp>

#include "QLCore/QLArchivable.h"
#include "QLCore/QLUnarchivable.h"
#include "QLUniqueCallFrame.h"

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
    // frames passed in are frames of this trie.
    const QLUniqueCallFrame* _callee(int d, const QLAbstractCallFrame& frame) const;
    const QLUniqueCallFrame* _caller(int d, const QLAbstractCallFrame& frame) const;
    int _indexOfFrame(int d, const QLAbstractCallFrame& frame) const;
    const QLUniqueCallFrame* _frameAtIndex(int d, int index) const;
    int _size(int d) const;
    void _getFrames(int d, std::vector<const QLAbstractCallFrame*>& frames) const;
    void _getFrames(int d, std::vector<uint64_t>& addresses) const;

    // The frame of a descriptor; null outside [0, frameCount()).
    const QLUniqueCallFrame* frameWithDescriptor(int d) const;
    std::size_t frameCount() const { return frames_.size(); }
    // The counters of the statistics line.
    int64_t stacksArchived() const { return stacks_; }
    int64_t nonEmptyStacks() const { return nonEmptyStacks_; }
    int64_t framesWalked() const { return framesWalked_; }
    int64_t framesFound() const { return framesFound_; }
    std::size_t rootCount() const { return roots_.size(); }

private:
    int _createUniqueFrame(uint64_t address);
    // The descriptor of the root of that address, made when missing.
    int _getDescriptorForAddress(uint64_t address);
    // d when it names a frame, else -1.
    int checked(int d) const;
    // The parent of frame d when it is a smaller descriptor, else -1.
    int parentOf(int d) const;

    // What filing a stack reads, kept apart from the frame objects and
    // dense: a frame's address and its children as a list in ascending
    // descriptor order, so that each step down the trie touches one small
    // node per child tried. Index = descriptor; -1 ends a list.
    struct WalkNode {
        uint64_t address;
        int32_t firstChild;
        int32_t nextSibling;
        int32_t lastChild;
    };
    void appendWalkNode(uint64_t address);
    void linkWalkChild(int parent, int child);

    const QLSymbolSource* symbolSource_;
    boost::shared_ptr<const QLSymbolSource> symbolSourceHolder_;
    std::vector<WalkNode> walk_;
    // Frames stay where they were made: descriptors index them and the
    // frame pointers handed out stay valid for the trie's life.
    std::deque<QLUniqueCallFrame> frames_;
    boost::unordered_map<uint64_t, int> roots_;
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
