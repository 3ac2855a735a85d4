// Objects made through a registration arena: each goes when its own last
// pointer does, whatever the others in its block do, and stays valid (with
// its value) after the arena is gone; objects larger than a block get one of
// their own; a throwing constructor leaves nothing behind. ASan checks that
// every block is freed once, after its last object.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "QLCore/QLBoostConfig.h"
#include <boost/make_shared.hpp>

#include "QLRegistrationArena.h"
#include "TrackedObject.h"

using namespace Quellora;

namespace {

// Larger than the bare tracked object, so that a few fill a block.
struct Padded : ProfileTest::Tracked {
    using Tracked::Tracked;
    unsigned char padding_[40] = {};
};

struct Large {
    explicit Large(uint64_t seed) {
        for (uint64_t i = 0; i < kWords; ++i) words[i] = seed + i;
    }
    static const uint64_t kWords = 1024;
    uint64_t words[kWords];
};

TEST(RegistrationArenaTest, ObjectsGoOneByOneAndOutliveTheArena) {
    std::vector<boost::shared_ptr<Padded>> objects;
    std::vector<std::shared_ptr<bool>> alive;
    std::vector<boost::shared_ptr<Large>> large;
    {
        // Blocks of about three objects each.
        QLRegistrationArena arena(300);
        for (uint64_t i = 0; i < 20; ++i) {
            alive.push_back(std::make_shared<bool>(false));
            objects.push_back(
                boost::allocate_shared<Padded>(QLRegistrationArena::Allocator<Padded>(arena), i, alive.back()));
            if (i % 7 == 0)
                large.push_back(boost::allocate_shared<Large>(QLRegistrationArena::Allocator<Large>(arena), i));
        }
        EXPECT_THROW(boost::allocate_shared<Padded>(QLRegistrationArena::Allocator<Padded>(arena), 99,
                                                    std::make_shared<bool>(false), true),
                     std::runtime_error);
        // Some go while the arena, and the block being filled, still are.
        for (uint64_t i : {0, 5, 19}) {
            objects[i].reset();
            EXPECT_FALSE(*alive[i]) << i;
        }
        alive.push_back(std::make_shared<bool>(false));
        objects.push_back(
            boost::allocate_shared<Padded>(QLRegistrationArena::Allocator<Padded>(arena), 20, alive.back()));
    }
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (!objects[i]) continue;
        EXPECT_TRUE(*alive[i]) << i;
        EXPECT_EQ(objects[i]->value(), i);
    }
    for (std::size_t k = 0; k < large.size(); ++k)
        for (uint64_t i = 0; i < Large::kWords; ++i) ASSERT_EQ(large[k]->words[i], k * 7 + i);
    // Every other one first, then the rest: each goes with its own pointer.
    for (std::size_t i = 1; i < objects.size(); i += 2) {
        objects[i].reset();
        EXPECT_FALSE(*alive[i]) << i;
    }
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (objects[i]) {
            EXPECT_TRUE(*alive[i]) << i;
        }
        objects[i].reset();
        EXPECT_FALSE(*alive[i]) << i;
    }
    large.clear();
}

}  // namespace
