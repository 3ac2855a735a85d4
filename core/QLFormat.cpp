/*
 * Turns frequencies, durations, sizes, raw bytes and dates into text for people to read, and
 * parses sizes back into byte counts. The functions keep no state and can be called in any order.
 * Sizes are scaled by 1024 and share one unit table for formatting and parsing, whereas
 * frequencies go by 1000. Dates are taken as UTC and shifted to the machine's time zone on
 * request.
 */
#include "QLCore/QLFormat.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <locale>

#include <boost/date_time/c_local_time_adjustor.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "QLCore/Internal/QLTimeText.h"

namespace Quellora {

namespace {

const char* const kSizeUnits[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB"};

std::string printValue(double value, const char* unit) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%0.2f%s", value, unit);
    return buffer;
}

boost::posix_time::ptime adjusted(const boost::posix_time::ptime& time, bool local) {
    // Special values have no local time; they print as their words.
    if (!local || time.is_special()) return time;
    typedef boost::date_time::c_local_adjustor<boost::posix_time::ptime> adjustor;
    return adjustor::utc_to_local(time);
}

}  // namespace

const int sizeUnitsCount = sizeof kSizeUnits / sizeof kSizeUnits[0];

// The unit is chosen before rounding, so 999999 prints as "1000.00KHz" rather than "1.00MHz".
std::string FormatFrequencyHz(uint64_t frequency) {
    const double x = static_cast<double>(frequency);
    if (x < 1000.0) return printValue(x, "Hz");
    if (x < 1000000.0) return printValue(x / 1000.0, "KHz");
    if (x < 1000000000.0) return printValue(x / 1000000.0, "MHz");
    return printValue(x / 1000000000.0, "GHz");
}

// 90 seconds print as "1.50min" and zero as "0.00ns". A year counts as 365 days, or 31536000
// seconds.
std::string FormatTimeSeconds(double s) {
    if (s < 0.000001) return printValue(s * 1000000000.0, "ns");
    if (s < 0.001) return printValue(s * 1000000.0, "us");
    if (s < 1.0) return printValue(s * 1000.0, "ms");
    if (s < 60.0) return printValue(s, "sec");
    if (s < 3600.0) return printValue(s / 60.0, "min");
    if (s < 86400.0) return printValue(s / 3600.0, "hr");
    if (s < 31536000.0) return printValue(s / 86400.0, "day");
    return printValue(s / 31536000.0, "yr");
}

std::string FormatSizeBytes(uint64_t bytes) {
    double x = static_cast<double>(bytes);
    int i = 0;
    // Stops at the last unit, so the largest 64-bit value prints as "16.00EB".
    while (x >= 1024.0 && i < sizeUnitsCount - 1) {
        x *= 1.0 / 1024.0;
        ++i;
    }
    // Plain bytes get no decimals: 512 gives "512B", while 1536 gives "1.50KB". The format text
    // built below is "%0.0lf%s" or "%0.2lf%s".
    const int digits = i == 0 ? 0 : 2;
    char format[16];
    std::snprintf(format, sizeof format, "%%%d.%dlf%%s", 0, digits);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, format, x, kSizeUnits[i]);
    return buffer;
}

uint64_t ParseSizeBytes(const std::string& text) {
    std::string copy(text);
    const std::locale loc;
    const auto& ctype = std::use_facet<std::ctype<char>>(loc);
    for (char& c : copy) c = ctype.toupper(c);
    double factor = 1.0;
    // Starts at 1 because "B" occurs in the other units too; for plain bytes the factor stays 1
    // and strtod stops at the letter. "1.5kb" becomes "1.5" with factor 1024, which gives 1536.
    for (int i = 1; i < sizeUnitsCount; ++i) {
        const std::string::size_type at = copy.find(kSizeUnits[i]);
        if (at != std::string::npos) {
            copy.erase(at);
            factor = static_cast<double>(1ull << (10 * i));
            break;
        }
    }
    const double value = std::strtod(copy.c_str(), nullptr) * factor;
    // Truncate toward zero; values outside the 64-bit range saturate instead
    // of invoking an undefined conversion.
    if (!(value > 0.0)) return 0;
    if (value >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<uint64_t>(value);
}

std::string FormatBytes(const void* data, uint64_t length) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    std::string out = "       0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f  0123456789abcdef\n";
    for (uint64_t offset = 0; offset < length; offset += 16) {
        // The last row may be short: 20 bytes give a second row at 0010 with 4 bytes and 12 blank
        // cells, which keep the text column aligned.
        const uint64_t count = length - offset < 16 ? length - offset : 16;
        // A full row needs far less than this: at most 16 offset digits, 48 characters of hex, 16
        // of text and a few separators.
        char line[256];
        int n = std::snprintf(line, sizeof line, "%04llX: ", static_cast<unsigned long long>(offset));
        for (uint64_t i = 0; i < count; ++i) n += std::snprintf(line + n, sizeof line - n, "%02X ", bytes[offset + i]);
        line[n++] = ' ';
        for (uint64_t i = count; i < 16; ++i) {
            line[n++] = ' ';
            line[n++] = ' ';
            line[n++] = ' ';
        }
        for (uint64_t i = 0; i < count; ++i) {
            // Unsigned, because isprint() must not be given a negative value, which a plain char
            // from 0x80 up could be.
            const unsigned char c = bytes[offset + i];
            line[n++] = std::isprint(c) ? static_cast<char>(c) : '.';
        }
        line[n++] = '\n';
        out.append(line, n);
    }
    return out;
}

void _PRINT_BYTES(const void* data, uint64_t length) {
    const std::string text = FormatBytes(data, length);
    std::fwrite(text.data(), 1, text.size(), stdout);
}

std::string FormatHeader(const std::string& title, char fill) {
    const std::string rule(80, fill);
    return rule + "\n" + title + "\n" + rule + "\n";
}

std::string FormatDate(const boost::posix_time::ptime& time, bool local) {
    // Shifts before taking the date, since the day can change: 23:30 UTC is already tomorrow in a
    // zone two hours ahead.
    return QLTimeText::simpleDate(adjusted(time, local).date());
}

std::string FormatDateTime(const boost::posix_time::ptime& time, bool local) {
    return QLTimeText::simple(adjusted(time, local));
}

}  // namespace Quellora
