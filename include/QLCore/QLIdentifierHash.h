// The hash combination of the identifier family. Hash values of identifiers
// are archived and compared across processes, so the formula is written out
// here rather than taken from a library whose result may change with its
// version or word size.
#ifndef QLCORE_QLIDENTIFIERHASH_H
#define QLCORE_QLIDENTIFIERHASH_H

#include <cstdint>
#include <string>
#include <type_traits>

namespace Quellora {

// h = h XOR (v + 0x9e3779b9 + (h << 6) + (h >> 2)), in 64-bit arithmetic.
inline void QLHashCombine(uint64_t& h, uint64_t v) { h ^= v + 0x9e3779b9ULL + (h << 6) + (h >> 2); }

// The combination applied to each character in turn, from 0; a character is
// taken as a signed char and widened with its sign.
inline uint64_t QLStringHash(const std::string& text) {
    uint64_t h = 0;
    for (char c : text) QLHashCombine(h, static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(c))));
    return h;
}

// What one field of an identifier adds to its hash: a text its string hash;
// an integer or an enumeration its value widened to 64 bits, with its sign
// when its type is signed.
inline uint64_t QLFieldHash(const std::string& text) { return QLStringHash(text); }

template <class T>
uint64_t QLFieldHash(T value) {
    typedef
        typename std::conditional<std::is_enum<T>::value, std::underlying_type<T>, std::enable_if<true, T>>::type::type
            Integer;
    static_assert(std::is_integral<Integer>::value, "a field is a text, an integer or an enumeration");
    typedef typename std::conditional<std::is_signed<Integer>::value, int64_t, uint64_t>::type Wide;
    return static_cast<uint64_t>(static_cast<Wide>(static_cast<Integer>(value)));
}

}  // namespace Quellora

#endif
