// The range map against a sorted-array model on real data: the dynamic function
// symbols of a large shared library as nm lists them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Capabilities.h"
#include "Commands.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLRangeMap2.h"
#include "Text.h"

using Quellora::QLRange;
using Quellora::QLRangeMap;

namespace {

// Fills a map from the function symbols of a real library and checks it against an independently
// computed list of runs. readSymbols parses nm's output, and the position of a symbol in that list
// serves as its value in the map. paint works out which symbol owns each stretch when later ones
// overwrite earlier ones. The test compares the entries one by one, then a million exact and
// nearest lookups against a binary search of the runs.
const char* const kLibrary = "/usr/lib/x86_64-linux-gnu/libLLVM-14.so.1";

struct Symbol {
    unsigned long address, size;
};

// Defined dynamic function symbols with a size, in nm's order.
bool readSymbols(std::vector<Symbol>& symbols, std::string& why) {
    // The -S option adds the size column that the parsing below relies on.
    const qltest::CommandResult r = qltest::runCommand({"nm", "-D", "-S", "--defined-only", kLibrary});
    if (r.status != 0) {
        why = "nm failed on " + std::string(kLibrary) + ": " + r.err;
        return false;
    }
    for (const std::string& line : qltest::lines(r.out)) {
        std::istringstream in(line);
        std::string address, size, type, name;
        // A line without a size has only three fields, so reading the fourth fails and the line is
        // passed over.
        if (!(in >> address >> size >> type >> name)) continue;  // no size column
        if (type != "T" && type != "t" && type != "W" && type != "w" && type != "i") continue;
        // Both columns are hexadecimal without a prefix, hence the explicit base 16. A size of 0
        // is kept here; paint skips it, and in the map it sets nothing.
        symbols.push_back(Symbol{std::stoul(address, nullptr, 16), std::stoul(size, nullptr, 16)});
    }
    return true;
}

// A half-open stretch [start, end); owner is an index into the symbol list.
struct SymbolRun {
    unsigned long start, end;
    int owner;
};

// Paints every symbol over the elementary intervals between all symbol
// boundaries, later symbols over earlier ones, and joins equal neighbours.
std::vector<SymbolRun> paint(const std::vector<Symbol>& symbols) {
    // With symbol 0 at [0, 10) and symbol 1 at [4, 6), the bounds are 0, 4, 6, 10 and the owners
    // 0, 1, 0, which gives three runs.
    std::vector<unsigned long> bounds;
    for (const Symbol& s : symbols) {
        if (s.size == 0) continue;
        bounds.push_back(s.address);
        bounds.push_back(s.address + s.size);
    }
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    // Slot i stands for the stretch from bounds[i] to bounds[i + 1], with -1 for a gap. The last
    // slot begins no stretch and stays -1.
    std::vector<int> owner(bounds.size(), -1);
    for (size_t i = 0; i < symbols.size(); ++i) {
        if (symbols[i].size == 0) continue;
        size_t a = std::lower_bound(bounds.begin(), bounds.end(), symbols[i].address) - bounds.begin();
        const size_t b =
            std::lower_bound(bounds.begin(), bounds.end(), symbols[i].address + symbols[i].size) - bounds.begin();
        for (; a < b; ++a) owner[a] = int(i);
    }
    std::vector<SymbolRun> runs;
    for (size_t i = 0; i + 1 < bounds.size(); ++i) {
        if (owner[i] < 0) continue;
        // Boundaries of symbols that were painted over must not split a run. If [2, 4) is followed
        // by [0, 10), the bounds 2 and 4 remain, but all three stretches belong to the later
        // symbol and become one run, like the single entry in the map.
        if (!runs.empty() && runs.back().owner == owner[i] && runs.back().end == bounds[i])
            runs.back().end = bounds[i + 1];
        else
            runs.push_back(SymbolRun{bounds[i], bounds[i + 1], owner[i]});
    }
    return runs;
}

}  // namespace

TEST(QLRangeMap2RealData, FunctionSymbolsOfALargeLibrary) {
    if (!Quellora::FileExists(kLibrary)) GTEST_SKIP() << kLibrary << " is missing (llvm-14, scripts/install-deps.sh)";
    QLTEST_SKIP_IF(qltest::missingTool("nm", "binutils"));
    std::vector<Symbol> symbols;
    std::string why;
    ASSERT_TRUE(readSymbols(symbols, why)) << why;
    // Guards against passing on a nearly empty symbol list.
    ASSERT_GT(symbols.size(), 10000u);

    QLRangeMap<unsigned long, int> map;
    for (size_t i = 0; i < symbols.size(); ++i)
        map.setValueForRange(int(i), QLRange<unsigned long>(symbols[i].address, symbols[i].size));
    const std::vector<SymbolRun> runs = paint(symbols);

    // The same entries, in the same order.
    ASSERT_EQ(map.size(), int64_t(runs.size()));
    size_t i = 0;
    for (auto it = map.begin(); it != map.end(); ++it, ++i) {
        ASSERT_EQ(it.range(), QLRange<unsigned long>(runs[i].start, runs[i].end - runs[i].start)) << i;
        ASSERT_EQ(it.value(), runs[i].owner) << i;
    }
    map.tree().verify();

    // The extra 4096 on both sides lets lookups fall before the first run and after the last.
    const unsigned long lo = runs.front().start - 4096, hi = runs.back().end + 4096;
    std::mt19937_64 rng(42);
    for (int n = 0; n < 1000000; ++n) {
        unsigned long x = lo + rng() % (hi - lo);
        if (n % 4 == 0) {  // boundaries and their neighbours
            const SymbolRun& r = runs[rng() % runs.size()];
            // Gives the chosen boundary itself, one below or one above it, where an off-by-one
            // error would show. Starts and ends alternate.
            x = (n % 8 == 0 ? r.start : r.end) - 1 + rng() % 3;
        }
        // Model: the last run starting at or below x.
        auto next = std::upper_bound(runs.begin(), runs.end(), x,
                                     [](unsigned long v, const SymbolRun& r) { return v < r.start; });
        const SymbolRun* prev = next == runs.begin() ? nullptr : &*(next - 1);
        const SymbolRun* inside = prev && x < prev->end ? prev : nullptr;

        QLRange<unsigned long> range;
        const int value = map.valueAndRangeForLocation(x, range, true);
        if (inside) {
            ASSERT_EQ(value, inside->owner) << x;
            ASSERT_EQ(range.location(), inside->start) << x;
            ASSERT_EQ(range.end(), inside->end) << x;
        } else {
            // Only the range tells a miss apart: 0 is also the value of the first symbol.
            ASSERT_TRUE(range.isEmpty()) << x;
        }

        const SymbolRun* nearest = inside;
        const SymbolRun* tie = nullptr;
        if (!nearest) {
            if (!prev)
                nearest = &runs.front();
            else if (next == runs.end())
                nearest = prev;
            else {
                const unsigned long dPrev = x - prev->end, dNext = next->start - x;
                // An equal distance picks the lower run and remembers the upper one as tie.
                nearest = dPrev <= dNext ? prev : &*next;
                if (dPrev == dNext) tie = &*next;
            }
        }
        const int near = map.valueAndRangeForLocation(x, range, false);
        // On a tie the upper run is just as good an answer, so the checks against the lower one
        // are skipped.
        if (tie && near == tie->owner && range.location() == tie->start) continue;
        ASSERT_EQ(near, nearest->owner) << x;
        ASSERT_EQ(range.location(), nearest->start) << x;
    }
}
