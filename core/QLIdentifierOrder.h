// The order of system, process, thread and file ids: whole seconds since
// 1970-01-01 00:00:00 of a time point.
#ifndef QLCORE_QLIDENTIFIERORDER_H
#define QLCORE_QLIDENTIFIERORDER_H

#include <cstdint>

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace Quellora {

// Truncated toward zero, held as a signed 32-bit count and widened with its
// sign: 2.5 seconds before 1970 gives 0xFFFFFFFFFFFFFFFE. A time that is not
// a date-time (or an infinity) gives 0.
inline uint64_t QLOrderFromTime(const boost::posix_time::ptime& time) {
    if (time.is_special()) return 0;
    // Whole days and the time of day apart: the distance as one count of
    // nanoseconds holds only about 292 years either side of 1970, and times
    // from a damaged record may lie further out.
    static const boost::gregorian::date epoch(1970, 1, 1);
    const int64_t ticksPerSecond = boost::posix_time::time_duration::ticks_per_second();
    const int64_t day = (time.date() - epoch).days();
    const int64_t ticks = time.time_of_day().ticks();  // within the day, never negative
    int64_t seconds = day * 86400 + ticks / ticksPerSecond;
    // Toward zero: a time before 1970 with a part of a second is one second nearer.
    if (seconds < 0 && ticks % ticksPerSecond != 0) ++seconds;
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(seconds)));
}

}  // namespace Quellora

#endif
