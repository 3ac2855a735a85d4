// Formatting helpers: frequencies, durations, sizes, byte dumps, banners and
// dates.
#include <gtest/gtest.h>

#include <cstdlib>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "QLCore/QLFormat.h"

using namespace Quellora;
using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

// The unit goes up by powers of 1000 and is picked before rounding: 999999 is below a million, so
// it stays in KHz, and 999.999 rounds to 1000.00. GHz is the top unit, so UINT64_MAX keeps eleven
// digits before the point.
TEST(Format, FrequencyHz) {
    const struct {
        uint64_t hz;
        const char* text;
    } cases[] = {{999, "999.00Hz"},      {1000, "1.00KHz"},    {2400000000ull, "2.40GHz"},       {0, "0.00Hz"},
                 {999999, "1000.00KHz"}, {1500000, "1.50MHz"}, {UINT64_MAX, "18446744073.71GHz"}};
    for (const auto& c : cases) EXPECT_EQ(FormatFrequencyHz(c.hz), c.text) << c.hz;
}

// As with frequencies, 59.999 picks seconds before it rounds to 60.00. Zero and negative durations
// fall through to nanoseconds, so -2.0 prints as -2000000000.00ns. A year is 365 days, 31536000
// seconds.
TEST(Format, TimeSeconds) {
    const struct {
        double s;
        const char* text;
    } cases[] = {{0.0000005, "500.00ns"},    {0.25, "250.00ms"},   {59.999, "60.00sec"}, {90, "1.50min"},
                 {31536000, "1.00yr"},       {0.0005, "500.00us"}, {7200, "2.00hr"},     {172800, "2.00day"},
                 {-2.0, "-2000000000.00ns"}, {0, "0.00ns"}};
    for (const auto& c : cases) EXPECT_EQ(FormatTimeSeconds(c.s), c.text) << c.s;
}

TEST(Format, SizeBytes) {
    // Seven units from B to EB cover 64 bits: 1ull << 60 is 1024 to the sixth power, six steps
    // above the byte.
    EXPECT_EQ(sizeUnitsCount, 7);
    const struct {
        uint64_t n;
        const char* text;
    } cases[] = {{0, "0B"},
                 {1023, "1023B"},
                 {1024, "1.00KB"},
                 {1536, "1.50KB"},
                 {1048575, "1024.00KB"},
                 {1ull << 60, "1.00EB"},
                 {UINT64_MAX, "16.00EB"},
                 {3ull << 30, "3.00GB"}};
    for (const auto& c : cases) EXPECT_EQ(FormatSizeBytes(c.n), c.text) << c.n;
}

// The number is read from the front, while the unit may stand further on: "3MB 1KB" takes the 3
// and KB, giving 3 * 1024 = 3072. Text without a leading number and negative values give 0, and a
// result past 64 bits is held at UINT64_MAX.
TEST(Format, ParseSizeBytes) {
    const struct {
        const char* text;
        uint64_t n;
    } cases[] = {{"1.5kb", 1536}, {"2 GB", 2147483648ull}, {"512", 512},      {"512B", 512}, {"10mb", 10485760},
                 {"", 0},         {"3MB 1KB", 3072},       {"1KB 3MB", 1024}, {"abc", 0},    {"  7 eb", 7ull << 60},
                 {"-5", 0},       {"99999EB", UINT64_MAX}};
    for (const auto& c : cases) EXPECT_EQ(ParseSizeBytes(c.text), c.n) << c.text;
}

TEST(Format, Bytes) {
    const std::string header = "       0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f  0123456789abcdef\n";
    EXPECT_EQ(FormatBytes("", 0), header);
    const unsigned char three[] = {0x41, 0x00, 0x7E};
    // The thirteen absent bytes are padded with three blanks each, which keeps the text column in
    // place. The zero byte shows as a dot.
    EXPECT_EQ(FormatBytes(three, 3), header + "0000: 41 00 7E  " + std::string(13 * 3, ' ') + "A.~\n");
    unsigned char seventeen[17];
    for (int i = 0; i < 17; ++i) seventeen[i] = static_cast<unsigned char>('a' + i);
    EXPECT_EQ(FormatBytes(seventeen, 17),
              header +
                  "0000: 61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E 6F 70  abcdefghijklmnop\n"
                  "0010: 71  " +
                  std::string(15 * 3, ' ') + "q\n");
}

TEST(Format, PrintBytesWritesTheDumpToStandardOutput) {
    const unsigned char two[] = {0xFF, 0x20};
    testing::internal::CaptureStdout();
    _PRINT_BYTES(two, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), FormatBytes(two, 2));
}

TEST(Format, Header) {
    const std::string rule(80, '=');
    EXPECT_EQ(FormatHeader("Title", '='), rule + "\nTitle\n" + rule + "\n");
    EXPECT_EQ(FormatHeader("", '-'), std::string(80, '-') + "\n\n" + std::string(80, '-') + "\n");
}

TEST(Format, DateAndDateTime) {
    const ptime t = time_from_string("2013-03-05 07:08:09");
    EXPECT_EQ(FormatDate(t, false), "2013-Mar-05");
    EXPECT_EQ(FormatDateTime(t, false), "2013-Mar-05 07:08:09");
    // The nanoseconds type exists only when Boost keeps times at nanosecond resolution, so this
    // line also depends on that build setting.
    const ptime fraction = t + boost::posix_time::nanoseconds(123456789);
    EXPECT_EQ(FormatDateTime(fraction, false), "2013-Mar-05 07:08:09.123456789");
    EXPECT_EQ(FormatDateTime(ptime(boost::posix_time::not_a_date_time), false), "not-a-date-time");
}

TEST(Format, LocalTimeUsesTheProcessZone) {
    const char* saved = std::getenv("TZ");
    // The value is copied because setenv may invalidate the string getenv returned.
    const std::string savedValue = saved ? saved : "";
    ::setenv("TZ", "UTC-2", 1);  // two hours east of UTC, no daylight saving
    ::tzset();
    const ptime t = time_from_string("2013-03-05 23:30:00");
    EXPECT_EQ(FormatDateTime(t, true), "2013-Mar-06 01:30:00");
    EXPECT_EQ(FormatDate(t, true), "2013-Mar-06");
    // The UTC time decides: two hours later it would be 1970 locally, yet a time before the epoch
    // still throws.
    EXPECT_THROW(FormatDate(time_from_string("1969-12-31 23:00:00"), true), std::out_of_range);
    EXPECT_EQ(FormatDateTime(ptime(boost::posix_time::not_a_date_time), true), "not-a-date-time");
    EXPECT_EQ(FormatDate(ptime(boost::posix_time::pos_infin), true), "+infinity");
    // An unset TZ differs from an empty one, so each is restored in its own way. The checks above
    // are EXPECTs, which let a failed test still get here.
    if (saved)
        ::setenv("TZ", savedValue.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}
