// A frame of a QLCallStack: the stack and the frame's index in it. Its
// address is the stack's address at that index; symbol, section, module and
// source line are looked up through the stack's symbol source when asked.
#ifndef QLPROFILE_QLCALLFRAME_H
#define QLPROFILE_QLCALLFRAME_H

#include "QLProfile/QLProfileExport.h"

#include "QLCore/QLBoostConfig.h"
#include <boost/noncopyable.hpp>

#include "QLProfile/QLAbstractCallFrame.h"

namespace Quellora {

class QLCallStack;

class QLPROFILE_EXPORT QLCallFrame : public QLAbstractCallFrame, private boost::noncopyable {
public:
    QLCallFrame(const QLCallStack& stack, int index);
    ~QLCallFrame() override;

    uint64_t address() const override;
    boost::shared_ptr<QLSymbol> symbol(QLRange<unsigned long>& range) const override;
    boost::shared_ptr<QLSection> section(QLRange<unsigned long>& range) const override;
    boost::shared_ptr<QLModule> module() const override;
    const QLFileId& sourceLocation(int& line) const override;

    const QLCallStack& stack() const { return stack_; }
    int index() const { return index_; }

protected:
    // The address before the frame's own for every frame but the innermost,
    // the signal-return trampoline and the frame a signal interrupted.
    uint64_t lookupAddress() const override;

private:
    const QLCallStack& stack_;
    const int index_;
    // Whether the frame is looked up at its own address: unknown (-1) until
    // first asked, then 0 or 1.
    mutable signed char exact_ = -1;
};

}  // namespace Quellora

#endif
