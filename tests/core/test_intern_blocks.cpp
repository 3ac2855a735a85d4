// The interning set's elements, made in shared blocks: each canonical
// instance keeps its own value and address across many blocks, stays aligned
// for its type, and equal values still come back as one instance.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "QLInternSet.h"

using Quellora::QLInternSet;

namespace {

// Larger than its alignment needs, with a member whose copy allocates.
struct alignas(64) Wide {
    explicit Wide(int n) : number(n), text("value " + std::to_string(n)) {}
    int number;
    std::string text;
    bool operator==(const Wide& other) const { return number == other.number && text == other.text; }
};

uint64_t hash_value(const Wide& value) { return static_cast<uint64_t>(value.number) * 0x9e3779b97f4a7c15ULL; }

struct Small {
    explicit Small(char c) : letter(c) {}
    char letter;
    bool operator==(const Small& other) const { return letter == other.letter; }
};

uint64_t hash_value(const Small& value) { return static_cast<uint64_t>(value.letter); }

}  // namespace

TEST(InternBlocks, ElementsKeepValueAndPlaceAcrossBlocks) {
    QLInternSet<Wide>& set = QLInternSet<Wide>::instance();
    const int count = 5000;  // well past several blocks and table growths
    std::vector<const Wide*> first;
    for (int i = 0; i < count; ++i) {
        const Wide& canonical = set.intern(Wide(i));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(&canonical) % alignof(Wide), 0u) << i;
        first.push_back(&canonical);
    }
    for (int i = count - 1; i >= 0; --i) {
        const Wide& again = set.intern(Wide(i));
        ASSERT_EQ(&again, first[i]) << i;
        ASSERT_EQ(again.number, i);
        ASSERT_EQ(again.text, "value " + std::to_string(i));
    }
    // Neighbours never share bytes.
    for (int i = 1; i < count; ++i) {
        const char* a = reinterpret_cast<const char*>(first[i - 1]);
        const char* b = reinterpret_cast<const char*>(first[i]);
        EXPECT_TRUE(a + sizeof(Wide) <= b || b + sizeof(Wide) <= a) << i;
    }
}

TEST(InternBlocks, SmallElementsOfOneKindAreDistinct) {
    QLInternSet<Small>& set = QLInternSet<Small>::instance();
    const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::vector<const Small*> made;
    for (char c : letters) made.push_back(&set.intern(Small(c)));
    for (std::size_t i = 0; i < letters.size(); ++i) {
        EXPECT_EQ(made[i]->letter, letters[i]);
        EXPECT_EQ(&set.intern(Small(letters[i])), made[i]);
        for (std::size_t j = 0; j < i; ++j) EXPECT_NE(made[i], made[j]);
    }
}
