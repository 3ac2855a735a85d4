// The reading the libraries' time texts are held to: Boost.DateTime's ISO
// extended input facet on a string stream, as the archives were read before
// the libraries read them with their own code. Shared by the time-text tests
// and their fuzz target.
#ifndef QLTESTS_BOOSTTIMEPARSE_H
#define QLTESTS_BOOSTTIMEPARSE_H

#include <locale>
#include <sstream>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>

namespace qltest {

// Whether Boost reads `text`; the time it gives, or time unchanged.
inline bool boostParse(const std::string& text, boost::posix_time::ptime& time) {
    std::stringstream stream;
    auto* facet = new boost::posix_time::time_input_facet();
    facet->set_iso_extended_format();
    stream.imbue(std::locale(std::locale::classic(), facet));
    stream.str(text);
    boost::posix_time::ptime parsed;
    stream >> parsed;
    if (stream.fail()) return false;
    time = parsed;
    return true;
}

}  // namespace qltest

#endif
