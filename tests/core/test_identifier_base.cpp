// What every identifier kind gets from its common base: object sizes, the
// hash formula field by field (signed and unsigned widening, characters taken
// as signed), copies that carry the object id, the cached hash and the current
// flag, and a stream operator for every kind but the sample context.
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLContext.h"
#include "QLCore/QLDiskId.h"
#include "QLCore/QLNetworkId.h"
#include "QLCore/QLProcessorId.h"
#include "QLCore/QLSymbolId.h"
#include "QLCore/QLUnarchiver.h"

using namespace Quellora;

namespace {

// Identifiers are copied and compared on every sample: their size is part of
// their contract (x86-64).
static_assert(sizeof(QLSystemId) == 80, "QLSystemId size");
// A process id is built from a system id yet is smaller, 64 bytes against 80, so it cannot hold
// the whole parent inline.
static_assert(sizeof(QLProcessId) == 64, "QLProcessId size");
static_assert(sizeof(QLThreadId) == 56, "QLThreadId size");
static_assert(sizeof(QLContext) == 48, "QLContext size");
static_assert(sizeof(QLFileId) == 80, "QLFileId size");
static_assert(sizeof(QLModuleId) == 48, "QLModuleId size");
static_assert(sizeof(QLSectionId) == 48, "QLSectionId size");
static_assert(sizeof(QLSymbolId) == 48, "QLSymbolId size");
static_assert(sizeof(QLProcessorId) == 48, "QLProcessorId size");
static_assert(sizeof(QLDiskId) == 72, "QLDiskId size");
static_assert(sizeof(QLNetworkId) == 72, "QLNetworkId size");

// The fallback answer, used when the specialization below drops out because its stream expression
// does not compile.
template <class T, class = void>
struct Streamable : std::false_type {};
// The decltype yields void when the insertion compiles. That matches the defaulted second
// parameter, so this specialization wins over the fallback.
template <class T>
struct Streamable<T, decltype(void(std::declval<std::ostream&>() << std::declval<const T&>()))> : std::true_type {};

static_assert(Streamable<QLSystemId>::value && Streamable<QLThreadId>::value && Streamable<QLSymbolId>::value &&
                  Streamable<QLDiskId>::value && Streamable<QLNetworkId>::value && Streamable<QLProcessorId>::value,
              "identifiers write their description");
// This also shows that the trait can answer false, without which the assertion above would prove
// little.
static_assert(!Streamable<QLContext>::value, "a sample context has no description");

// The documented hash, written out here independently of the library.
uint64_t Combine(uint64_t h, uint64_t v) { return h ^ (v + 0x9e3779b9ULL + (h << 6) + (h >> 2)); }

// Going through signed char gives the same result where plain char is unsigned. Byte 0xC3 is -61
// and enters as 0xFFFFFFFFFFFFFFC3. An empty text hashes to 0.
uint64_t Text(const std::string& text) {
    uint64_t h = 0;
    for (char c : text) h = Combine(h, static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(c))));
    return h;
}

// Folds the values from left to right starting at 0, so their order matters. The first one only
// gets the constant added: Formula({5}) is 0x9e3779be. A parent identifier enters as its finished
// hash, in first place.
uint64_t Formula(std::initializer_list<uint64_t> values) {
    uint64_t h = 0;
    for (uint64_t v : values) h = Combine(h, v);
    return h;
}

// Widens with the sign: -1 becomes 0xFFFFFFFFFFFFFFFF.
uint64_t Signed(int64_t value) { return static_cast<uint64_t>(value); }

// Writes source and reads it back into target in place; reading sets the
// value fields only.
template <class T>
void DecodeInto(const T& source, T& target) {
    std::stringstream document;
    const auto archiver = QLArchiver::createArchiver(document);
    archiver->encodeObjectForKey(&source, "Id");
    archiver->finishEncoding();
    const auto unarchiver = QLUnarchiver::createUnarchiver(document);
    // Decoding goes into the caller's existing object instead of a new one, so whatever the
    // archive does not set stays as it was. The copy tests rely on this.
    unarchiver->decodeObjectForKey("Id", &target);
    unarchiver->finishDecoding();
}

// A copy, and an assigned default value, keep first's object id and cached
// hash: after second's values are read into them, they equal second but
// still answer first's hash.
template <class T>
void ExpectCopiesCarryIdAndHash(const T& first, const T& second) {
    // With equal arguments, the later comparison with second would hold even if decoding had
    // changed nothing.
    ASSERT_FALSE(first == second);
    // This call has to come before the copies are made: it fills first's cache, and the copies can
    // only take over a hash that is already there.
    const uint64_t hash = hash_value(first);
    T copy(first);
    T assigned;
    // A default object starts with an id of its own, so the match checked in the loop must come
    // from the assignment.
    EXPECT_NE(assigned.objectId(), first.objectId());
    assigned = first;
    for (T* target : {&copy, &assigned}) {
        EXPECT_EQ(target->objectId(), first.objectId());
        DecodeInto(second, *target);
        EXPECT_TRUE(*target == second);
        // A hash worked out from the decoded fields would be second's. Getting first's shows that
        // the cached value travelled with the copy.
        EXPECT_EQ(hash_value(*target), hash);
    }
}

}  // namespace

// Each expected value is built on the one for its parent, from system through process to thread,
// and from system through file and module to section. A mismatch high in a chain therefore shows
// in the rows below it too.
TEST(IdentifierBase, HashesFollowTheFormulaFieldByField) {
    const QLSystemId system("abc", 5);
    const uint64_t s = Formula({Text("abc"), 5});
    const QLProcessId process(system, -1, 7ul);
    const uint64_t p = Formula({s, Signed(-1), 7});
    // 4294967296 is 2 to the 32nd, whose low 32 bits are all zero. Code that narrowed the number
    // to 32 bits would mix in 0 and miss the formula.
    const QLThreadId thread(process, 4294967296L, 0xFFFFFFFFFFFFFFFEul);
    const uint64_t t = Formula({p, 4294967296ULL, 0xFFFFFFFFFFFFFFFEULL});
    const QLFileId file(system, "/usr/lib/libc.so.6", 1325376000ul);
    const uint64_t f = Formula({s, Text("/usr/lib/libc.so.6"), 1325376000});
    const QLModuleId module(file, QLArchitectureX86_64);
    // The architecture is written as the number 0x11, so a changed enumerator value fails here as
    // well.
    const uint64_t m = Formula({f, 0x11});
    const QLSectionId section(module, 3);
    const uint64_t c = Formula({m, 3});

    // The edge rows pin how narrow fields widen. Index 0xFFFFFFFF stays 0x00000000FFFFFFFF, state
    // -5 becomes 0xFFFFFFFFFFFFFFFB, and architecture 0x90, taken as a signed byte, is 0x90 -
    // 0x100 = -0x70.
    const struct {
        const char* what;
        uint64_t hash;
        uint64_t formula;
    } rows[] = {
        {"system", hash_value(system), s},
        {"process -1", hash_value(process), p},
        {"thread of 64 bits", hash_value(thread), t},
        {"context: index widened with zeros, state with its sign",
         hash_value(QLContext(thread, 0xFFFFFFFFu, static_cast<QLContext::ThreadState>(-5))),
         Formula({t, 0xFFFFFFFFULL, Signed(-5)})},
        {"file", hash_value(file), f},
        {"module", hash_value(module), m},
        {"module: architecture code widened with its sign",
         hash_value(QLModuleId(file, static_cast<QLArchitecture>(0x90))), Formula({f, Signed(-0x70)})},
        {"section", hash_value(section), c},
        {"symbol -16", hash_value(QLSymbolId(section, -16)), Formula({c, Signed(-16)})},
        {"processor -2", hash_value(QLProcessorId(system, -2)), Formula({s, Signed(-2)})},
        {"disk", hash_value(QLDiskId(system, "sda")), Formula({s, Text("sda")})},
        {"network: characters taken as signed", hash_value(QLNetworkId(system, "\xC3\xA9th0")),
         Formula({s, Text("\xC3\xA9th0")})},
    };
    for (const auto& row : rows) EXPECT_EQ(row.hash, row.formula) << row.what;

    // Values archived and compared across processes.
    EXPECT_EQ(hash_value(file), 0x6861ED550903D9C3ULL);
    // Fixed results catch what the table cannot, a change made alike in the library and in the
    // formula above. They depend on the exact inputs used to build system, file, module and
    // section, so editing any of those changes these numbers.
    EXPECT_EQ(hash_value(module), 0x5AF23DEA71E07ED5ULL);
    EXPECT_EQ(hash_value(section), 0x89BE37D4782C63D1ULL);
    EXPECT_EQ(hash_value(QLSymbolId(section, 16)), 0x1843B4EE6AA40E21ULL);
}

TEST(IdentifierBase, CopiesCarryObjectIdAndCachedHash) {
    // The two families differ at every level, which meets the helper's demand for unequal
    // arguments for each kind.
    const QLSystemId a("copy-a", 1), b("copy-b", 2);
    const QLProcessId pa(a, 10, 1ul), pb(b, 11, 2ul);
    const QLThreadId ta(pa, 20, 1ul), tb(pb, 21, 2ul);
    const QLFileId fa(a, "/a", 1ul), fb(b, "/b", 2ul);
    const QLModuleId ma(fa, QLArchitectureI386), mb(fb, QLArchitectureX86_64);
    const QLSectionId ca(ma, 1), cb(mb, 2);
    {
        // The trace lasts until the end of its block and names the kind in any failure reported
        // from inside the shared helper, whose own lines are the same for all kinds.
        SCOPED_TRACE("system");
        ExpectCopiesCarryIdAndHash(a, b);
    }
    {
        SCOPED_TRACE("process");
        ExpectCopiesCarryIdAndHash(pa, pb);
    }
    {
        SCOPED_TRACE("thread");
        ExpectCopiesCarryIdAndHash(ta, tb);
    }
    {
        SCOPED_TRACE("context");
        // The temporaries live until the call returns, long enough for the helper's references.
        ExpectCopiesCarryIdAndHash(QLContext(ta, 1, QLContext::USER), QLContext(tb, 2, QLContext::SUPERVISOR));
    }
    {
        SCOPED_TRACE("file");
        ExpectCopiesCarryIdAndHash(fa, fb);
    }
    {
        SCOPED_TRACE("module");
        ExpectCopiesCarryIdAndHash(ma, mb);
    }
    {
        SCOPED_TRACE("section");
        ExpectCopiesCarryIdAndHash(ca, cb);
    }
    {
        SCOPED_TRACE("symbol");
        ExpectCopiesCarryIdAndHash(QLSymbolId(ca, 1), QLSymbolId(cb, 2));
    }
    {
        SCOPED_TRACE("processor");
        ExpectCopiesCarryIdAndHash(QLProcessorId(a, 1), QLProcessorId(b, 2));
    }
    {
        SCOPED_TRACE("disk");
        ExpectCopiesCarryIdAndHash(QLDiskId(a, "sda"), QLDiskId(b, "sdb"));
    }
    {
        SCOPED_TRACE("network");
        ExpectCopiesCarryIdAndHash(QLNetworkId(a, "eth0"), QLNetworkId(b, "eth1"));
    }
}

// Copies of the current system and process ids carry the current flag: read
// over with other values, they still equal the canonical current ids.
TEST(IdentifierBase, CopiesCarryTheCurrentFlag) {
    // Held by reference, so the comparisons below are made against the canonical object itself and
    // not against another copy.
    const QLSystemId& system = QLSystemId::currentSystemId();
    QLSystemId systemCopy(system);
    QLSystemId systemAssigned;
    systemAssigned = system;
    const QLProcessId& process = QLProcessId::currentProcessId();
    QLProcessId processCopy(process);
    QLProcessId processAssigned;
    processAssigned = process;

    // Has the same values the copies are about to receive, but was never copied from the current
    // id.
    const QLSystemId other("not-this-machine", 3);
    for (QLSystemId* copy : {&systemCopy, &systemAssigned}) {
        DecodeInto(other, *copy);
        // Proves that decoding really replaced the value, so the equality on the next line cannot
        // come from matching fields.
        EXPECT_EQ(copy->nativeIdentifier(), "not-this-machine");
        EXPECT_TRUE(*copy == system);
        // The counter-check: the same values without the flag do not equal the current system.
        EXPECT_FALSE(other == system);
    }
    // Built on the foreign system, so it differs from the current process in its parent too,
    // whatever number this process runs under.
    const QLProcessId otherProcess(other, 1, 2ul);
    for (QLProcessId* copy : {&processCopy, &processAssigned}) {
        DecodeInto(otherProcess, *copy);
        EXPECT_EQ(copy->nativeIdentifier(), 1);
        EXPECT_TRUE(*copy == process);
        // As with the systems, equal values alone are not enough; only the copies made from the
        // current id match it.
        EXPECT_FALSE(otherProcess == process);
    }
}
