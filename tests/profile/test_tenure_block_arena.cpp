// Tenures made in shared blocks: an object stays valid while any pointer to
// it lives, also after its arena and its store are gone; a block goes, with
// every object in it, when its last pointer does; a throwing constructor
// leaves the arena as it was. The stores built on it answer as they did:
// every sample's context, ticks and frames as filed, over many blocks.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "QLProfile/QLSystemCallTenure.h"
#include "QLProfile/QLSystemCallTenureArchiver.h"
#include "QLProfile/QLUniqueCallStackTenure.h"
#include "QLProfile/QLUniqueCallStackTenureArchiver.h"
#include "QLTenureBlockArena.h"
#include "QLTenureBlockPool.h"
#include "StoreTestSupport.h"
#include "TrackedObject.h"

using namespace Quellora;
using namespace ProfileTest;

namespace {

typedef std::vector<uint64_t> Stack;

// A type of a few kilobytes: a default block (one huge page) holds a few
// hundred.
struct Wide {
    explicit Wide(uint64_t seed) {
        for (uint64_t i = 0; i < kWords; ++i) words[i] = seed * 31 + i;
    }
    static const uint64_t kWords = 512;
    uint64_t words[kWords];
};

struct Made {
    std::vector<boost::shared_ptr<Tracked>> objects;
    std::vector<std::shared_ptr<bool>> alive;
};

Made MakeTracked(QLTenureBlockArena<Tracked>& arena, uint64_t count) {
    Made made;
    for (uint64_t i = 0; i < count; ++i) {
        made.alive.push_back(std::make_shared<bool>(false));
        made.objects.push_back(arena.make(1000 + i, made.alive.back()));
    }
    return made;
}

// The stack of sample i: one frame for most, a few frames for some, with
// shared outer frames, as recorders file them.
Stack StackOf(uint64_t i) {
    const uint64_t leaf = kUserTextAt + 0x10 + (i * 7) % 0x200;
    if (i % 3 != 0) return Stack{leaf};
    return Stack{leaf, kUserTextAt + 0x400 + i % 5, kUserTextAt + 0x800};
}

}  // namespace

TEST(TenureBlockArenaTest, ObjectsOutliveTheArena) {
    Made made;
    {
        QLTenureBlockArena<Tracked> arena(4);
        made = MakeTracked(arena, 10);
    }
    for (size_t i = 0; i < made.objects.size(); ++i) {
        EXPECT_TRUE(*made.alive[i]) << i;
        EXPECT_EQ(made.objects[i]->value(), 1000 + i);
    }
    made.objects.clear();
    for (size_t i = 0; i < made.alive.size(); ++i) EXPECT_FALSE(*made.alive[i]) << i;
}

TEST(TenureBlockArenaTest, ABlockGoesWithItsLastPointer) {
    QLTenureBlockArena<Tracked> arena(3);
    Made made = MakeTracked(arena, 7);  // blocks {0,1,2} {3,4,5} {6}
    // Every pointer but one of the first block's objects goes: all three
    // stay.
    made.objects[0].reset();
    made.objects[2].reset();
    for (int i : {0, 1, 2}) EXPECT_TRUE(*made.alive[i]) << i;
    EXPECT_EQ(made.objects[1]->value(), 1001u);
    // Its last one goes: the whole first block does, the others stay.
    made.objects[1].reset();
    for (int i : {0, 1, 2}) EXPECT_FALSE(*made.alive[i]) << i;
    for (int i : {3, 4, 5, 6}) EXPECT_TRUE(*made.alive[i]) << i;
    // A copy of a pointer, held elsewhere, keeps the block as well.
    const boost::shared_ptr<Tracked> copy = made.objects[4];
    for (int i : {3, 4, 5}) made.objects[i].reset();
    EXPECT_TRUE(*made.alive[3]);
    EXPECT_EQ(copy->value(), 1004u);
}

TEST(TenureBlockArenaTest, TheArenaKeepsItsCurrentBlockUntilReleased) {
    QLTenureBlockArena<Tracked> arena(8);
    Made before = MakeTracked(arena, 2);
    before.objects.clear();
    // The block is still being filled.
    EXPECT_TRUE(*before.alive[0]);
    arena.release();
    EXPECT_FALSE(*before.alive[0]);
    EXPECT_FALSE(*before.alive[1]);
    // Filling goes on in a new block.
    Made after = MakeTracked(arena, 3);
    EXPECT_EQ(after.objects[2]->value(), 1002u);
    EXPECT_TRUE(*after.alive[0]);
}

TEST(TenureBlockArenaTest, AThrowingConstructorLeavesTheArenaAsItWas) {
    QLTenureBlockArena<Tracked> arena(2);
    Made made = MakeTracked(arena, 1);
    const auto refused = std::make_shared<bool>(false);
    EXPECT_THROW(arena.make(7, refused, true), std::runtime_error);
    EXPECT_FALSE(*refused);
    const auto alive = std::make_shared<bool>(false);
    const boost::shared_ptr<Tracked> next = arena.make(8, alive);
    EXPECT_EQ(next->value(), 8u);
    EXPECT_EQ(made.objects[0]->value(), 1000u);
    made.objects.clear();
    EXPECT_TRUE(*alive);
}

TEST(TenureBlockArenaTest, ManyHugePageBlocksKeepTheirObjects) {
    std::vector<boost::shared_ptr<Wide>> objects;
    {
        QLTenureBlockArena<Wide> arena;
        const uint64_t count = arena.perBlock() * 5 + 3;
        for (uint64_t i = 0; i < count; ++i) objects.push_back(arena.make(i));
    }
    for (uint64_t i = 0; i < objects.size(); ++i) {
        const Wide& wide = *objects[i];
        ASSERT_EQ(wide.words[0], i * 31) << i;
        ASSERT_EQ(wide.words[Wide::kWords - 1], i * 31 + Wide::kWords - 1) << i;
    }
    // Every other object goes: the rest still read as made.
    for (uint64_t i = 0; i < objects.size(); i += 2) objects[i].reset();
    for (uint64_t i = 1; i < objects.size(); i += 2) ASSERT_EQ(objects[i]->words[7], i * 31 + 7) << i;
}

TEST(TenureBlockPoolTest, ABlockGivenBackIsTheNextTaken) {
    QLTenureBlockPool& pool = QLTenureBlockPool::instance();
    char* const block = static_cast<char*>(pool.take());
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % kHugePageBytes, 0u);
    block[0] = 1;
    block[QLTenureBlockPool::kBlockBytes - 1] = 2;
    pool.give(block);
    char* const again = static_cast<char*>(pool.take());
    EXPECT_EQ(again, block);
    // Kept or taken by the kernel meanwhile, it can be written whole.
    again[0] = 3;
    again[QLTenureBlockPool::kBlockBytes - 1] = 4;
    EXPECT_EQ(again[0], 3);
    EXPECT_EQ(again[QLTenureBlockPool::kBlockBytes - 1], 4);
    pool.give(again);
}

TEST_F(StoreTest, UniqueStoreSamplesAnswerAsFiledOverManyBlocks) {
    const uint64_t count = QLTenureBlockArena<QLUniqueCallStackTenure>().perBlock() * 2 + 5;
    std::vector<boost::shared_ptr<QLAbstractCallStackTenure>> kept;
    boost::shared_ptr<QLUniqueCallFrameArchiver> trie;
    {
        QLUniqueCallStackTenureArchiver store;
        store.reserve(100);
        for (uint64_t i = 0; i < count; ++i)
            store.archive(context(QLContext::USER, nullptr, unsigned(i % 3)), i, i + 1, StackOf(i));
        ASSERT_EQ(store.size(), count);
        Stack frames;
        for (uint64_t i = 0; i < count; ++i) {
            const QLAbstractCallStackTenure& sample = *store.samples()[i];
            EXPECT_EQ(&sample.context(), &context(QLContext::USER, nullptr, unsigned(i % 3))) << i;
            EXPECT_EQ(sample.beginTick(), i);
            EXPECT_EQ(sample.endTick(), i + 1);
            sample.getFrames(frames);
            ASSERT_EQ(frames, StackOf(i)) << i;
        }
        kept = store.samples();
        trie = store.getFrameArchiver(context(QLContext::USER));
        store.clear();
        // Filing goes on after a clear; what was handed out stays.
        store.archive(context(QLContext::USER), 1, 2, Stack{kUserTextAt + 0x24});
        EXPECT_EQ(SymbolNames(*store.samples()[0]), std::vector<std::string>{"first"});
    }
    // The store is gone; the samples and the trie they name are held.
    ASSERT_EQ(kept.size(), count);
    Stack frames;
    for (uint64_t i = 0; i < count; i += 97) {
        kept[i]->getFrames(frames);
        EXPECT_EQ(frames, StackOf(i)) << i;
        EXPECT_EQ(kept[i]->endTick(), i + 1);
    }
    EXPECT_EQ(dynamic_cast<const QLUniqueCallStackTenure&>(*kept[0]).frameArchiver(), trie.get());
}

TEST_F(StoreTest, SystemCallSamplesOutliveTheirStore) {
    const uint64_t count = QLTenureBlockArena<QLSystemCallTenure>().perBlock() * 3 + 1;
    std::vector<boost::shared_ptr<QLAbstractSystemCallTenure>> kept;
    {
        QLSystemCallTenureArchiver store;
        for (uint64_t i = 0; i < count; ++i)
            store.archive(context(QLContext::USER), i, i + 2, int(i % 300), StackOf(i));
        ASSERT_EQ(store.size(), count);
        kept = store.samples();
        store.clear();
        EXPECT_EQ(store.size(), 0u);
        store.archive(context(QLContext::SUPERVISOR), 5, 6, 60, Stack{kKernelTextAt + 0x44});
        EXPECT_EQ(store.samples()[0]->number(), 60);
    }
    Stack frames;
    for (uint64_t i = 0; i < count; ++i) {
        const QLAbstractSystemCallTenure& sample = *kept[i];
        ASSERT_EQ(sample.number(), int(i % 300)) << i;
        ASSERT_EQ(sample.beginTick(), i);
        ASSERT_EQ(sample.endTick(), i + 2);
        ASSERT_EQ(&sample.context(), &context(QLContext::USER));
        sample.getFrames(frames);
        ASSERT_EQ(frames, StackOf(i)) << i;
    }
}
