// Test support for decoders of outside binary data: hands every prefix of a
// valid input to a callback, each copied into a heap buffer of exactly its
// length, so that AddressSanitizer reports any read past the prefix.
#ifndef QLTESTS_QLTRUNCATIONSWEEP_H
#define QLTESTS_QLTRUNCATIONSWEEP_H

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace qltest {

// Calls `callback(std::string_view prefix)` for every prefix length from 0
// to input.size() (the whole input last). Each prefix lives in its own fresh
// allocation of exactly its size, freed after the call.
template <class Callback>
void truncationSweep(std::string_view input, Callback&& callback) {
    for (std::size_t length = 0; length <= input.size(); ++length) {
        const std::unique_ptr<char[]> copy(new char[length]);
        if (length != 0) std::memcpy(copy.get(), input.data(), length);
        callback(std::string_view(copy.get(), length));
    }
}

}  // namespace qltest

#endif
