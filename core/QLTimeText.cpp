#include "QLTimeText.h"

#include <locale>

#include <boost/date_time/posix_time/posix_time.hpp>

namespace Quellora {
namespace QLTimeText {

std::string format(const boost::posix_time::ptime& time) {
    std::string text = boost::posix_time::to_iso_extended_string(time);
    if (!time.is_special() && text.find('.') == std::string::npos) text += ".0";
    return text;
}

void prepareStream(std::stringstream& stream) {
    auto* facet = new boost::posix_time::time_input_facet();
    facet->set_iso_extended_format();
    stream.imbue(std::locale(std::locale::classic(), facet));
}

bool parse(std::stringstream& stream, const std::string& text, boost::posix_time::ptime& time) {
    // Each text is parsed on its own: nothing a failed parse left unread
    // carries over to the next one.
    stream.clear();
    stream.str(text);
    boost::posix_time::ptime parsed;
    stream >> parsed;
    if (stream.fail()) return false;
    time = parsed;
    return true;
}

}  // namespace QLTimeText
}  // namespace Quellora
