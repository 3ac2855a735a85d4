// The interval one sample covers: a begin and an end tick of no fixed unit.
// Every kind of sample (call stacks, system calls, scheduling intervals) is a
// tenure; every tenure weighs 1.0, and no weight is stored.
#ifndef QLPROFILE_QLTENURE_H
#define QLPROFILE_QLTENURE_H

#include "QLProfile/QLProfileExport.h"

#include <cstdint>

#include "QLCore/QLArchivable.h"
#include "QLCore/QLRange.h"
#include "QLCore/QLUnarchivable.h"

namespace Quellora {

class QLPROFILE_EXPORT QLTenure : public QLArchivable, public QLUnarchivable {
public:
    // Ticks 0 and 0.
    QLTenure();
    QLTenure(const uint64_t& beginTick, const uint64_t& endTick);
    ~QLTenure() override;

    // "TimeStamp" and "EndTimeStamp", each as "0x%llx".
    void encodeWithArchiver(QLArchiver* archiver) const override;
    // Always 1.0.
    virtual double weight() const;
    // Accepted and ignored: the weight is not state.
    virtual void setWeight(double weight);
    // Neither setter checks the tick against the other one.
    virtual void setBeginTick(const uint64_t& tick);
    virtual uint64_t beginTick() const;
    virtual void setEndTick(const uint64_t& tick);
    virtual uint64_t endTick() const;
    // Location the begin tick, length end minus begin (wrapping).
    virtual QLRange<unsigned long> tickRange() const;
    // Adds delta to both ticks, modulo 2^64: an earlier shift is the two's
    // complement of the distance.
    virtual void offsetTicks(uint64_t delta);
    // endTick() - beginTick(), modulo 2^64.
    virtual uint64_t durationTicks() const;
    // Reads both time stamps as strtoull in base 0 does: "0x" hexadecimal,
    // leading-zero octal, otherwise decimal; no digits give 0.
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;

private:
    uint64_t beginTick_;
    uint64_t endTick_;
};

}  // namespace Quellora

#endif
