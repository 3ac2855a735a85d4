// A frame of a call-frame trie as one stack holds it, for a role in which it
// is looked up at the other of its two addresses than the trie frame itself
// answers: a frame that is innermost in some stacks (where its thread
// stopped: the address itself) and a caller in others (a return address: the
// address before it). The trie makes one at most per frame and look-up
// address, only for a frame that has both roles, and keeps it as long as its
// frames.
#ifndef QLPROFILE_QLUNIQUECALLFRAMEVIEW_H
#define QLPROFILE_QLUNIQUECALLFRAMEVIEW_H

#include "QLProfile/QLProfileExport.h"

#include <cstdint>

#include "QLCore/QLBoostConfig.h"
#include <boost/noncopyable.hpp>

#include "QLProfile/QLAbstractCallFrame.h"

namespace Quellora {

class QLUniqueCallFrame;

class QLPROFILE_EXPORT QLUniqueCallFrameView : public QLAbstractCallFrame, private boost::noncopyable {
public:
    // The trie frame (which outlives the view), looked up at its own address
    // when exact is set, else at the address before it.
    QLUniqueCallFrameView(const QLUniqueCallFrame& frame, bool exact);
    ~QLUniqueCallFrameView() override;

    // The trie frame's address; everything else resolves through the symbol
    // source of the frame's trie, at the view's look-up address.
    uint64_t address() const override;
    boost::shared_ptr<QLSymbol> symbol(QLRange<unsigned long>& range) const override;
    boost::shared_ptr<QLSection> section(QLRange<unsigned long>& range) const override;
    boost::shared_ptr<QLModule> module() const override;
    const QLFileId& sourceLocation(int& line) const override;

    const QLUniqueCallFrame& frame() const { return frame_; }
    bool isExact() const { return exact_; }

protected:
    uint64_t lookupAddress() const override;

private:
    const QLUniqueCallFrame& frame_;
    const bool exact_;
};

}  // namespace Quellora

#endif
