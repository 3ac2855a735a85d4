// The cursors over copied driver-buffer words: widening of 4-byte words, the
// end of the words, rewind, the record count as the bound, and the files a
// cursor refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Linux/QLDriverBufferCursor.h"
#include "QLCore/QLException.h"
#include "TempDir.h"

using namespace Quellora;

namespace {

// Writes the low `width` bytes of each word, as a little-endian host stores them, then extraBytes
// filler bytes, and returns the path. The tests open a QLDriverBufferCursorMapped on that file and
// read it with drain, or go through openFailure for the error text. Within one directory each call
// overwrites the same file, so earlier contents must be checked before the next call.
std::string writeWords(const qltest::TempDir& dir, const std::vector<uint64_t>& words, unsigned width,
                       size_t extraBytes = 0) {
    std::string bytes;
    for (uint64_t word : words) {
        char raw[8];
        std::memcpy(raw, &word, sizeof raw);
        bytes.append(raw, width);
    }
    bytes.append(extraBytes, '\x5a');
    const std::string path = dir.file("words");
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // a cursor maps it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
}

// Reads from the cursor's present position to its end and leaves it there; a second pass needs
// rewind. The failing call must also set word to 0.
std::vector<uint64_t> drain(QLDriverBufferCursorMapped& cursor) {
    std::vector<uint64_t> words;
    uint64_t word = 0;
    while (cursor.nextRecord(word)) words.push_back(word);
    EXPECT_EQ(word, 0u);
    return words;
}

// Returns the constructor's error text, or "no exception" if the cursor opens, and checks which
// source file the exception names.
std::string openFailure(const std::string& path, uint64_t count, uint64_t width) {
    try {
        QLDriverBufferCursorMapped cursor(path, count, width);
    } catch (const QLException& e) {
        EXPECT_EQ(e.file, "Linux/QLDriverBufferCursor");
        return e.what();
    }
    return "no exception";
}

}  // namespace

TEST(DriverBufferCursor, WordsOfEitherWidth) {
    qltest::TempDir dir;
    struct Case {
        unsigned width;
        std::vector<uint64_t> written;
        std::vector<uint64_t> read;
    } cases[] = {
        {4, {0xffffffffu, 1, 0x80000000u}, {0xffffffffu, 1, 0x80000000u}},  // zero extension
        {8, {~uint64_t(0), 0x0123456789abcdefULL, 0}, {~uint64_t(0), 0x0123456789abcdefULL, 0}},
    };
    // The 8-byte row ends in a word of 0, which is a record like the others: only the return value
    // of nextRecord tells the end. Each cursor is destroyed before the next row overwrites its
    // file.
    for (const Case& c : cases) {
        const std::string path = writeWords(dir, c.written, c.width);
        QLDriverBufferCursorMapped cursor(path, c.written.size(), c.width);
        EXPECT_EQ(cursor.path, path);
        EXPECT_EQ(drain(cursor), c.read) << "width " << c.width;
        EXPECT_EQ(cursor.index(), c.written.size());
        // Not 0 beforehand, so the check sees nextRecord clear it; repeated calls at the end must
        // not move the index.
        uint64_t word = 7;
        for (int again = 0; again < 3; ++again) {
            EXPECT_FALSE(cursor.nextRecord(word));
            EXPECT_EQ(word, 0u);
            EXPECT_EQ(cursor.index(), c.written.size());
        }
    }
}

TEST(DriverBufferCursor, RewindAndTheCountAsBound) {
    qltest::TempDir dir;
    const std::string path = writeWords(dir, {10, 20, 30, 40, 50}, 8);
    QLDriverBufferCursorMapped cursor(path, 3, 8);  // the last two words are not the cursor's
    uint64_t word = 0;
    ASSERT_TRUE(cursor.nextRecord(word));
    ASSERT_TRUE(cursor.nextRecord(word));
    EXPECT_EQ(word, 20u);
    // Two of the three words are used up, yet the drain must start again at 10.
    cursor.rewind();
    EXPECT_EQ(cursor.index(), 0u);
    EXPECT_EQ(drain(cursor), (std::vector<uint64_t>{10, 20, 30}));

    // A count of 0 is accepted on a file with bytes in it, unlike the empty file in the next test.
    QLDriverBufferCursorMapped none(path, 0, 8);
    word = 9;
    EXPECT_FALSE(none.nextRecord(word));
    EXPECT_EQ(word, 0u);
    EXPECT_EQ(none.index(), 0u);
}

TEST(DriverBufferCursor, FilesItRefuses) {
    qltest::TempDir dir;
    EXPECT_EQ(openFailure("/no/such/file", 1, 8), "failed to open file \"/no/such/file\"");
    // Has the same path as shortFile below, so it must be checked before that file is written.
    const std::string empty = writeWords(dir, {}, 8);
    EXPECT_EQ(openFailure(empty, 0, 8), "failed to open file \"" + empty + "\"");  // nothing to map
    // Three whole 8-byte words and a partial one: four are more than it holds.
    const std::string shortFile = writeWords(dir, {1, 2, 3}, 8, 4);
    EXPECT_EQ(openFailure(shortFile, 4, 8), "failed to open file \"" + shortFile + "\"");
    // Three words need 24 of the 28 bytes; the partial word at the end does no harm. Four would
    // need 32.
    QLDriverBufferCursorMapped three(shortFile, 3, 8);
    EXPECT_EQ(drain(three), (std::vector<uint64_t>{1, 2, 3}));
    // The same 28 bytes hold seven 4-byte words.
    QLDriverBufferCursorMapped seven(shortFile, 7, 4);
    // 7 * 4 = 28, so a count that reaches exactly to the end of the file is accepted.
    EXPECT_EQ(drain(seven).size(), 7u);
    EXPECT_EQ(openFailure(dir.path(), 1, 8), "failed to open file \"" + dir.path() + "\"");  // a directory
}
