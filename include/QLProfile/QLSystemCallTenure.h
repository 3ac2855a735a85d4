// A traced system call that keeps its caller's call stack as an address list.
// It has no default symbol source: its frames resolve only through a source
// set with setSymbolSource.
#ifndef QLPROFILE_QLSYSTEMCALLTENURE_H
#define QLPROFILE_QLSYSTEMCALLTENURE_H

#include "QLProfile/QLProfileExport.h"

#include "QLProfile/QLAbstractSystemCallTenure.h"
#include "QLProfile/QLCallStack.h"

namespace Quellora {

class QLPROFILE_EXPORT QLSystemCallTenure : public QLAbstractSystemCallTenure, public QLCallStack {
public:
    // Number -1, no arguments, result 0, no frames, the invalid context:
    // the form an archive fills.
    QLSystemCallTenure();
    // No arguments, result 0, no frames yet.
    QLSystemCallTenure(const QLContext& context, const uint64_t& beginTick, const uint64_t& endTick, int number);
    ~QLSystemCallTenure() override;

    void setNumber(int number) override;
    int number() const override;
    void setArguments(const std::vector<uint64_t>& arguments) override;
    const std::vector<uint64_t>& arguments() const override;
    void setResult(const uint64_t& result) override;
    const uint64_t& result() const override;

    // "Context", "TimeStamp", "EndTimeStamp", "Frames", then "SysCallNum"
    // ("%lld"), "Args" (each "0x" and hexadecimal digits, then a blank)
    // and "Result" ("0x%llx").
    void encodeWithArchiver(QLArchiver* archiver) const override;
    // Numbers read with base detection, text that is no number as 0; the
    // number keeps its low 32 bits; arguments are split as "Frames" is.
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;

private:
    int number_;
    std::vector<uint64_t> arguments_;
    uint64_t result_;
};

QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& os, const QLSystemCallTenure& tenure);
// Nothing for an empty pointer.
QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLSystemCallTenure>& tenure);

}  // namespace Quellora

#endif
