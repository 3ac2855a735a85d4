// The sample record format: prefix sharing on the write side, the write-out
// bound of the buffer, and a decoder that keeps what precedes a fault.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "QLCallStackSampleBuffer.h"
#include "QLTruncationSweep.h"

using Quellora::QLCallStackSampleBuffer;
using Quellora::QLCallStackSampleDecoder;

namespace {

// One element of ticks and one of stacks for each decoded record, at the same index.
struct Decoded {
    std::vector<uint64_t> ticks;
    std::vector<std::vector<uint64_t>> stacks;  // innermost first
    bool whole = false;
    std::string error;
};

// The callback runs once per record, so records handed over before a fault stay in the result even
// when decode() returns false. The callback's fourth argument is not used.
Decoded decode(const void* data, std::size_t size) {
    Decoded result;
    QLCallStackSampleDecoder decoder(data, size);
    result.whole = decoder.decode([&](uint64_t tick, const uint64_t* frames, std::size_t depth, uint32_t) {
        result.ticks.push_back(tick);
        // The frames are copied into the result. A depth of 0 adds an empty stack, so an empty
        // sample still counts as a record.
        result.stacks.emplace_back(frames, frames + depth);
    });
    result.error = decoder.error();
    return result;
}

Decoded decode(const std::string& bytes) { return decode(bytes.data(), bytes.size()); }

std::string contents(const QLCallStackSampleBuffer& buffer) {
    // The length comes from fill(), since records contain zero bytes that would end a C string
    // early.
    return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.fill());
}

// A record built by hand: header fields and frames, outermost first.
std::string record(uint16_t shared, uint16_t added, uint64_t tick, const std::vector<uint64_t>& frames) {
    // The header takes 16 bytes: shared at 0, added at 2 and the tick at 8, in the machine's byte
    // order, with bytes 4 to 7 left zero. The value of added is written as given and not compared
    // with frames, so a caller can build a header that does not match its frames.
    std::string bytes(16, '\0');
    std::memcpy(&bytes[0], &shared, 2);
    std::memcpy(&bytes[2], &added, 2);
    std::memcpy(&bytes[8], &tick, 8);
    for (uint64_t frame : frames) bytes.append(reinterpret_cast<const char*>(&frame), 8);
    return bytes;
}

// Stacks go into the buffer outermost first and come out innermost first, so expected values are
// turned round: {1, 5, 6} is compared as {6, 5, 1}.
std::vector<uint64_t> reversed(std::vector<uint64_t> frames) { return {frames.rbegin(), frames.rend()}; }

}  // namespace

TEST(SampleRecords, SharedPrefixesAndTheirSizes) {
    struct Case {
        const char* what;
        std::vector<uint64_t> previous;  // outermost first; empty for the first record
        std::vector<uint64_t> stack;
        std::size_t size;
        uint16_t shared;
    };
    // A record costs 16 bytes plus 8 for each frame not shared with the stack before it. For
    // "other branch", {1, 5, 6} after {1, 2, 3} shares only the 1 and stores 5 and 6, which gives
    // 16 + 2 * 8 = 32 bytes.
    const std::vector<Case> cases = {
        {"first record", {}, {1, 2, 3}, 16 + 3 * 8, 0},        {"equal stacks", {1, 2, 3}, {1, 2, 3}, 16, 3},
        {"returned thread", {1, 2, 3, 4}, {1, 2}, 16, 2},      {"deeper call", {1, 2}, {1, 2, 7, 8}, 16 + 2 * 8, 2},
        {"other branch", {1, 2, 3}, {1, 5, 6}, 16 + 2 * 8, 1}, {"empty sample", {1, 2}, {}, 16, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QLCallStackSampleBuffer buffer;
        if (!c.previous.empty()) buffer.append(10, c.previous.data(), c.previous.size());
        const std::size_t before = buffer.fill();
        // The size has to be asked for before the append: afterwards the stack would be compared
        // with itself and come out as 16 bytes.
        EXPECT_EQ(buffer.recordSize(c.stack.data(), c.stack.size()), c.size);
        buffer.append(20, c.stack.data(), c.stack.size());
        ASSERT_EQ(buffer.fill() - before, c.size);
        uint16_t shared = 0;
        uint16_t added = 0;
        // The new record starts where the buffer ended before the append, so its two counts are
        // read from there.
        std::memcpy(&shared, buffer.data() + before, 2);
        std::memcpy(&added, buffer.data() + before + 2, 2);
        EXPECT_EQ(shared, c.shared);
        EXPECT_EQ(added, c.stack.size() - c.shared);

        const Decoded decoded = decode(contents(buffer));
        ASSERT_TRUE(decoded.whole) << decoded.error;
        ASSERT_EQ(decoded.stacks.size(), c.previous.empty() ? 1u : 2u);
        EXPECT_EQ(decoded.stacks.back(), reversed(c.stack));
        EXPECT_EQ(decoded.ticks.back(), 20u);
        if (!c.previous.empty()) {
            EXPECT_EQ(decoded.stacks.front(), reversed(c.previous));
        }
    }
}

TEST(SampleRecords, WriteOutBoundOfTheBuffer) {
    const uint64_t frame = 42;
    struct Case {
        std::size_t fill;
        bool writeOut;
    };
    // The bound is 32768 bytes, and a record may end exactly on it: 32752 + 16 = 32768 still fits,
    // while 32753 + 16 = 32769 needs a write-out first.
    for (const Case c : {Case{32760, true}, Case{32752, false}, Case{32753, true}, Case{0, false}}) {
        SCOPED_TRACE(c.fill);
        QLCallStackSampleBuffer buffer;
        // Without this append the record would hold its frame and take 24 bytes, and a fill of
        // 32752 would already be over the bound.
        buffer.append(1, &frame, 1);  // the next equal stack is a 16-byte record
        buffer.setFillForTesting(c.fill);
        EXPECT_EQ(buffer.needsWriteOut(buffer.recordSize(&frame, 1)), c.writeOut);
    }
}

TEST(SampleRecords, DeepestRecordFitsAnEmptiedBuffer) {
    // 600 frames are more than a record takes. It keeps 512, which makes 16 + 8 * 512 = 4112
    // bytes.
    std::vector<uint64_t> stack(600);
    for (std::size_t i = 0; i < stack.size(); ++i) stack[i] = 0x1000 + i;
    QLCallStackSampleBuffer buffer;
    buffer.append(5, stack.data(), stack.size());
    EXPECT_EQ(buffer.fill(), 16u + 8 * 512);
    const Decoded decoded = decode(contents(buffer));
    ASSERT_TRUE(decoded.whole);
    ASSERT_EQ(decoded.stacks.at(0).size(), 512u);
    EXPECT_EQ(decoded.stacks[0].back(), 0x1000u);  // outermost kept
}

TEST(SampleRecords, CraftedFilesDecodeWhatPrecedesTheFault) {
    // Two whole records, the second sharing both frames and adding none. It therefore decodes to
    // the same stack, {0xb, 0xa}, at tick 200.
    const std::string good = record(0, 2, 100, {0xa, 0xb}) + record(2, 0, 200, {});
    struct Case {
        const char* what;
        std::string bytes;
        std::size_t decodedRecords;
        const char* reason;
    };
    // Each case ends in one faulty record. The first cut leaves 9 of the 16 header bytes; the
    // second leaves the header and 4 bytes of the first frame. Sharing 3 frames is too many after
    // a stack of 2, and sharing 1 is too many when no stack precedes. The last case has all its
    // frames and a valid share, so only the depth, 2 + 511 = 513, is at fault.
    const std::vector<Case> cases = {
        {"cut inside a header", good + record(1, 1, 300, {0xc}).substr(0, 9), 2, "header runs past"},
        {"cut inside the frames", good + record(1, 2, 300, {0xc, 0xd}).substr(0, 20), 2, "frames run past"},
        {"shared above the depth", good + record(3, 0, 300, {}), 2, "shares more frames"},
        {"shared above the depth at the start", record(1, 0, 300, {}), 0, "shares more frames"},
        {"shared + new above 512", good + record(2, 511, 300, std::vector<uint64_t>(511, 7)), 2, "more than 512"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Decoded decoded = decode(c.bytes);
        EXPECT_FALSE(decoded.whole);
        EXPECT_EQ(decoded.stacks.size(), c.decodedRecords);
        EXPECT_NE(decoded.error.find(c.reason), std::string::npos) << decoded.error;
        if (c.decodedRecords == 2) {
            EXPECT_EQ(decoded.stacks[1], (std::vector<uint64_t>{0xb, 0xa}));
            EXPECT_EQ(decoded.ticks[1], 200u);
        }
    }
}

TEST(SampleRecords, EveryPrefixDecodesItsWholeRecords) {
    QLCallStackSampleBuffer buffer;
    const std::vector<std::vector<uint64_t>> stacks = {{1, 2, 3}, {1, 2, 3}, {1, 2}, {1, 4, 5, 6}, {}, {9}};
    // The offset at which each record ends: 40, 56, 72, 112, 128 and 152. The fourth record shares
    // only the 1 and adds three frames, hence its 40 bytes.
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < stacks.size(); ++i) {
        buffer.append(1000 + i, stacks[i].data(), stacks[i].size());
        ends.push_back(buffer.fill());
    }
    const std::string file = contents(buffer);
    qltest::truncationSweep(file, [&](std::string_view prefix) {
        const Decoded decoded = decode(prefix.data(), prefix.size());
        // Counts the records that lie completely inside the prefix. A prefix of 60 bytes holds the
        // two that end at 40 and 56, and the 4 bytes after them make the decoder report a fault.
        std::size_t whole = 0;
        while (whole < ends.size() && ends[whole] <= prefix.size()) ++whole;
        // An empty prefix is a whole file with no records. The test for 0 also keeps ends[whole -
        // 1] from reading before the first element.
        const bool atBoundary = prefix.empty() || (whole != 0 && ends[whole - 1] == prefix.size());
        EXPECT_EQ(decoded.whole, atBoundary) << prefix.size();
        // Stops this call of the lambda when the count is wrong, since the loop below indexes
        // decoded.stacks up to whole.
        ASSERT_EQ(decoded.stacks.size(), whole) << prefix.size();
        for (std::size_t i = 0; i < whole; ++i) EXPECT_EQ(decoded.stacks[i], reversed(stacks[i]));
    });
}
