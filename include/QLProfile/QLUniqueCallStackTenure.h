// A call-stack sample of the unique call-stack store: context and ticks, and
// instead of an address list the call-frame trie of its thread and state with
// the descriptor of its stack's leaf. Every call-stack question is answered
// from the trie, so samples of one stack share its frame objects; a sample
// without a trie answers as the empty stack.
#ifndef QLPROFILE_QLUNIQUECALLSTACKTENURE_H
#define QLPROFILE_QLUNIQUECALLSTACKTENURE_H

#include "QLProfile/QLProfileExport.h"

#include <ostream>

#include "QLCore/QLBoostConfig.h"
#include <boost/shared_ptr.hpp>

#include "QLProfile/QLAbstractCallStackTenure.h"

namespace Quellora {

class QLUniqueCallFrameArchiver;

class QLPROFILE_EXPORT QLUniqueCallStackTenure : public QLAbstractCallStackTenure {
public:
    // No trie, descriptor -1, ticks 0 and 0, the invalid context: the form
    // an archive fills.
    QLUniqueCallStackTenure();
    // The trie (not owned) must outlive the tenure.
    QLUniqueCallStackTenure(const QLContext& context, const uint64_t& beginTick, const uint64_t& endTick,
                            const QLUniqueCallFrameArchiver* trie, int descriptor);
    ~QLUniqueCallStackTenure() override;

    // "Context", "TimeStamp", "EndTimeStamp", then "FramesDesc" ("%lld").
    void encodeWithArchiver(QLArchiver* archiver) const override;
    // Reads the descriptor; the trie is not archived and stays as it was.
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;

    // The frames passed to isLeaf, caller and callee are frames of this
    // tenure's trie.
    bool isLeaf(const QLAbstractCallFrame& frame) const override;
    const QLAbstractCallFrame* caller(const QLAbstractCallFrame& frame) const override;
    const QLAbstractCallFrame* callee(const QLAbstractCallFrame& frame) const override;
    // The source is the trie's: always throws QLException.
    void setSymbolSource(const QLSymbolSource* source) override;
    // The trie's; null without a trie.
    const QLSymbolSource* symbolSource() const override;
    int size() const override;
    const QLAbstractCallFrame* frameAtIndex(int index) const override;
    void getFrames(std::vector<const QLAbstractCallFrame*>& frames) const override;
    void getFrames(std::vector<uint64_t>& addresses) const override;

    const QLUniqueCallFrameArchiver* frameArchiver() const { return trie_; }
    int frameDescriptor() const { return descriptor_; }

private:
    // The store gives samples read from an archive their trie.
    friend class QLUniqueCallStackTenureArchiver;

    const QLUniqueCallFrameArchiver* trie_;
    int descriptor_;
};

// The call stack's lines.
QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& os, const QLUniqueCallStackTenure& tenure);
// Nothing for an empty pointer.
QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLUniqueCallStackTenure>& tenure);

}  // namespace Quellora

#endif
