// A call-stack sample that keeps its own address list. Unless a symbol source
// is set, its frames resolve through the process its context names (user
// state) or the kernel process of that thread's system (any other state),
// found in the process registry on first use.
#ifndef QLPROFILE_QLCALLSTACKTENURE_H
#define QLPROFILE_QLCALLSTACKTENURE_H

#include "QLProfile/QLProfileExport.h"

#include <ostream>

#include "QLCore/QLBoostConfig.h"
#include <boost/shared_ptr.hpp>

#include "QLProfile/QLAbstractCallStackTenure.h"
#include "QLProfile/QLCallStack.h"

namespace Quellora {

class QLProcess;

class QLPROFILE_EXPORT QLCallStackTenure : public QLCallStack, public QLAbstractCallStackTenure {
public:
    // No frames, ticks 0 and 0, the invalid context: the form an archive
    // fills.
    QLCallStackTenure();
    // No frames yet; the caller sets them.
    QLCallStackTenure(const QLContext& context, const uint64_t& beginTick, const uint64_t& endTick);
    ~QLCallStackTenure() override;

    // An explicit source wins; null brings back the default look-up.
    void setSymbolSource(const QLSymbolSource* source) override;
    // The source set, else the registered process of the context's thread
    // (user state) or the kernel process of its system (other states),
    // kept once found; null, looked for again on the next call, when none
    // is registered.
    const QLSymbolSource* symbolSource() const override;
    // "Context", "TimeStamp", "EndTimeStamp", then "Frames".
    void encodeWithArchiver(QLArchiver* archiver) const override;
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;

private:
    // The process found by the default look-up, held so that a flush of the
    // registry cannot leave the source dangling.
    mutable boost::shared_ptr<QLProcess> defaultSource_;
};

// The call stack's lines only.
QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& os, const QLCallStackTenure& tenure);
// Nothing for an empty pointer.
QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLCallStackTenure>& tenure);

}  // namespace Quellora

#endif
