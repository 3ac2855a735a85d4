// The archive's text form of points in time: ISO extended with nanoseconds,
// ".0" added to whole seconds, and the special values spelled out.
#ifndef QLCORE_QLTIMETEXT_H
#define QLCORE_QLTIMETEXT_H

#include <sstream>
#include <string>

#include <boost/date_time/posix_time/ptime.hpp>

namespace Quellora {
namespace QLTimeText {

std::string format(const boost::posix_time::ptime& time);
// Imbues the stream with the ISO extended time input facet.
void prepareStream(std::stringstream& stream);
// Parses text through a prepared stream; on failure time is left unchanged.
bool parse(std::stringstream& stream, const std::string& text, boost::posix_time::ptime& time);

}  // namespace QLTimeText
}  // namespace Quellora

#endif
