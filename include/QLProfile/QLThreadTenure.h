// A scheduling interval with its end reason and priority, archived with the
// reason as one letter.
#ifndef QLPROFILE_QLTHREADTENURE_H
#define QLPROFILE_QLTHREADTENURE_H

#include "QLProfile/QLProfileExport.h"

#include "QLProfile/QLAbstractThreadTenure.h"

namespace Quellora {

class QLPROFILE_EXPORT QLThreadTenure : public QLAbstractThreadTenure {
public:
    // End reason 0, priority -1, the invalid context: the form an archive
    // fills.
    QLThreadTenure();
    QLThreadTenure(const QLContext& context, const uint64_t& beginTick, const uint64_t& endTick, EndReason reason,
                   int priority);
    ~QLThreadTenure() override;

    void setEndReason(EndReason reason) override;
    EndReason endReason() const override;
    void setPriority(int priority) override;
    int priority() const override;

    // "P", "Y", "S", "E"; "X" for any other value.
    char _endReasonToChar(EndReason reason) const;
    // The reverse; every other character, lower case included, gives 0.
    EndReason _endReasonFromChar(char letter) const;

    // "Context", "TimeStamp", "EndTimeStamp", then "EndReason" (the letter)
    // and "Priority" ("%lld").
    void encodeWithArchiver(QLArchiver* archiver) const override;
    // The first character of "EndReason" counts; "Priority" keeps its low
    // 32 bits.
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;

private:
    EndReason endReason_;
    int priority_;
};

QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& os, const QLThreadTenure& tenure);
// Nothing for an empty pointer.
QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLThreadTenure>& tenure);

}  // namespace Quellora

#endif
