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
    static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    const int64_t seconds = (time - epoch).total_seconds();
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(seconds)));
}

}  // namespace Quellora

#endif
