// A half-open interval [location, location + length) of integer offsets or
// addresses: the key of every range container.
#ifndef QLCORE_QLRANGE_H
#define QLCORE_QLRANGE_H

#include <cstdio>
#include <cstdlib>
#include <ios>
#include <iomanip>
#include <ostream>
#include <string>
#include <type_traits>

#include "QLCore/QLBoostConfig.h"
#include <boost/operators.hpp>

#include "QLCore/QLArchivable.h"
#include "QLCore/QLArchiver.h"
#include "QLCore/QLUnarchivable.h"
#include "QLCore/QLUnarchiver.h"

namespace Quellora {

template <class K>
class QLRange : public QLArchivable,
                public QLUnarchivable,
                boost::equality_comparable<QLRange<K>, boost::less_than_comparable<QLRange<K>>> {
    static_assert(std::is_integral<K>::value, "QLRange keys are integers");

    typedef typename std::make_unsigned<K>::type U;
    typedef typename std::conditional<std::is_signed<K>::value, __int128, K>::type Wide;

public:
    typedef K KeyType;

    // What lookups answer when they find nothing: (0, 0).
    static QLRange EMPTY_RANGE;
    static constexpr const char* KeyLocation = "Loc";
    static constexpr const char* KeyLength = "Len";

    QLRange() : location_(0), length_(0) {}
    QLRange(K location, K length) : location_(location), length_(length) {}
    QLRange(const QLRange& other)
        : QLArchivable(), QLUnarchivable(), location_(other.location_), length_(other.length_) {}
    QLRange& operator=(const QLRange& other) {
        location_ = other.location_;
        length_ = other.length_;
        return *this;
    }
    ~QLRange() override = default;

    // Two text elements, "Loc" and "Len": signed keys as "%lld", unsigned
    // keys as "0x%llx".
    void encodeWithArchiver(QLArchiver* archiver) const override {
        archiver->encodeCStringForKey(numberText(location_).c_str(), KeyLocation);
        archiver->encodeCStringForKey(numberText(length_).c_str(), KeyLength);
    }

    // Reads "Loc" and "Len" in that order, each in base 0 (decimal, "0x"
    // hexadecimal or leading-zero octal); text that is no number reads as 0.
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override {
        std::string text;
        unarchiver->decodeStringForKey(KeyLocation, text);
        location_ = parseNumber(text);
        unarchiver->decodeStringForKey(KeyLength, text);
        length_ = parseNumber(text);
    }

    K location() const { return location_; }
    K length() const { return length_; }
    // location + length, wrapping in the key type's width.
    K end() const { return K(U(location_) + U(length_)); }

    void setLocation(K location) { location_ = location; }
    void setLength(K length) { length_ = length; }
    void setValue(K location, K length) {
        location_ = location;
        length_ = length;
    }
    void offsetLocation(K delta) { location_ = K(U(location_) + U(delta)); }
    void clear() {
        location_ = 0;
        length_ = 0;
    }

    // Only (0, 0) is empty; a zero-length range elsewhere is not.
    bool isEmpty() const { return location_ == 0 && length_ == 0; }

    // Differences of signed keys are taken in a wider type, so that ranges at
    // the ends of the key type compare by their true values; unsigned keys use
    // their own wrapping arithmetic.
    bool contains(K x) const { return location_ <= x && Wide(Wide(x) - Wide(location_)) < Wide(length_); }
    bool contains(const QLRange& r) const {
        return location_ <= r.location_ &&
               Wide(Wide(Wide(r.location_) - Wide(location_)) + Wide(r.length_)) <= Wide(length_);
    }
    bool overlaps(const QLRange& r) const {
        if (length_ == 0 || r.length_ == 0) return false;
        const QLRange& a = r.location_ < location_ ? r : *this;
        const QLRange& b = r.location_ < location_ ? *this : r;
        return Wide(Wide(b.location_) - Wide(a.location_)) < Wide(a.length_);
    }

    bool operator==(const QLRange& r) const { return location_ == r.location_ && length_ == r.length_; }
    // Location first, then length.
    bool operator<(const QLRange& r) const {
        return location_ < r.location_ || (location_ == r.location_ && length_ < r.length_);
    }

private:
    static std::string numberText(K value) {
        char buffer[256];
        if (std::is_signed<K>::value)
            std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(value));
        else
            std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(value));
        return buffer;
    }
    static K parseNumber(const std::string& text) {
        if (std::is_signed<K>::value) return K(std::strtoll(text.c_str(), nullptr, 0));
        return K(std::strtoull(text.c_str(), nullptr, 0));
    }

    K location_;
    K length_;
};

template <class K>
QLRange<K> QLRange<K>::EMPTY_RANGE;

// The one text form of a range: "[" location ", " end ")", both in hexadecimal
// with base prefix, right-aligned in ten columns. The stream's format flags are
// restored afterwards.
template <class K>
std::ostream& operator<<(std::ostream& os, const QLRange<K>& range) {
    const std::ios_base::fmtflags flags = os.flags();
    os << "[";
    os.setf(std::ios_base::hex, std::ios_base::basefield);
    os.setf(std::ios_base::showbase);
    os << std::setw(10) << range.location() << ", " << std::setw(10) << range.end() << ")";
    os.flags(flags);
    return os;
}

}  // namespace Quellora

#endif
