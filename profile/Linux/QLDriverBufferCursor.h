// Cursors over a file of raw words copied out of a kernel driver's buffer:
// the task-exit records and the sampling drivers' window files are read
// through them. The whole file is mapped read-only and handed out one word
// per call, widened to 64 bits whatever the driver's word width (4 or 8
// bytes, host byte order, packed from offset 0).
//
// A cursor belongs to the one function that parses its file and takes no
// lock; only the mapping in the constructor runs as root, under the
// process-wide identity lock.
#ifndef QLPROFILE_LINUX_QLDRIVERBUFFERCURSOR_H
#define QLPROFILE_LINUX_QLDRIVERBUFFERCURSOR_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <boost/core/noncopyable.hpp>

#include "QLCore/Internal/QLMappedFile.h"

namespace Quellora {

class QLDriverBufferCursorAbstract : private boost::noncopyable {
public:
    explicit QLDriverBufferCursorAbstract(const std::string& path) : path(path) {}
    virtual ~QLDriverBufferCursorAbstract() = default;

    // The next word, or false with the word 0 when none is left.
    virtual bool nextRecord(uint64_t& word) = 0;
    // Back to the first word.
    virtual void rewind() = 0;

    const std::string path;
};

// Words in memory the cursor does not own; the derived class provides them.
class QLDriverBufferCursorMemory : public QLDriverBufferCursorAbstract {
public:
    QLDriverBufferCursorMemory(const std::string& path, uint64_t recordCount, uint64_t wordSize)
        : QLDriverBufferCursorAbstract(path),
          recordCount(recordCount),
          wordSize(wordSize),
          index_(0),
          is64Bit(wordSize == 8),
          data(nullptr) {}

    // Final, so that a call on a concrete cursor needs no virtual dispatch:
    // a bounds check, one load and an increment.
    bool nextRecord(uint64_t& word) final {
        if (index_ >= recordCount) {
            word = 0;
            return false;
        }
        if (is64Bit) {
            std::memcpy(&word, data + index_ * 8, 8);
        } else {
            uint32_t narrow;
            std::memcpy(&narrow, data + index_ * 4, 4);
            word = narrow;
        }
        ++index_;
        return true;
    }
    // Up to `count` next words into `words`, as nextRecord gives them one by
    // one, with one bounds check; answers how many were left to give.
    std::size_t nextRecords(uint64_t* words, std::size_t count) {
        const uint64_t left = recordCount - index_;
        const std::size_t n = count < left ? count : static_cast<std::size_t>(left);
        if (n == 0) return 0;
        if (is64Bit) {
            std::memcpy(words, data + index_ * 8, n * 8);
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                uint32_t narrow;
                std::memcpy(&narrow, data + (index_ + i) * 4, 4);
                words[i] = narrow;
            }
        }
        index_ += n;
        return n;
    }
    // Words not given yet.
    uint64_t remaining() const { return recordCount - index_; }
    void rewind() final { index_ = 0; }
    // Words delivered since construction or the last rewind.
    virtual uint64_t index() const { return index_; }

    const uint64_t recordCount;
    // As the creator gave it; the reads go by is64Bit.
    const uint64_t wordSize;

protected:
    uint64_t index_;
    const bool is64Bit;
    const unsigned char* data;
};

// The only cursor ever made: maps the file at `path` while acting as root.
// Throws QLException "failed to open file \"<path>\"" when the file cannot
// be opened or mapped (an empty file included), or holds fewer than
// recordCount whole words.
class QLDriverBufferCursorMapped final : public QLDriverBufferCursorMemory {
public:
    QLDriverBufferCursorMapped(const std::string& path, uint64_t recordCount, uint64_t wordSize);
    ~QLDriverBufferCursorMapped() override;

private:
    QLMappedFile mapping_;
};

}  // namespace Quellora

#endif
