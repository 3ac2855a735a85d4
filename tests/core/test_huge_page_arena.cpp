#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "QLCore/QLHugePageArena.h"
#include "QLCore/QLHugePageArenaAllocator.h"

using Quellora::QLHugePageArena;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kHeapOnly = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kHeapOnly = true;
#else
constexpr bool kHeapOnly = false;
#endif
#else
constexpr bool kHeapOnly = false;
#endif

// Pieces of the given sizes, each filled with its own byte.
std::vector<std::pair<unsigned char*, size_t>> takePieces(const std::vector<size_t>& sizes) {
    std::vector<std::pair<unsigned char*, size_t>> pieces;
    for (size_t i = 0; i < sizes.size(); ++i) {
        unsigned char* piece = static_cast<unsigned char*>(QLHugePageArena::allocate(sizes[i]));
        std::memset(piece, int(i % 251), sizes[i] ? sizes[i] : 1);
        pieces.emplace_back(piece, sizes[i]);
    }
    return pieces;
}

// How many pieces no longer hold their own byte.
size_t overwritten(const std::vector<std::pair<unsigned char*, size_t>>& pieces) {
    size_t wrong = 0;
    for (size_t i = 0; i < pieces.size(); ++i)
        for (size_t b = 0; b < (pieces[i].second ? pieces[i].second : 1); ++b)
            if (pieces[i].first[b] != i % 251) {
                ++wrong;
                break;
            }
    return wrong;
}

void givePiecesBack(const std::vector<std::pair<unsigned char*, size_t>>& pieces) {
    for (const auto& piece : pieces) QLHugePageArena::release(piece.first, piece.second);
}

}  // namespace

// Pieces of every size, past the heap's share and across several chunks,
// are aligned, keep their contents apart, and go back; a chunk whose pieces
// all went back is unmapped, all but the one pieces are cut from.
TEST(QLHugePageArena, PiecesAreAlignedDisjointAndChunksGoBackWhenEmpty) {
    const size_t chunksBefore = QLHugePageArena::chunkBytes();
    std::vector<size_t> sizes;
    // Enough for two new chunks even when the one pieces are cut from now
    // has all its room left.
    size_t small = 0;
    for (size_t i = 0; small < QLHugePageArena::kHeapBytesFirst + 4 * QLHugePageArena::kChunkBytes; ++i) {
        const size_t table[] = {
            0, 1, 15, 16, 17, 4096, 40000, QLHugePageArena::kLargestPiece, QLHugePageArena::kLargestPiece + 1};
        sizes.push_back(table[i % (sizeof table / sizeof table[0])]);
        if (sizes.back() <= QLHugePageArena::kLargestPiece) small += sizes.back();
    }
    const auto pieces = takePieces(sizes);
    size_t misaligned = 0, chunked = 0, largeChunked = 0;
    for (const auto& piece : pieces) {
        misaligned += reinterpret_cast<uintptr_t>(piece.first) % __STDCPP_DEFAULT_NEW_ALIGNMENT__ != 0;
        const bool inChunk = QLHugePageArena::inChunk(piece.first);
        chunked += inChunk;
        largeChunked += inChunk && piece.second > QLHugePageArena::kLargestPiece;
    }
    EXPECT_EQ(misaligned, 0u);
    EXPECT_EQ(largeChunked, 0u);
    EXPECT_EQ(overwritten(pieces), 0u);
    if (kHeapOnly) {
        EXPECT_EQ(chunked, 0u) << "under AddressSanitizer every piece is a heap piece";
    } else {
        EXPECT_GT(chunked, pieces.size() / 4);
        EXPECT_GE(QLHugePageArena::chunkBytes(), chunksBefore + 2 * QLHugePageArena::kChunkBytes);
    }
    givePiecesBack(pieces);
    EXPECT_LE(QLHugePageArena::chunkBytes(), chunksBefore + QLHugePageArena::kChunkBytes);
}

// Threads taking and giving back pieces at once each keep their own bytes.
TEST(QLHugePageArena, ThreadsShareTheArena) {
    std::vector<size_t> wrong(4, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < wrong.size(); ++t)
        threads.emplace_back([t, &wrong] {
            for (int round = 0; round < 20; ++round) {
                const auto pieces = takePieces(std::vector<size_t>(64, 1000 + 100 * t + size_t(round)));
                wrong[t] += overwritten(pieces);
                givePiecesBack(pieces);
            }
        });
    for (std::thread& thread : threads) thread.join();
    for (size_t t = 0; t < wrong.size(); ++t) EXPECT_EQ(wrong[t], 0u) << "thread " << t;
}

// A container with the arena's allocator holds and copies its elements.
TEST(QLHugePageArena, AllocatorServesContainers) {
    std::vector<long, Quellora::QLHugePageArenaAllocator<long>> values;
    for (long i = 0; i < 100000; ++i) values.push_back(i * 3);
    const std::vector<long, Quellora::QLHugePageArenaAllocator<long>> copy(values);
    size_t wrong = 0;
    for (long i = 0; i < 100000; ++i) wrong += copy[size_t(i)] != i * 3;
    EXPECT_EQ(wrong, 0u);
}

// A table built and dropped over and over takes the same room each time.
TEST(QLHugePageArena, TheNewestPiecesRoomIsCutAgain) {
    if (kHeapOnly) GTEST_SKIP() << "under AddressSanitizer every piece is a heap piece";
    // Past the heap's share of pieces.
    givePiecesBack(takePieces(std::vector<size_t>(QLHugePageArena::kHeapBytesFirst / 4096 + 1, 4096)));
    void* const kept = QLHugePageArena::allocate(1000);
    void* const first = QLHugePageArena::allocate(3000);
    ASSERT_TRUE(QLHugePageArena::inChunk(first));
    QLHugePageArena::release(first, 3000);
    void* const again = QLHugePageArena::allocate(3000);
    EXPECT_EQ(again, first);
    QLHugePageArena::release(again, 3000);
    QLHugePageArena::release(kept, 1000);
}
