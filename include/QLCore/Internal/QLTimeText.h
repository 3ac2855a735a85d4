// Internal: the text forms of points in time the libraries write and read:
// the archive's ISO extended form (nanoseconds, ".0" added to whole seconds,
// the special values spelled out) and the simple form of logs and reports
// ("2013-Mar-05 07:08:09"). Written without the standard streams, so that
// no library of the project sets up the standard streams or the classic
// locale at start. Compiled into each of the project's libraries that uses
// it (core/Shared), never exported nor installed.
#ifndef QLCORE_INTERNAL_QLTIMETEXT_H
#define QLCORE_INTERNAL_QLTIMETEXT_H

#include <string>
#include <string_view>

#include "QLCore/QLBoostConfig.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace Quellora {
namespace QLTimeText {

// The archive's form: ISO extended, with ".0" added to whole seconds.
std::string format(const boost::posix_time::ptime& time);
// ISO extended, "2013-03-05T07:08:09.123456789"; the fraction only when it
// is not zero; a special value as its words ("not-a-date-time",
// "+infinity", "-infinity").
std::string isoExtended(const boost::posix_time::ptime& time);
// "2013-Mar-05 07:08:09.123456789", the fraction only when it is not zero.
std::string simple(const boost::posix_time::ptime& time);
// "2013-Mar-05".
std::string simpleDate(const boost::gregorian::date& date);
// The local time now to the second, in the simple form.
std::string simpleLocalNow();
// The local time now to the second in the C library's words: strftime's
// "%Y-%b-%d %H:%M:%S", month names from the C locale in use.
std::string posixLocalNow();

// Reads the archive's form, and whatever else Boost.DateTime's ISO
// extended input facet takes from a stream: leading blanks, the special
// values in any case, fields left out at the end, fractions of any length.
// On failure time is left unchanged and false is returned.
bool parse(std::string_view text, boost::posix_time::ptime& time);

}  // namespace QLTimeText
}  // namespace Quellora

#endif
