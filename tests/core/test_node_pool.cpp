/*
 * Drives a node pool with objects that report their own construction and destruction, and checks
 * which slots and blocks the pool hands out. The tests fill the first block, free some objects,
 * and compare addresses, block counts and block sizes with worked-out figures. Tracked objects
 * share one registry of live addresses for the whole process, so each test that uses them must
 * leave it empty for the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "QLCore/QLNodePool.h"

using Quellora::QLNodePool;

namespace {

// Records every live object, so that a missed or repeated destruction shows.
struct Tracked {
    static std::multiset<const Tracked*>& live() {
        static std::multiset<const Tracked*> set;
        return set;
    }
    explicit Tracked(int n) : label("tracked object number " + std::to_string(n)) { live().insert(this); }
    ~Tracked() {
        auto it = live().find(this);
        EXPECT_NE(it, live().end()) << "destroyed twice";
        if (it != live().end()) live().erase(it);
    }
    std::string label;
};

struct Throwing {
    explicit Throwing(bool fail) {
        if (fail) throw std::runtime_error("no");
    }
};

}  // namespace

TEST(QLNodePool, ResetAndDestructionDestroyEveryLiveObjectOnce) {
    for (int seed = 0; seed < 20; ++seed) {
        std::mt19937 rng(seed);
        {
            QLNodePool<Tracked> pool(4);
            std::vector<Tracked*> objects;
            for (int round = 0; round < 5; ++round) {
                for (int i = 0; i < 100; ++i) objects.push_back(pool.construct(i));
                std::shuffle(objects.begin(), objects.end(), rng);
                // The remainder is at most size - 1, so each round destroys at least one object
                // and the next round builds on a shuffled mix of freed slots.
                const size_t keep = rng() % objects.size();
                for (size_t i = keep; i < objects.size(); ++i) pool.destroy(objects[i]);
                objects.resize(keep);
            }
            EXPECT_EQ(pool.liveCount(), objects.size());
            EXPECT_EQ(Tracked::live().size(), objects.size());
            if (seed % 2) {
                pool.reset(32);
                EXPECT_TRUE(Tracked::live().empty());
                EXPECT_EQ(pool.blockCount(), 0u);
                // This object is not destroyed by hand, so the pool's destructor has to do it
                // before the check after the block.
                pool.construct(1);
                EXPECT_EQ(pool.lastBlockSize(), 32u);
            }
        }
        EXPECT_TRUE(Tracked::live().empty()) << seed;
    }
}

TEST(QLNodePool, StorageIsReusedAndBlocksDoubleUnlessSteered) {
    QLNodePool<long> pool(4);
    std::vector<long*> a;
    for (int i = 0; i < 4; ++i) a.push_back(pool.construct(i));
    EXPECT_EQ(pool.blockCount(), 1u);
    EXPECT_EQ(pool.nextSize(), 8u);
    pool.destroy(a[2]);
    EXPECT_EQ(pool.construct(9), a[2]);
    EXPECT_EQ(pool.blockCount(), 1u);
    // All four slots are taken again here, so the next construct needs a new block: 5 slots as
    // set, after which the doubled size is 10.
    pool.setNextSize(5);
    pool.construct(10);
    EXPECT_EQ(pool.lastBlockSize(), 5u);
    EXPECT_EQ(pool.nextSize(), 10u);
}

// A reserved run of objects takes the newest block's free slots, then one
// block for the rest: within the first block, on the heap, and mapped apart
// (more than 2 MiB of objects).
TEST(QLNodePool, ReservedObjectsComeFromOneMoreBlockAtMost) {
    // One of the first block's 4 slots is taken before the reserve, leaving 3: 2 more fit, 100
    // need a block of 97, 100000 one of 99997.
    struct Case {
        size_t count, blocks, lastBlock;
    } const cases[] = {{2, 1, 4}, {100, 2, 97}, {100000, 2, 99997}};
    // Lasting objects' blocks come from the huge-page arena, and behave the same.
    for (const bool lasting : {false, true}) {
        for (const Case& c : cases) {
            {
                QLNodePool<Tracked> pool(4);
                std::vector<Tracked*> made{pool.construct(0)};
                if (lasting)
                    pool.reserveLasting(c.count);
                else
                    pool.reserve(c.count);
                for (size_t i = 1; i <= c.count; ++i) made.push_back(pool.construct(int(i)));
                EXPECT_EQ(pool.blockCount(), c.blocks) << c.count;
                EXPECT_EQ(pool.lastBlockSize(), c.lastBlock) << c.count;
                size_t wrong = 0;
                for (size_t i = 0; i < made.size(); ++i)
                    wrong += made[i]->label != "tracked object number " + std::to_string(i);
                EXPECT_EQ(wrong, 0u) << c.count;
                for (size_t i = 0; i < made.size(); i += 2) pool.destroy(made[i]);
                // Even indexes were freed in rising order, so the last one freed is the highest,
                // and it is handed out first: with 101 objects that is index 100.
                EXPECT_EQ(pool.construct(-1), made[made.size() % 2 ? made.size() - 1 : made.size() - 2]);
            }
            EXPECT_TRUE(Tracked::live().empty()) << c.count << (lasting ? " lasting" : "");
        }
    }
}

TEST(QLNodePool, FailedConstructionLeavesThePoolAsItWas) {
    QLNodePool<Throwing> pool(2);
    Throwing* first = pool.construct(false);
    EXPECT_THROW(pool.construct(true), std::runtime_error);
    EXPECT_EQ(pool.liveCount(), 1u);
    // The pool has 2 slots; had the failed construction kept one, this object would need a second
    // block.
    Throwing* second = pool.construct(false);
    EXPECT_NE(second, first);
    EXPECT_EQ(pool.blockCount(), 1u);
}
