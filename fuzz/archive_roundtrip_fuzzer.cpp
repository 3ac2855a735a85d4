// Fuzz target: values taken from the input are written through the keyed
// XML archiver and read back. The writer may refuse a key or value with a
// QLException; whatever it accepts must read back as the same values, or
// the target aborts.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <fuzzer/FuzzedDataProvider.h>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLData.h"
#include "QLCore/QLException.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPropertyMap.h"
#include "QLCore/QLUnarchivable.h"
#include "QLCore/QLUnarchiver.h"
#include "QLCore/QLUniqueArchivable.h"
#include "FuzzCheck.h"

namespace {

using namespace Quellora;
using boost::posix_time::ptime;

constexpr char kCheckSubject[] = "round trip lost a value";

// An object with identity, written once in full and then referred to.
class Widget : public QLUniqueArchivable, public QLUnarchivable {
public:
    // The keys must match those in decodeWithUnarchiver. The label may hold a NUL, so the checks
    // compare what comes back with ToNul(label) and not with the label itself.
    void encodeWithArchiver(QLArchiver* archiver) const override {
        archiver->encodeStringForKey(label, "Label");
        archiver->encodeIntegerForKey(count, "Count");
    }
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override {
        unarchiver->decodeStringForKey("Label", label);
        unarchiver->decodeIntegerForKey("Count", count);
    }
    std::string label;
    int64_t count = 0;
};

// Names the writer takes, so that most documents get written; the rest of
// the keys are raw bytes from the input.
const char* const Names[] = {"Root",  "Int",   "Value",  "a",     "b:c",  "xml:lang", "_x", "Caf\xc3\xa9",
                             "N.1-2", "objid", "objref", "Label", "Pair", "Key",      "e"};

// Half of the keys are up to 12 raw bytes, which the writer may refuse, ending the whole document;
// the rest come from Names. The range includes both ends, hence the -1: 15 names give indexes 0 to
// 14. A name can come up again in the same group, so the checks count on same-named elements being
// read in the order they were written.
std::string Key(FuzzedDataProvider& in) {
    if (in.ConsumeBool()) return in.ConsumeRandomLengthString(12);
    return Names[in.ConsumeIntegralInRange<size_t>(0, sizeof Names / sizeof Names[0] - 1)];
}

// The text as far as its first NUL: what the archive keeps of a string.
std::string ToNul(const std::string& text) { return std::string(text.c_str()); }

// The result may hold NUL bytes and is shorter than max, even empty, once the input runs out.
// Values archived as strings must therefore go through ToNul before they are compared.
std::string Text(FuzzedDataProvider& in, size_t max) { return in.ConsumeRandomLengthString(max); }

template <class T>
bool CloseEnough(T read, T written) {
    // NaN is unequal even to itself, so it is settled first, and any NaN read back will do.
    // Infinities come next because subtracting two of them gives NaN, which would fail the
    // tolerance test below.
    if (std::isnan(written)) return std::isnan(read);
    if (std::isinf(written)) return read == written;
    // Ten decimals are kept: the text is off by at most half the last one,
    // and reading it rounds once more (twice for a float).
    const T ulp = std::nextafter(std::fabs(written), std::numeric_limits<T>::infinity()) - std::fabs(written);
    // The fixed part rules for small values and the ulp part for large ones. For the double 1.0
    // the step is about 2.2e-16, so 0.51e-10 decides; for the float 16777216 the step is 2, so a
    // difference of about 4 passes.
    return std::fabs(static_cast<double>(read) - static_cast<double>(written)) <=
           0.51e-10 + 2 * static_cast<double>(ulp);
}

ptime Time(FuzzedDataProvider& in) {
    // Values 3 to 5 all reach the default, so about half of the times are ordinary dates and half
    // are special values.
    switch (in.ConsumeIntegralInRange(0, 5)) {
        case 0: return ptime(boost::posix_time::not_a_date_time);
        case 1: return ptime(boost::posix_time::pos_infin);
        case 2: return ptime(boost::posix_time::neg_infin);
        default: {
            const boost::gregorian::date first(1400, 1, 1), last(9999, 12, 31);
            const long days = in.ConsumeIntegralInRange<long>(0, (last - first).days());
            // Stops one nanosecond short of a full day, so the time of day never carries into the
            // next date; on 9999-12-31 that would leave the range chosen above.
            const int64_t nanoseconds = in.ConsumeIntegralInRange<int64_t>(0, 86400LL * 1000000000LL - 1);
            return ptime(first + boost::gregorian::days(days), boost::posix_time::nanoseconds(nanoseconds));
        }
    }
}

void Fill(FuzzedDataProvider& in, QLPropertyMap& map) {
    const int count = in.ConsumeIntegralInRange(0, 4);
    // Keys and values are kept as far as their first NUL.
    for (int i = 0; i < count; ++i) {
        // The key is cut before it goes into the map, because the map itself is later compared
        // with the one read back; an uncut key would look like a lost entry.
        const std::string key = ToNul(Text(in, 8));
        switch (in.ConsumeIntegralInRange(0, 5)) {
            case 0: map.setStringForKey(ToNul(Text(in, 16)), key); break;
            case 1: map.setIntegerForKey(in.ConsumeIntegral<int64_t>(), key); break;
            case 2: map.setBooleanForKey(in.ConsumeBool(), key); break;
            case 3: {
                // Bytes are stored with an explicit size, so unlike the string case they keep
                // their NULs and are not cut.
                const std::string bytes = Text(in, 16);
                map.setBytesForKey(bytes.data(), bytes.size(), key);
                break;
            }
            case 4: map.setTimeForKey(Time(in), key); break;
            // ConsumeFloatingPoint yields finite numbers only, so no NaN gets into a map that is
            // compared with ==.
            default: map.setFloatForKey(in.ConsumeFloatingPoint<double>(), key);
        }
    }
}

// Replays the reading side of one write. Checks run in the order they were recorded, since each
// one moves the reader on for the next. They capture by value because the locals of WriteOne are
// gone by the time they run.
typedef std::function<void(QLUnarchiver&)> Check;

// Writes one value (or opens or closes a group) and records how to read it.
void WriteOne(FuzzedDataProvider& in, QLArchiver& a, std::vector<Check>& checks, std::vector<std::string>& open,
              std::vector<Widget>& widgets) {
    // In each case the encoding call comes before its check is recorded. If the writer throws in
    // between, the checks no longer match the document, but the caller then drops both.
    const std::string key = Key(in);
    // Two of the 17 choices close a group and one opens a group that stays open, which keeps the
    // nesting from only growing deeper.
    switch (in.ConsumeIntegralInRange(0, 16)) {
        case 0: {
            const int64_t v = in.ConsumeIntegral<int64_t>();
            a.encodeIntegerForKey(v, key);
            checks.push_back([=](QLUnarchiver& u) {
                int64_t r = 0;
                u.decodeIntegerForKey(key, r);
                CHECK(r == v, "int64");
            });
            break;
        }
        case 1: {
            // The upper half of this range, from 9223372036854775808 on, does not fit the signed
            // type of the case above.
            const uint64_t v = in.ConsumeIntegral<uint64_t>();
            a.encodeIntegerForKey(v, key);
            checks.push_back([=](QLUnarchiver& u) {
                uint64_t r = 0;
                u.decodeIntegerForKey(key, r);
                CHECK(r == v, "uint64");
            });
            break;
        }
        case 2: {
            const int16_t v = in.ConsumeIntegral<int16_t>();
            const uint8_t w = in.ConsumeIntegral<uint8_t>();
            a.encodeIntegerForKey(v, key);
            // Uses the same key twice in a row, so the reader must hand the elements out in
            // written order: the short first, then the byte.
            a.encodeIntegerForKey(w, key);
            checks.push_back([=](QLUnarchiver& u) {
                int16_t r = 0;
                uint8_t s = 0;
                u.decodeIntegerForKey(key, r);
                u.decodeIntegerForKey(key, s);
                CHECK(r == v && s == w, "short and byte");
            });
            break;
        }
        case 3: {
            // Any bit pattern: infinities, NaNs, denormals, the largest values.
            double v;
            // Taking the value from raw bits reaches NaNs and infinities, which
            // ConsumeFloatingPoint never returns. The memcpy reinterprets the bits without
            // breaking the aliasing rules.
            const uint64_t bits = in.ConsumeIntegral<uint64_t>();
            std::memcpy(&v, &bits, sizeof v);
            a.encodeFloatForKey(v, key);
            checks.push_back([=](QLUnarchiver& u) {
                double r = 0;
                u.decodeFloatForKey(key, r);
                CHECK(CloseEnough(r, v), "double");
            });
            break;
        }
        case 4: {
            float v;
            const uint32_t bits = in.ConsumeIntegral<uint32_t>();
            std::memcpy(&v, &bits, sizeof v);
            a.encodeFloatForKey(v, key);
            checks.push_back([=](QLUnarchiver& u) {
                float r = 0;
                u.decodeFloatForKey(key, r);
                CHECK(CloseEnough(r, v), "float");
            });
            break;
        }
        case 5: {
            const std::string v = Text(in, 64);
            a.encodeStringForKey(v, key);
            checks.push_back([=](QLUnarchiver& u) {
                std::string r;
                u.decodeStringForKey(key, r);
                // A value of "ab", NUL, "c" is expected back as "ab".
                CHECK(r == ToNul(v), "string");
            });
            break;
        }
        case 6: {
            const bool v = in.ConsumeBool();
            const char c = in.ConsumeIntegral<char>();
            a.encodeBooleanForKey(v, key);
            a.encodeCharacterForKey(c, key);
            checks.push_back([=](QLUnarchiver& u) {
                // Starts as the opposite of the expected value, so a decode that stores nothing
                // fails the check.
                bool r = !v;
                char s = 1;
                u.decodeBooleanForKey(key, r);
                u.decodeCharacterForKey(key, s);
                CHECK(r == v && s == c, "boolean and character");
            });
            break;
        }
        case 7: {
            const ptime v = Time(in);
            a.encodeTimeForKey(v, key);
            checks.push_back([=](QLUnarchiver& u) {
                ptime r(boost::posix_time::min_date_time);
                u.decodeTimeForKey(key, r);
                // The second half accepts not_a_date_time on both sides without relying on how ==
                // treats it.
                CHECK(r == v || (r.is_not_a_date_time() && v.is_not_a_date_time()), "time");
            });
            break;
        }
        case 8: {
            const std::string v = Text(in, 64);
            a.encodeBytesForKey(v.data(), v.size(), key);
            checks.push_back([=](QLUnarchiver& u) {
                boost::shared_ptr<QLData> r;
                u.decodeBytesForKey(key, r);
                // Compared uncut, since the size was given to the writer and NULs must survive.
                // The pointer is tested first because it stays null if the reader sets nothing.
                CHECK(r && std::string(reinterpret_cast<const char*>(r->bytes()), r->size()) == v, "bytes");
            });
            break;
        }
        case 9: {
            const std::string v = Text(in, 64);
            const QLData data(v.data(), v.size(), true);
            a.encodeObjectForKey(&data, key);
            checks.push_back([=](QLUnarchiver& u) {
                QLData r;
                u.decodeObjectForKey(key, &r);
                CHECK(std::string(reinterpret_cast<const char*>(r.bytes()), r.size()) == v, "blob");
            });
            break;
        }
        case 10: {
            QLPropertyMap map;
            Fill(in, map);
            a.encodeObjectForKey(&map, key);
            checks.push_back([=](QLUnarchiver& u) {
                QLPropertyMap r;
                u.decodeObjectForKey(key, &r);
                // Compares all entries at once, which works only because Fill puts strings into
                // the map in the form the archive keeps.
                CHECK(r == map, "property map");
            });
            break;
        }
        case 11: {
            // One of a few objects, written in full the first time each is seen
            // (with uniquing on) and referred to afterwards.
            const Widget& w = widgets[in.ConsumeIntegralInRange<size_t>(0, widgets.size() - 1)];
            // Drawn while writing, because the check runs later and has no access to the input.
            // Either way of reading must cope with an element written in full and with one that
            // only refers to an earlier object.
            const bool inPlace = in.ConsumeBool();
            a.encodeObjectForKey(&w, key);
            const std::string label = ToNul(w.label);
            const int64_t count = w.count;
            checks.push_back([=](QLUnarchiver& u) {
                if (inPlace) {
                    Widget r;
                    u.decodeObjectForKey(key, &r);
                    CHECK(r.label == label && r.count == count, "object in place");
                } else {
                    boost::shared_ptr<Widget> r;
                    u.decodeObjectForKey(key, r);
                    CHECK(r && r->label == label && r->count == count, "object");
                }
            });
            break;
        }
        case 12: {
            // A group with attributes.
            a.beginElementWithName(key);
            // Remembers the name so that the group is closed with the same one, innermost first.
            // Root is never put on this stack.
            open.push_back(key);
            std::vector<std::pair<std::string, std::string>> attributes;
            const int count = in.ConsumeIntegralInRange(0, 3);
            for (int i = 0; i < count; ++i) {
                // Attributes belong to the start tag, so they are set before any child is written.
                // A name drawn twice leaves two expectations for one attribute; if their values
                // differ, only a refusal by the writer keeps the check from failing.
                const std::string name = Key(in);
                if (in.ConsumeBool()) {
                    const bool v = in.ConsumeBool();
                    a.setBooleanAttribute(v, name);
                    // Booleans are read back as text here, so the expected value is the word the
                    // writer must have used.
                    attributes.emplace_back(name, v ? "true" : "false");
                } else {
                    const std::string v = Text(in, 32);
                    a.setStringAttribute(v, name);
                    attributes.emplace_back(name, ToNul(v));
                }
            }
            checks.push_back([=](QLUnarchiver& u) {
                // Enters the group without leaving it. The matching exit is recorded when the
                // group is closed, either by a later call or by the final loop of the target, so
                // the checks in between read inside it.
                u.enterElementWithName(key);
                for (const auto& attribute : attributes) {
                    std::string r;
                    CHECK(u.hasAttribute(attribute.first), "attribute present");
                    u.getStringAttribute(attribute.first, r);
                    CHECK(r == attribute.second, "attribute");
                }
            });
            break;
        }
        case 13:
        case 14:
            // With no group open the step writes nothing, but it still counts as one of the
            // caller's rounds. Root cannot be closed from here.
            if (!open.empty()) {
                const std::string name = open.back();
                open.pop_back();
                a.endElementWithName(name);
                checks.push_back([=](QLUnarchiver& u) { u.exitElementWithName(name); });
            }
            break;
        case 15: {
            // An element read only as a whole.
            const std::string v = Text(in, 16);
            a.beginElementWithName(key);
            // The child bears the same name as the element around it, so skipping has to go on to
            // the outer end and not stop at the inner one. The next check would otherwise start in
            // the wrong place.
            a.encodeStringForKey(v, key);
            a.endElementWithName(key);
            checks.push_back([=](QLUnarchiver& u) {
                CHECK(u.hasValueForKey(key), "element to skip");
                u.skipElementWithName(key);
            });
            break;
        }
        default: {
            // A run of objects read as an array.
            const size_t count = in.ConsumeIntegralInRange<size_t>(0, 3);
            std::vector<std::pair<std::string, int64_t>> expected;
            a.beginElementWithName(key);
            for (size_t i = 0; i < count; ++i) {
                // The same widget may be drawn more than once; the array must still hold one item
                // for each time it was written.
                const Widget& w = widgets[in.ConsumeIntegralInRange<size_t>(0, widgets.size() - 1)];
                a.encodeObjectForKey(&w, "Item");
                expected.emplace_back(ToNul(w.label), w.count);
            }
            a.endElementWithName(key);
            checks.push_back([=](QLUnarchiver& u) {
                std::vector<boost::shared_ptr<Widget>> r;
                u.enterElementWithName(key);
                u.decodeObjectsForKey("Item", r);
                u.exitElementWithName(key);
                // Must come before the loop, which indexes expected by the length of what was
                // read.
                CHECK(r.size() == expected.size(), "array length");
                for (size_t i = 0; i < r.size(); ++i)
                    CHECK(r[i] && r[i]->label == expected[i].first && r[i]->count == expected[i].second, "array item");
            });
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The writer may refuse many inputs, and logging each refusal would slow the run and bury the
    // output of a real failure.
    _QLLogError = _QLPrintError = _QLLogWarning = _QLPrintWarning = false;
    return 0;
}

// Works in two passes: the first writes values and collects a check for each, the second reads the
// finished text and runs the checks in the same order. Failed checks abort inside CHECK;
// exceptions mean a refusal, which is allowed while writing and fatal while reading.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    // Filled before anything is written and not changed or resized afterwards, so each widget
    // keeps its address and content while the archiver may refer back to it.
    std::vector<Widget> widgets(3);
    for (Widget& w : widgets) {
        w.label = Text(in, 16);
        w.count = in.ConsumeIntegral<int64_t>();
    }
    const bool uniquing = in.ConsumeBool();
    const bool pretty = in.ConsumeBool();
    std::vector<Check> checks;
    std::ostringstream out;
    try {
        // Scoped to this block, so the archiver is already destroyed when the text is taken from
        // the stream below.
        boost::shared_ptr<QLArchiver> a = QLArchiver::createArchiver(out);
        a->setObjectUniquingEnabled(uniquing);
        a->setPrettyPrint(pretty);
        a->beginElementWithName("Root");
        std::vector<std::string> open;
        // Ends after 64 rounds or when the input is used up. A round that runs dry midway still
        // completes, as the provider then returns the lowest value of a range and empty strings.
        for (int i = 0; i < 64 && in.remaining_bytes() > 0; ++i) WriteOne(in, *a, checks, open, widgets);
        // Closes what the input left open, innermost first, and records an exit for each group so
        // that the reader is back in Root before it leaves it.
        while (!open.empty()) {
            // Copied, since a reference would dangle after pop_back.
            const std::string name = open.back();
            open.pop_back();
            a->endElementWithName(name);
            checks.push_back([name](QLUnarchiver& u) { u.exitElementWithName(name); });
        }
        a->endElementWithName("Root");
        a->finishEncoding();
    } catch (const QLException&) {
        // Refused by the writer: nothing to read back.
        return 0;
    }
    const std::string document = out.str();
    std::istringstream source(document);
    try {
        boost::shared_ptr<QLUnarchiver> u = QLUnarchiver::createUnarchiver(source);
        u->enterElementWithName("Root");
        for (const Check& check : checks) check(*u);
        u->exitElementWithName("Root");
        u->finishDecoding();
    } catch (const QLException& e) {
        // The document is printed in full because it shows what the reader rejected without
        // replaying the input.
        std::fprintf(stderr, "the reader refused what the writer wrote: %s\n%s\n", e.message.c_str(), document.c_str());
        std::abort();
    }
    return 0;
}
