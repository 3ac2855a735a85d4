// Fuzz target: the archive's time text reader against Boost.DateTime's ISO
// extended input facet, which wrote and read the archives before it. Both
// must agree on every text: whether it reads, and the point in time it
// gives; a failed read must leave the time as it was.
#include <cstddef>
#include <cstdint>
#include <string>

#include "BoostTimeParse.h"
#include "QLCore/Internal/QLTimeText.h"
#include "FuzzCheck.h"

#include <boost/date_time/posix_time/posix_time.hpp>

namespace {

constexpr char kCheckSubject[] = "time text";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const boost::posix_time::ptime unset(boost::gregorian::date(2001, 1, 1));
    boost::posix_time::ptime ours = unset, theirs = unset;
    const bool ourOk = Quellora::QLTimeText::parse(text, ours);
    const bool theirOk = qltest::boostParse(text, theirs);
    CHECK(ourOk == theirOk, "reads where Boost does not, or the other way");
    CHECK(ours == theirs, "a different point in time from Boost's");
    // Hours, minutes and seconds are read as two digits each, unchecked, as
    // Boost reads them: a text may name a time past the calendar's last day,
    // which has no text of its own.
    const bool inCalendar = ours.is_special() || (ours >= boost::posix_time::ptime(boost::posix_time::min_date_time) &&
                                                  ours <= boost::posix_time::ptime(boost::posix_time::max_date_time));
    if (ourOk && inCalendar) {
        // What it wrote, it reads back.
        boost::posix_time::ptime again = unset;
        CHECK(Quellora::QLTimeText::parse(Quellora::QLTimeText::format(ours), again) && again == ours,
              "the archive form of a time does not read back");
    }
    return 0;
}
