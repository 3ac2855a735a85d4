// Growable array of trivially copyable elements in malloc'd storage that it
// either owns or borrows from the caller (then it never resizes, clears or
// frees it). The byte blob QLData is built on QLArray<unsigned char>.
#ifndef QLCORE_QLARRAY_H
#define QLCORE_QLARRAY_H

#include "QLCore/QLCoreExport.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace Quellora {

// Failure reports of QLArray, thrown as QLException.
namespace QLArrayFailure {
[[noreturn]] QLCORE_EXPORT void resizeNotOwned();
[[noreturn]] QLCORE_EXPORT void clearNotOwned();
[[noreturn]] QLCORE_EXPORT void badAlloc();
}  // namespace QLArrayFailure

template <class T>
class QLCORE_EXPORT QLArray {
    static_assert(std::is_trivially_copyable<T>::value, "QLArray holds plain elements");

public:
    QLArray() : size_(0), data_(nullptr), owned_(true) {}

    // Owned storage of size elements, zero-filled.
    explicit QLArray(uint64_t size) : size_(0), data_(nullptr), owned_(true) {
        if (size == 0) return;
        data_ = static_cast<T*>(std::calloc(size, sizeof(T)));
        if (!data_) QLArrayFailure::badAlloc();
        size_ = size;
    }

    // With copy, owned storage holding a copy of the elements; without, the
    // array borrows the caller's elements, which must outlive it.
    QLArray(const T* data, uint64_t size, bool copy) : size_(0), data_(nullptr), owned_(copy) {
        if (!copy) {
            data_ = const_cast<T*>(data);
            size_ = size;
            return;
        }
        copyFrom(data, size);
    }

    // A copy always owns its storage.
    QLArray(const QLArray& other) : size_(0), data_(nullptr), owned_(true) { copyFrom(other.data_, other.size_); }

    QLArray& operator=(const QLArray& other) {
        if (this != &other) {
            QLArray copy(other);
            swap(copy);
        }
        return *this;
    }

    ~QLArray() {
        if (owned_) std::free(data_);
    }

    void swap(QLArray& other) {
        std::swap(size_, other.size_);
        std::swap(data_, other.data_);
        std::swap(owned_, other.owned_);
    }

    // Shrinking keeps the allocation; growing reallocates (keeping the
    // contents with keep). Elements beyond the old size are undefined.
    void resize(uint64_t n, bool keep) {
        if (!owned_) QLArrayFailure::resizeNotOwned();
        if (n <= size_) {
            size_ = n;
            return;
        }
        if (n > SIZE_MAX / sizeof(T)) QLArrayFailure::badAlloc();
        T* grown;
        if (keep) {
            grown = static_cast<T*>(std::realloc(data_, n * sizeof(T)));
        } else {
            std::free(data_);
            data_ = nullptr;
            size_ = 0;
            grown = static_cast<T*>(std::malloc(n * sizeof(T)));
        }
        if (!grown) QLArrayFailure::badAlloc();
        data_ = grown;
        size_ = n;
    }

    void clear() {
        if (!owned_) QLArrayFailure::clearNotOwned();
        std::free(data_);
        data_ = nullptr;
        size_ = 0;
    }

    uint64_t size() const { return size_; }
    const T* data() const { return data_; }
    T* data() { return data_; }
    bool owned() const { return owned_; }

private:
    void copyFrom(const T* data, uint64_t size) {
        if (size == 0) return;
        if (size > SIZE_MAX / sizeof(T)) QLArrayFailure::badAlloc();
        data_ = static_cast<T*>(std::malloc(size * sizeof(T)));
        if (!data_) QLArrayFailure::badAlloc();
        std::memcpy(data_, data, size * sizeof(T));
        size_ = size;
    }

    uint64_t size_;
    T* data_;
    bool owned_;
};

}  // namespace Quellora

#endif
