// One native event of a kernel sampling driver: the portable event it
// implements, the counters that may count it, the codes written to a
// counter, and the trigger counts the hardware tolerates.
#ifndef QLPROFILE_QLPERFMONEVENTLINUX_H
#define QLPROFILE_QLPERFMONEVENTLINUX_H

#include "QLProfile/QLProfileExport.h"

#include <cstdint>
#include <ostream>

#include <boost/operators.hpp>
#include <boost/shared_ptr.hpp>

#include "QLCore/QLArchivable.h"
#include "QLCore/QLUnarchivable.h"
#include "QLProfile/QLPerfMonEventId.h"

namespace Quellora {

class QLPROFILE_EXPORT QLPerfMonEventLinux : public QLArchivable,
                                             public QLUnarchivable,
                                             boost::equality_comparable<QLPerfMonEventLinux> {
public:
    // The largest trigger count of an event that names none: 32 bits.
    static const uint64_t DefaultMaxCount = 0xFFFFFFFFull;

    explicit QLPerfMonEventLinux(const QLPerfMonEventId& id = QLPerfMonEventId(), uint32_t counterSelect = 0,
                                 uint32_t eventSelect = 0, uint32_t muxSelect = 0, uint32_t unitMaskSelect = 0,
                                 uint64_t minCount = 0, uint64_t minCountCallStack = 0,
                                 uint64_t maxCount = DefaultMaxCount);
    ~QLPerfMonEventLinux() override;

    // Identifier (an object element), then the seven numbers as "0x%llx".
    void encodeWithArchiver(QLArchiver* archiver) const override;
    // Numbers in any base strtoull reads; the selects keep their low 32 bits.
    // Without MinCountCallStack the call-stack minimum is the minimum, and
    // without MaxCount the maximum keeps its 32-bit default.
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;

    // "<id> - 0xcccccccc:0xeeeeeeee:0xmmmmmmmm:0xuuuuuuuu:min:minCallStack:max".
    void getDescription(std::ostream& os) const;

    const QLPerfMonEventId& id() const { return id_; }
    // Bit i set: counter i can count the event.
    uint32_t counterSelect() const { return counterSelect_; }
    uint32_t eventSelect() const { return eventSelect_; }
    uint32_t muxSelect() const { return muxSelect_; }
    uint32_t unitMaskSelect() const { return unitMaskSelect_; }
    // Smallest trigger count without and with call stacks, largest count.
    uint64_t minCount() const { return minCount_; }
    uint64_t minCountCallStack() const { return minCountCallStack_; }
    uint64_t maxCount() const { return maxCount_; }

    // The event of a free counter: every field at its default.
    static const boost::shared_ptr<QLPerfMonEventLinux> NULL_EVENT;

private:
    QLPerfMonEventId id_;
    uint32_t counterSelect_;
    uint32_t eventSelect_;
    uint32_t muxSelect_;
    uint32_t unitMaskSelect_;
    uint64_t minCount_;
    uint64_t minCountCallStack_;
    uint64_t maxCount_;
};

// Equal ids and all seven numbers equal.
QLPROFILE_EXPORT bool operator==(const QLPerfMonEventLinux& a, const QLPerfMonEventLinux& b);
// Nothing for an empty pointer.
QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLPerfMonEventLinux>& event);

}  // namespace Quellora

#endif
