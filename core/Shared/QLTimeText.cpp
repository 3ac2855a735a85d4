#include "QLCore/Internal/QLTimeText.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace Quellora {
namespace QLTimeText {

namespace {

namespace pt = boost::posix_time;
namespace greg = boost::gregorian;

const char* const kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The special values' words, in the order of boost::date_time::special_values.
const char* const kSpecialWords[] = {"not-a-date-time", "-infinity", "+infinity", "minimum-date-time",
                                     "maximum-date-time"};

// The words of a special date, or null for an ordinary one.
const char* specialWords(const greg::date& date) {
    if (date.is_not_a_date()) return kSpecialWords[0];
    if (date.is_neg_infinity()) return kSpecialWords[1];
    if (date.is_pos_infinity()) return kSpecialWords[2];
    return nullptr;
}

// "07:08:09" and, when the fraction is not zero, ".123456789".
void appendTimeOfDay(std::string& text, const pt::time_duration& time) {
    char buffer[32];
    int n = std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", static_cast<int>(time.hours()),
                          static_cast<int>(time.minutes()), static_cast<int>(time.seconds()));
    const int64_t fraction = time.fractional_seconds();
    if (fraction != 0)
        n += std::snprintf(buffer + n, sizeof buffer - static_cast<std::size_t>(n), ".%0*lld",
                           static_cast<int>(pt::time_duration::num_fractional_digits()),
                           static_cast<long long>(fraction));
    text.append(buffer, static_cast<std::size_t>(n));
}

std::string dateText(const greg::date& date, bool monthName) {
    if (const char* words = specialWords(date)) return words;
    const greg::date::ymd_type ymd = date.year_month_day();
    char buffer[32];
    const int n = monthName ? std::snprintf(buffer, sizeof buffer, "%04d-%s-%02d", static_cast<int>(ymd.year),
                                            kMonthNames[ymd.month - 1], static_cast<int>(ymd.day))
                            : std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", static_cast<int>(ymd.year),
                                            static_cast<int>(ymd.month), static_cast<int>(ymd.day));
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::string timeText(const pt::ptime& time, bool monthName, char separator) {
    std::string text = dateText(time.date(), monthName);
    if (time.is_special()) return text;
    text.push_back(separator);
    appendTimeOfDay(text, time.time_of_day());
    return text;
}

// Reads the ISO extended form the way Boost.DateTime's time input facet does
// with the format "%Y-%m-%dT%H:%M:%S%F": each field may stop the text short
// (what follows is taken as zero, or as the first of its month and year), a
// separator of the format passes over any one character, and a field that
// cannot be read may instead be a special value's words.
class Reader {
public:
    explicit Reader(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

    bool read(pt::ptime& time) {
        skipBlanks();
        if (atEnd()) return false;
        try {
            return readFields(time);
        } catch (const std::out_of_range&) {
            // A year, month or day out of its range, or a day its month lacks.
            return false;
        }
    }

private:
    bool atEnd() const { return at_ == end_; }

    void skipBlanks() {
        while (!atEnd() && std::isspace(static_cast<unsigned char>(*at_))) ++at_;
    }

    bool atDigit() const { return !atEnd() && std::isdigit(static_cast<unsigned char>(*at_)); }

    // The value of up to `most` digits from here; `count` says how many
    // there were.
    int digits(int most, int& count) {
        int value = 0;
        for (count = 0; count < most && atDigit(); ++count, ++at_) value = value * 10 + (*at_ - '0');
        return value;
    }

    // Exactly `length` digits; -1 when fewer were there (they stay read).
    int fixedNumber(int length, int* digitsRead = nullptr) {
        int count = 0;
        const int value = digits(length, count);
        if (digitsRead) *digitsRead = count;
        return count < length ? -1 : value;
    }

    // One or two digits; -1 when there is none.
    int variableNumber() {
        int count = 0;
        const int value = digits(2, count);
        return count == 0 ? -1 : value;
    }

    // A special value's words, in any case, from here.
    bool special(pt::ptime& time) {
        const int kWords = sizeof kSpecialWords / sizeof kSpecialWords[0];
        std::size_t matched = 0;
        int candidates = (1 << kWords) - 1;
        for (; !atEnd(); ++matched) {
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(*at_)));
            int next = 0;
            for (int i = 0; i < kWords; ++i)
                if ((candidates & (1 << i)) && kSpecialWords[i][matched] != '\0' && kSpecialWords[i][matched] == c)
                    next |= 1 << i;
            if (!next) break;
            candidates = next;
            ++at_;
        }
        if (matched == 0) return false;
        for (int i = 0; i < kWords; ++i) {
            if ((candidates & (1 << i)) && kSpecialWords[i][matched] == '\0') {
                time = pt::ptime(static_cast<boost::date_time::special_values>(i));
                return true;
            }
        }
        return false;
    }

    // The one character a separator of the format stands for.
    bool separator() {
        if (atEnd()) return false;
        ++at_;
        return !atEnd();
    }

    bool readFields(pt::ptime& time) {
        unsigned short year = 1400, month = 1, day = 1;
        int hour = 0, minute = 0, second = 0;
        int64_t fraction = 0;
        const auto build = [&]() {
            time = pt::ptime(greg::date(greg::greg_year(year), greg::greg_month(month), greg::greg_day(day)),
                             pt::time_duration(hour, minute, second, fraction));
            return true;
        };

        int yearDigits = 0;
        const int readYear = fixedNumber(4, &yearDigits);
        if (readYear < 1400 || readYear > 9999) return yearDigits == 0 && special(time);
        year = static_cast<unsigned short>(readYear);
        if (!separator()) return build();

        skipBlanks();
        const int readMonth = variableNumber();
        if (readMonth < 1 || readMonth > 12) return special(time);
        month = static_cast<unsigned short>(readMonth);
        if (!separator()) return build();

        skipBlanks();
        const int readDay = fixedNumber(2);
        if (readDay < 1 || readDay > 31) return special(time);
        day = static_cast<unsigned short>(readDay);
        if (!separator()) return build();

        if ((hour = fixedNumber(2)) < 0) return special(time);
        if (!separator()) return build();
        if ((minute = fixedNumber(2)) < 0) return special(time);
        if (!separator()) return build();
        if ((second = fixedNumber(2)) < 0) return special(time);
        if (atEnd() || *at_ != '.') return build();

        ++at_;
        const int precision = pt::time_duration::num_fractional_digits();
        int count = 0;
        fraction = digits(precision, count);
        while (atDigit()) ++at_;  // digits past the resolution are dropped
        for (; count < precision; ++count) fraction *= 10;
        return build();
    }

    const char* at_;
    const char* end_;
};

}  // namespace

std::string isoExtended(const pt::ptime& time) { return timeText(time, false, 'T'); }

std::string format(const pt::ptime& time) {
    std::string text = isoExtended(time);
    if (!time.is_special() && text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::string simple(const pt::ptime& time) { return timeText(time, true, ' '); }

std::string simpleDate(const greg::date& date) { return dateText(date, true); }

std::string simpleLocalNow() { return simple(pt::second_clock::local_time()); }

std::string posixLocalNow() {
    char buffer[80];
    const std::time_t now = std::time(nullptr);
    std::tm local;
    localtime_r(&now, &local);
    return std::string(buffer, std::strftime(buffer, sizeof buffer, "%Y-%b-%d %H:%M:%S", &local));
}

bool parse(std::string_view text, pt::ptime& time) {
    pt::ptime parsed;
    if (!Reader(text).read(parsed)) return false;
    time = parsed;
    return true;
}

}  // namespace QLTimeText
}  // namespace Quellora
