// The libraries' own time texts against Boost.DateTime's stream input and
// output, which they must read and write alike: the archive's ISO extended
// form both ways, and the simple form of logs and reports.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "BoostTimeParse.h"
#include "QLCore/Internal/QLTimeText.h"

#include <boost/date_time/posix_time/posix_time.hpp>

using boost::posix_time::ptime;
using namespace Quellora;

namespace {

// Folds success and value into one string, so a single comparison covers both. A failed parse
// gives "(fails)" whatever the time holds, so what Boost leaves in its output after a failure
// plays no part.
std::string describe(bool ok, const ptime& time) {
    return ok ? boost::posix_time::to_iso_extended_string(time) : std::string("(fails)");
}

// Boost's answer is the expected value, so callers pass only the text. Both results start from the
// same date, 2001-01-01, and on failure our parser must also leave that date untouched.
void expectSameParse(const std::string& text) {
    const ptime unset(boost::gregorian::date(2001, 1, 1));
    ptime ours = unset, theirs = unset;
    const bool ourOk = QLTimeText::parse(text, ours);
    const bool theirOk = qltest::boostParse(text, theirs);
    EXPECT_EQ(describe(ourOk, ours), describe(theirOk, theirs)) << "input \"" << text << "\"";
    if (!ourOk) {
        EXPECT_EQ(ours, unset) << "a failed parse changed the time, input \"" << text << "\"";
    }
}

// Covers a whole second, fractions with trailing and leading zeros (250000000 and 7 ns), the first
// and last years Boost's calendar accepts, a leap day and the special values. The nanoseconds type
// exists only where Boost.DateTime is configured for nanosecond resolution.
std::vector<ptime> sampleTimes() {
    using namespace boost::posix_time;
    const ptime base = time_from_string("2011-03-04 05:06:07");
    return {base,
            base + nanoseconds(250000000),
            base + nanoseconds(7),
            base + nanoseconds(999999999),
            time_from_string("1400-01-01 00:00:00"),
            time_from_string("9999-12-31 23:59:59") + nanoseconds(999999999),
            time_from_string("2024-02-29 12:00:00"),
            ptime(not_a_date_time),
            ptime(pos_infin),
            ptime(neg_infin),
            ptime(min_date_time),
            ptime(max_date_time)};
}

}  // namespace

TEST(TimeText, FormsMatchBoost) {
    for (const ptime& time : sampleTimes()) {
        SCOPED_TRACE(boost::posix_time::to_simple_string(time));
        EXPECT_EQ(QLTimeText::isoExtended(time), boost::posix_time::to_iso_extended_string(time));
        EXPECT_EQ(QLTimeText::simple(time), boost::posix_time::to_simple_string(time));
        // For the special times date() is a special date as well, so the date form has to handle
        // those too.
        EXPECT_EQ(QLTimeText::simpleDate(time.date()), boost::gregorian::to_simple_string(time.date()));
        std::ostringstream streamed;
        streamed << time;
        EXPECT_EQ(QLTimeText::simple(time), streamed.str());
    }
}

TEST(TimeText, ArchiveFormReadsBack) {
    for (const ptime& time : sampleTimes()) {
        const std::string text = QLTimeText::format(time);
        // A default ptime is already not-a-date-time, so for that sample it is the ASSERT_TRUE
        // that shows the text was read.
        ptime read;
        ASSERT_TRUE(QLTimeText::parse(text, read)) << text;
        EXPECT_EQ(read, time) << text;
        expectSameParse(text);
    }
}

TEST(TimeText, ReadsWhatBoostReads) {
    // No expected results are listed, as Boost decides each one. Many entries differ from a
    // neighbour in one detail, such as 29 February in 2011 and in the leap year 2012.
    const char* const cases[] = {
        "2011-03-04T05:06:07.0",
        "2011-03-04T05:06:07.250000000",
        "2011-03-04T05:06:07.25",
        "2011-03-04T05:06:07.1234567891234",
        "2011-03-04T05:06:07.",
        "2011-03-04T05:06:07",
        "2011-03-04T05:06",
        "2011-03-04T05",
        "2011-03-04T",
        "2011-03-04",
        "2011-03",
        "2011-3-04T05:06:07",
        "2011",
        "201",
        "",
        "   ",
        "  \t2011-03-04T05:06:07.5",
        "2011x03y04z05:06:07",
        "2011- 3- 4T05:06:07",
        "2011-03- 4T05:06:07",
        "2011-03-4T05:06:07",
        "2011-13-04T05:06:07",
        "2011-00-04T05:06:07",
        "2011-02-29T00:00:00",
        "2012-02-29T00:00:00",
        "2011-04-31T00:00:00",
        "2011-03-32T00:00:00",
        "2011-03-00T00:00:00",
        "1399-12-31T23:59:59",
        "0999-01-01T00:00:00",
        "2011-03-04T99:99:99.9",
        "2011-03-04T5:06:07",
        "2011-03-04T05:6:07",
        "2011-03-04T05:06:7",
        "2011-03-04T05:06:07.5garbage",
        "not-a-date-time",
        "NOT-A-DATE-TIME",
        "+infinity",
        "-infinity",
        "+Infinity trailing",
        "minimum-date-time",
        "maximum-date-time",
        "not-a-date",
        "+inf",
        "infinity",
        "garbage",
        "2011-+infinity",
        "2011-13-not-a-date-time",
        "2011-03-4+infinity",
        "2011-03-04Tnot-a-date-time",
        "2011-03-04T05:xx",
        "20x1-03-04",
    };
    for (const char* text : cases) expectSameParse(text);
    // The explicit lengths keep the embedded NUL, where a plain literal would end: 15 characters
    // and the NUL make 16 here, and 19, the NUL and ".5" make 22 below.
    expectSameParse(std::string("not-a-date-time\0", 16));
    expectSameParse(std::string("2011-03-04T05:06:07\0.5", 22));
}

TEST(TimeText, ReadsMutatedTextsAsBoostDoes) {
    // Archive texts with characters inserted, dropped, replaced and cut,
    // from a fixed seed so that a difference shows the same input each run.
    const std::string alphabet = std::string("0123456789-T:. +-\tnotadeimfyxANIM", 33) + std::string(1, '\0');
    const std::vector<std::string> seeds = {"2011-03-04T05:06:07.250000000",
                                            "2012-02-29T23:59:59.0",
                                            "not-a-date-time",
                                            "+infinity",
                                            "-infinity",
                                            "maximum-date-time",
                                            "1400-01-01T00:00:00.5"};
    // The standard fixes the output of mt19937 for a given seed. Taking remainders of it directly
    // keeps the inputs equal across standard libraries, which the standard distributions do not
    // promise.
    std::mt19937 random(20261216);
    for (int round = 0; round < 20000; ++round) {
        std::string text = seeds[random() % seeds.size()];
        const int edits = 1 + static_cast<int>(random() % 3);
        // An edit that empties the text ends the round's edits, and the empty text is compared as
        // it is.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            // The position may equal the size, so an insertion can append. Erasing and replacing
            // do nothing there, and cutting at that point leaves the text whole.
            const std::size_t at = random() % (text.size() + 1);
            const char c = alphabet[random() % alphabet.size()];
            switch (random() % 4) {
                case 0: text.insert(at, 1, c); break;
                case 1:
                    if (at < text.size()) text.erase(at, 1);
                    break;
                case 2:
                    if (at < text.size()) text[at] = c;
                    break;
                default: text.resize(at); break;
            }
        }
        expectSameParse(text);
        // Stops at the first text that differs, instead of reporting up to 20000 rounds.
        if (HasFailure()) return;
    }
}
