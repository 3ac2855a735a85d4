// The scanner of /proc texts: signs and ranges of numbers.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "QLTextScanner.h"

using Quellora::QLTextScanner;

namespace {

struct NumberCase {
    const char* text;
    bool signedOk;
    int64_t signedValue;
    bool unsignedOk;
    uint64_t unsignedValue;
};

}  // namespace

TEST(QLTextScanner, NumbersTakeOneSignAtMost) {
    const NumberCase cases[] = {
        {" 42 rest", true, 42, true, 42},
        {"+42", true, 42, true, 42},
        {"-42", true, -42, false, 0},
        // Found by fuzzing: the minus after a plus was read as a negative number.
        {"+-42", false, 0, false, 0},
        {"++42", false, 0, false, 0},
        {"-+42", false, 0, false, 0},
        {"+", false, 0, false, 0},
        {"18446744073709551615", false, 0, true, UINT64_MAX},
        {"18446744073709551616", false, 0, false, 0},
        {"-9223372036854775808", true, INT64_MIN, false, 0},
    };
    for (const NumberCase& c : cases) {
        QLTextScanner forSigned(c.text), forUnsigned(c.text);
        int64_t s = 7;
        uint64_t u = 7;
        EXPECT_EQ(forSigned.number(s), c.signedOk) << c.text;
        EXPECT_EQ(s, c.signedOk ? c.signedValue : 7) << c.text;
        EXPECT_EQ(forUnsigned.number(u), c.unsignedOk) << c.text;
        EXPECT_EQ(u, c.unsignedOk ? c.unsignedValue : 7u) << c.text;
        // A failed read leaves the position at the start of the number.
        if (!c.signedOk) {
            EXPECT_EQ(std::string(forSigned.rest()), std::string(c.text).substr(c.text[0] == ' ')) << c.text;
        }
    }
}
