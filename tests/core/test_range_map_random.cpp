// Randomized differential test of the range map against a brute-force model:
// sorted (start, end, value) entries, cut and searched by plain loops.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "QLCore/QLRangeMap2.h"

using Quellora::QLException;
using Quellora::QLRange;
using Quellora::QLRangeMap;

namespace {

// Drives a range map and a simple model through the same pseudo-random sets, removals and lookups,
// and stops at the first difference. Model keeps a sorted vector and answers by scanning it;
// runDifferential picks the operations, applies them to both sides and compares through sameEntry.
// Positions are 128 bits wide on the model's side, so start plus length stays exact even at the
// top of unsigned long. Each run ends by damaging a tree node and expecting the next removal to
// throw.
typedef __int128 Wide;

struct ModelEntry {
    Wide start, end;
    int value;
};

// The entries stay sorted by start and never overlap, because set clears its range before it
// inserts. Touching entries are not joined even if their values are equal, and the size comparison
// in runDifferential expects the same of the map.
class Model {
public:
    // Needs s < e: an empty range would be stored as an entry of its own, so the caller skips
    // length 0.
    void set(Wide s, Wide e, int v) {
        remove(s, e);
        auto it = entries_.begin();
        while (it != entries_.end() && it->start < s) ++it;
        entries_.insert(it, ModelEntry{s, e, v});
    }
    // Rebuilds the list in order, keeping what sticks out on either side. Removing [3, 5) from [0,
    // 10) leaves [0, 3) and [5, 10), both with the old value.
    void remove(Wide s, Wide e) {
        std::vector<ModelEntry> out;
        for (const ModelEntry& m : entries_) {
            // Ends are exclusive, so an entry that merely touches the range is kept whole.
            if (m.end <= s || e <= m.start) {
                out.push_back(m);
                continue;
            }
            if (m.start < s) out.push_back(ModelEntry{m.start, s, m.value});
            if (e < m.end) out.push_back(ModelEntry{e, m.end, m.value});
        }
        entries_ = out;
    }
    const ModelEntry* containing(Wide x) const {
        for (const ModelEntry& m : entries_)
            if (m.start <= x && x < m.end) return &m;
        return nullptr;
    }
    // The nearest entry; *tie is set to the other candidate when two are equally near.
    const ModelEntry* nearest(Wide x, const ModelEntry** tie) const {
        *tie = nullptr;
        // Has to come first, since front() and back() below need at least one entry.
        if (entries_.empty()) return nullptr;
        if (const ModelEntry* m = containing(x)) return m;
        if (x < entries_.front().start) return &entries_.front();
        if (x >= entries_.back().end) return &entries_.back();
        // Neither pointer can be null here: x is in no entry, not below the first start and not at
        // or past the last end, so it lies in a gap with an entry on both sides.
        const ModelEntry* before = lastEndingAtOrBelow(x);
        const ModelEntry* after = firstStartingAbove(x);
        // The distance below is taken from the exclusive end. Between [0, 10) and [20, 30),
        // location 14 gives 4 and 6 and picks the lower entry, while 15 gives 5 and 5, a tie.
        const Wide dBefore = x - before->end, dAfter = after->start - x;
        if (dBefore < dAfter) return before;
        if (dAfter < dBefore) return after;
        *tie = after;
        return before;
    }
    // Strictly below: for x = 10 the entry [0, 10) is passed over. This is the rule
    // valueAndRangeBeforeLocation is held to, whereas nearest needs the variant that includes it.
    const ModelEntry* lastEndingBelow(Wide x) const {
        const ModelEntry* r = nullptr;
        for (const ModelEntry& m : entries_)
            if (m.end < x) r = &m;
        return r;
    }
    const ModelEntry* lastEndingAtOrBelow(Wide x) const {
        const ModelEntry* r = nullptr;
        for (const ModelEntry& m : entries_)
            if (m.end <= x) r = &m;
        return r;
    }
    const ModelEntry* firstStartingAbove(Wide x) const {
        for (const ModelEntry& m : entries_)
            if (m.start > x) return &m;
        return nullptr;
    }
    // Meant for s < e. With s = e = 5 it would report an overlap with [0, 10), so the caller tests
    // the length first.
    bool overlapsAny(Wide s, Wide e) const {
        for (const ModelEntry& m : entries_)
            if (m.start < e && s < m.end) return true;
        return false;
    }
    const std::vector<ModelEntry>& entries() const { return entries_; }

private:
    std::vector<ModelEntry> entries_;
};

template <class K>
::testing::AssertionResult sameEntry(const QLRange<K>& range, int value, const ModelEntry* m) {
    // A miss is an empty range with value 0. The stored values start at 1, so 0 cannot be mistaken
    // for one of them.
    if (!m) {
        if (range.isEmpty() && value == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "map found " << range << " = " << value << ", model nothing";
    }
    if (Wide(range.location()) == m->start && Wide(range.location()) + Wide(range.length()) == m->end &&
        value == m->value)
        return ::testing::AssertionSuccess();
    // The casts serve printing only, as the standard streams take no 128-bit integers; unsigned
    // keys above the int64_t range show up as negative numbers.
    return ::testing::AssertionFailure() << "map found " << range << " = " << value << ", model [" << int64_t(m->start)
                                         << ", " << int64_t(m->end) << ") = " << m->value;
}

// The keys picked for ranges start at base and span 4096 values. The seed fixes the whole
// sequence, so a failing operation number can be reproduced.
template <class K>
void runDifferential(Wide base, uint64_t seed) {
    const Wide kMin = Wide(std::numeric_limits<K>::min());
    const Wide kMax = Wide(std::numeric_limits<K>::max());
    const int span = 4096, maxLength = 48, ops = 100000;
    std::mt19937_64 rng(seed);
    auto pick = [&](int n) { return int(rng() % uint64_t(n)); };
    auto key = [&](Wide w) { return K(w); };
    // A location of the key space, or a little outside it when the type allows.
    auto location = [&](int margin) {
        // Yields base - margin up to base + span + margin - 1, then clamps to the key type. Next
        // to a limit of the type, the clamping makes the extreme key come up often.
        Wide w = base - margin + pick(span + 2 * margin);
        if (w < kMin) w = kMin;
        if (w > kMax) w = kMax;
        return w;
    };

    QLRangeMap<K, int> map;
    map.setDebug(true);
    Model model;
    // Now and then the map gets its look-up index, which the next change
    // drops; the exact lookups meanwhile search it.
    std::mt19937_64 indexRng(seed + 1000);
    // Of 100 kinds, 45 set, 15 remove and 40 look up. The index builds draw from their own
    // generator, so they don't shift this sequence.
    for (int op = 0; op < ops; ++op) {
        const int kind = pick(100);
        SCOPED_TRACE("operation " + std::to_string(op) + " kind " + std::to_string(kind));
        if (kind < 45) {
            // Ranges end at or below the largest key.
            const Wide s = location(0);
            Wide len = 1 + pick(maxLength);
            // When s is kMax this leaves length 0, and the call must then change nothing, which is
            // why the model is skipped below.
            if (s + len > kMax) len = kMax - s;
            const int v = 1 + pick(1000);
            map.setValueForRange(v, QLRange<K>(key(s), key(len)));
            if (len > 0) model.set(s, s + len, v);
            if (len > 0) {
                ASSERT_FALSE(map.hasLookupIndex());
            }
        } else if (kind < 60) {
            const Wide s = location(0);
            // Up to 143 long, about three times the longest set, so one removal can take several
            // entries; 0 occurs too.
            Wide len = pick(3 * maxLength);
            if (s + len > kMax) len = kMax - s;
            map.removeRange(QLRange<K>(key(s), key(len)));
            if (len > 0) model.remove(s, s + len);
        } else {
            const Wide xw = location(100);
            const K x = key(xw);
            QLRange<K> r;
            int v = map.valueAndRangeForLocation(x, r, true);
            ASSERT_TRUE(sameEntry(r, v, model.containing(xw)));
            ASSERT_EQ(map.containsValueForLocation(x), model.containing(xw) != nullptr);

            v = map.valueAndRangeForLocation(x, r, false);
            const ModelEntry* tie = nullptr;
            const ModelEntry* near = model.nearest(xw, &tie);
            // On a tie either neighbour is accepted here; the comparison with searchNearest below
            // then pins down which one.
            if (!tie || !sameEntry(r, v, tie)) {
                ASSERT_TRUE(sameEntry(r, v, near));
            }
            // The same answer as the full subtree walk, ties included.
            const auto* walked = map.tree().searchNearest(x);
            ASSERT_EQ(walked ? walked->key : QLRange<K>(), r);

            v = map.valueAndRangeBeforeLocation(x, r);
            ASSERT_TRUE(sameEntry(r, v, model.lastEndingBelow(xw)));
            v = map.valueAndRangeAfterLocation(x, r);
            ASSERT_TRUE(sameEntry(r, v, model.firstStartingAbove(xw)));

            const Wide len = pick(maxLength);
            // Skips queries whose end would not fit the key type.
            if (xw + len <= kMax) {
                const QLRange<K> q(x, key(len));
                ASSERT_EQ(map.containsValueForRange(q), len > 0 && model.overlapsAny(xw, xw + len));
            }
        }
        ASSERT_EQ(map.size(), int64_t(model.entries().size()));
        if (indexRng() % 16 == 0) {
            ASSERT_TRUE(map.buildLookupIndex());
        }
        // Walking all entries is slow, so it is done every 1000 operations and after the last. The
        // size check above keeps the index i within the model's entries.
        if (op % 1000 == 999 || op == ops - 1) {
            size_t i = 0;
            for (auto it = map.begin(); it != map.end(); ++it, ++i)
                ASSERT_TRUE(sameEntry(it.range(), it.value(), &model.entries()[i]));
        }
    }
    // The run must have exercised a map of some size.
    EXPECT_GT(map.size(), 50);

    // A broken invariant far from the next change still surfaces there.
    auto* leftmost = map.tree().beginNodes().node();
    // Puts an invalid colour on the lowest node, while the removal below takes the entry nearest
    // the largest key, at the other end of the map.
    leftmost->color = 7;
    try {
        map.removeRange(map.rangeForLocation(key(kMax), false));
        ADD_FAILURE() << "no exception";
    } catch (const QLException& e) {
        // (1) at the node itself, or (2)/(3) at a red parent that finds it first.
        EXPECT_EQ(e.message.rfind("logic_error: Verify failed (", 0), 0u) << e.message;
    }
    leftmost->color = 0;
}

}  // namespace

TEST(QLRangeMap2Random, SignedIntAroundZero) { runDifferential<int>(-2048, 1); }
TEST(QLRangeMap2Random, UnsignedIntAtTheTop) {
    // With this base the 4096 picked keys end exactly at the largest one.
    runDifferential<unsigned int>(Wide(std::numeric_limits<unsigned int>::max()) - 4095, 2);
}
TEST(QLRangeMap2Random, SignedLongAtTheTop) { runDifferential<long>(Wide(std::numeric_limits<long>::max()) - 4095, 3); }
TEST(QLRangeMap2Random, UnsignedLongAtTheTop) {
    runDifferential<unsigned long>(Wide(std::numeric_limits<unsigned long>::max()) - 4095, 4);
}
TEST(QLRangeMap2Random, UnsignedLongFromZero) { runDifferential<unsigned long>(0, 5); }
