// One timed block of a session: a sample store together with the begin and
// end of its recording on the wall clock and in the recorder's ticks, an open
// property map, and the conversions between ticks and seconds.
#ifndef QLPROFILE_QLSESSIONDATA_H
#define QLPROFILE_QLSESSIONDATA_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "QLCore/QLBoostConfig.h"
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/unordered_set.hpp>

#include "QLCore/QLArchivable.h"
#include "QLCore/QLArchiver.h"
#include "QLCore/QLContext.h"
#include "QLCore/QLFileId.h"
#include "QLCore/QLModuleId.h"
#include "QLCore/QLProcessId.h"
#include "QLCore/QLPropertyMap.h"
#include "QLCore/QLSectionId.h"
#include "QLCore/QLSymbolId.h"
#include "QLCore/QLSystemId.h"
#include "QLCore/QLThreadId.h"
#include "QLCore/QLUnarchivable.h"
#include "QLCore/QLUnarchiver.h"

namespace Quellora {

// A tick count from a double, truncated: negative values and NaN give 0,
// values beyond the range the largest count; values from 2^63 on are
// converted as unsigned.
inline uint64_t QLTickCountFromDouble(double value) {
    if (!(value > 0.0)) return 0;
    if (value >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<uint64_t>(value);
}

// T: the shared pointer of a sample kind; A: the shared pointer of its store.
template <class T, class A>
class QLSessionData : public QLArchivable, public QLUnarchivable {
public:
    typedef T Sample;
    typedef A Store;
    typedef std::vector<T> Samples;

    inline static const std::string KeyStartTime{"StartTime"};
    inline static const std::string KeyEndTime{"EndTime"};
    inline static const std::string KeyStartTick{"StartTimeStamp"};
    inline static const std::string KeyEndTick{"EndTimeStamp"};
    inline static const std::string KeyProperties{"Properties"};

    QLSessionData() : beginTick_(0), endTick_(0) {}
    QLSessionData(const boost::posix_time::ptime& beginTime, const boost::posix_time::ptime& endTime,
                  const uint64_t& beginTick, const uint64_t& endTick, const A& store)
        : beginTime_(beginTime), endTime_(endTime), beginTick_(beginTick), endTick_(endTick), store_(store) {}
    ~QLSessionData() override {}

    // The times, the ticks and the properties (the store is the subclass's).
    void encodeWithArchiver(QLArchiver* archiver) const override { _encodeHeader(archiver); }

    virtual void setBeginTime(const boost::posix_time::ptime& time) { beginTime_ = time; }
    virtual const boost::posix_time::ptime& beginTime() const { return beginTime_; }
    virtual void setEndTime(const boost::posix_time::ptime& time) { endTime_ = time; }
    virtual const boost::posix_time::ptime& endTime() const { return endTime_; }
    virtual void setBeginTick(const uint64_t& tick) { beginTick_ = tick; }
    virtual uint64_t beginTick() const { return beginTick_; }
    virtual void setEndTick(const uint64_t& tick) { endTick_ = tick; }
    virtual uint64_t endTick() const { return endTick_; }
    virtual const QLPropertyMap& properties() const { return properties_; }
    virtual QLPropertyMap& mutableProperties() { return properties_; }

    // Wraps around when the end tick is below the begin tick.
    virtual uint64_t durationTicks() const { return endTick_ - beginTick_; }
    // 0 while either time is not a date and time.
    virtual double durationTime() const {
        if (beginTime_.is_special() || endTime_.is_special()) return 0.0;
        const boost::posix_time::time_duration span = endTime_ - beginTime_;
        const int32_t seconds = static_cast<int32_t>(span.total_seconds());
        const int64_t fraction = span.fractional_seconds();
        return static_cast<double>(seconds) +
               static_cast<double>(fraction) /
                   static_cast<double>(boost::posix_time::time_duration::ticks_per_second());
    }
    // Seconds after the begin time of a tick counted from the begin tick; 0
    // when the block spans no ticks or no time.
    virtual double timeForTick(const uint64_t& tick) const {
        const uint64_t ticks = durationTicks();
        const double time = durationTime();
        if (ticks == 0 || !std::isfinite(time) || time == 0.0) return 0.0;
        return static_cast<double>(tick) / static_cast<double>(ticks) * time;
    }
    // Ticks from the begin tick of seconds after the begin time; 0 when the
    // block spans no ticks or no time, or for a result that is not a count.
    virtual uint64_t tickForTime(double seconds) const {
        const uint64_t ticks = durationTicks();
        const double time = durationTime();
        if (ticks == 0 || !std::isfinite(time) || time == 0.0) return 0;
        return QLTickCountFromDouble(seconds / time * static_cast<double>(ticks));
    }

    virtual uint64_t size() const { return store_->size(); }
    virtual const Samples& samples() const { return store_->samples(); }
    virtual void getIdentifiers(boost::unordered_set<QLSystemId>& systems, boost::unordered_set<QLProcessId>& processes,
                                boost::unordered_set<QLThreadId>& threads, boost::unordered_set<QLContext>& contexts,
                                boost::unordered_set<QLModuleId>& modules, boost::unordered_set<QLSectionId>& sections,
                                boost::unordered_set<QLSymbolId>& symbols,
                                boost::unordered_set<QLFileId>& sourceFiles) const {
        store_->getIdentifiers(systems, processes, threads, contexts, modules, sections, symbols, sourceFiles);
    }

    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override { _decodeHeader(unarchiver); }

    const A& store() const { return store_; }

protected:
    void _encodeHeader(QLArchiver* archiver) const {
        archiver->encodeTimeForKey(beginTime_, KeyStartTime);
        archiver->encodeTimeForKey(endTime_, KeyEndTime);
        char text[32];
        std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(beginTick_));
        archiver->encodeCStringForKey(text, KeyStartTick);
        std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(endTick_));
        archiver->encodeCStringForKey(text, KeyEndTick);
        archiver->encodeObjectForKey(&properties_, KeyProperties);
    }

    void _decodeHeader(QLUnarchiver* unarchiver) {
        unarchiver->decodeTimeForKey(KeyStartTime, beginTime_);
        unarchiver->decodeTimeForKey(KeyEndTime, endTime_);
        std::string text;
        unarchiver->decodeStringForKey(KeyStartTick, text);
        beginTick_ = std::strtoull(text.c_str(), nullptr, 0);
        unarchiver->decodeStringForKey(KeyEndTick, text);
        endTick_ = std::strtoull(text.c_str(), nullptr, 0);
        unarchiver->decodeObjectForKey(KeyProperties, static_cast<QLUnarchivable*>(&properties_));
    }

    boost::posix_time::ptime beginTime_;
    boost::posix_time::ptime endTime_;
    uint64_t beginTick_;
    uint64_t endTick_;
    QLPropertyMap properties_;
    A store_;
};

}  // namespace Quellora

#endif
