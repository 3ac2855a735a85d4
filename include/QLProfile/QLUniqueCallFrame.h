// One node of a call-frame trie: a code address, the descriptor of its caller
// frame (-1 for an outermost frame) and the descriptors of the frames it
// calls. It resolves its symbol, section, module and source line through the
// symbol source of the trie that holds it.
#ifndef QLPROFILE_QLUNIQUECALLFRAME_H
#define QLPROFILE_QLUNIQUECALLFRAME_H

#include "QLProfile/QLProfileExport.h"

#include <cstdint>
#include <ostream>

#include "QLCore/QLBoostConfig.h"
#include <boost/container/flat_set.hpp>
#include <boost/container/small_vector.hpp>
#include <boost/operators.hpp>

#include "QLProfile/QLAbstractCallFrame.h"
#include "QLCore/QLArchivable.h"
#include "QLCore/QLUnarchivable.h"

namespace Quellora {

class QLUniqueCallFrameArchiver;

class QLPROFILE_EXPORT QLUniqueCallFrame : public QLAbstractCallFrame,
                                           public QLArchivable,
                                           public QLUnarchivable,
                                           boost::equality_comparable<QLUniqueCallFrame>,
                                           boost::less_than_comparable<QLUniqueCallFrame> {
public:
    // Ascending descriptors. A trie only ever adds a child with a larger
    // descriptor than any before, so insertion appends. Most frames call
    // one or two others: those are held in the frame itself, without a
    // block of their own.
    typedef boost::container::small_flat_set<int, 2> Children;

    // No trie, address 0, no parent, no children: the form an archive fills.
    QLUniqueCallFrame();
    // An outermost frame of the trie, without children.
    QLUniqueCallFrame(uint64_t address, const QLUniqueCallFrameArchiver* trie);
    ~QLUniqueCallFrame() override;

    uint64_t address() const override;
    // Through the trie's symbol source; empty and [0, 0) without a trie or
    // a source.
    boost::shared_ptr<QLSymbol> symbol(QLRange<unsigned long>& range) const override;
    boost::shared_ptr<QLSection> section(QLRange<unsigned long>& range) const override;
    boost::shared_ptr<QLModule> module() const override;
    const QLFileId& sourceLocation(int& line) const override;

    // The trie holding the frame; null for a frame read on its own.
    const QLUniqueCallFrameArchiver* frameArchiver() const { return trie_; }
    int parentFrameDescriptor() const { return parent_; }
    void setParentFrameDescriptor(int descriptor);
    const Children& childrenFrameDescriptors() const { return children_; }
    // No effect when already present.
    void addChildFrameDescriptor(int descriptor);

    // "Address" ("0x%llx") and "ParentDesc" ("%lld"), as text elements.
    void encodeWithArchiver(QLArchiver* archiver) const override;
    // Reads both with base detection; text that is no number reads as 0.
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;

protected:
    // The address itself for a frame that no stack goes on from (only ever
    // innermost), a signal-return trampoline and a frame a trampoline
    // interrupted; one less for every other frame, a caller whose address is
    // where its call returns to. A frame that is both innermost in some
    // stacks and a caller in others is taken as the caller here: the stacks
    // that hold it as their innermost frame hand out its view at its own
    // address (QLUniqueCallFrameView) in its place.
    uint64_t lookupAddress() const override;

private:
    friend class QLUniqueCallFrameArchiver;

    // Children changed: the look-up address is worked out again.
    void forgetLookupAddress() {
        exact_ = -1;
        trampoline_ = -1;
    }
    // Whether the address is in a signal-return trampoline, asked of the
    // source once: a look-up at an address answers the same every time
    // (what one caches or scavenges stays, and one that found nothing finds
    // nothing again), so only the first is made.
    bool isTrampoline(const QLSymbolSource* source) const;

    const QLUniqueCallFrameArchiver* trie_;
    uint64_t address_;
    int parent_;
    // Whether the look-up address is the address itself; -1 until known.
    mutable signed char exact_;
    // Whether the address is in a signal-return trampoline; -1 until known.
    mutable signed char trampoline_;
    Children children_;
};

// Address and parent descriptor; the trie and the children do not count.
QLPROFILE_EXPORT bool operator==(const QLUniqueCallFrame& a, const QLUniqueCallFrame& b);
// By address (unsigned), then parent descriptor (signed).
QLPROFILE_EXPORT bool operator<(const QLUniqueCallFrame& a, const QLUniqueCallFrame& b);
// Symbol (demangled) and module.
QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& os, const QLUniqueCallFrame& frame);

}  // namespace Quellora

#endif
