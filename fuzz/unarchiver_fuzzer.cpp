// Fuzz target: the keyed XML unarchiver reads a document of any shape through
// typed decodes of every kind the archive holds: integers, doubles, strings,
// booleans, characters, times, bytes, objects with identity, arrays of them,
// property maps and blobs. A QLException is the only failure allowed.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "QLCore/QLData.h"
#include "QLCore/QLException.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPropertyMap.h"
#include "QLCore/QLUnarchivable.h"
#include "QLCore/QLUnarchiver.h"

namespace {

using namespace Quellora;

// An object with identity, as the archive's identifiers are.
class Item : public QLUnarchivable {
public:
    // Fills the Items that walk() decodes under Object, Parent and Array.
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override {
        unarchiver->decodeStringForKey("Label", label);
        unarchiver->decodeIntegerForKey("Count", count);
    }
    std::string label;
    int64_t count = 0;
};

// Reads what the map holds through every typed getter.
void readMap(const QLPropertyMap& map) {
    std::vector<std::string> keys;
    map.getKeys(keys);
    // Each key exists, but its value need not be of the type asked for. The results are dropped:
    // what counts is that every getter copes with every value.
    for (const std::string& key : keys) {
        bool flag = false;
        map.booleanForKey(key, flag);
        boost::shared_ptr<QLData> bytes;
        map.bytesForKey(key, bytes);
        boost::posix_time::ptime time;
        map.timeForKey(key, time);
        (void)map.stringForKey(key).size();
    }
}

// Decodes the elements at this level by their names, entering groups.
void walk(QLUnarchiver& u, int depth) {
    // Each pass handles one element, then asks for all names again from Int on. Nothing else
    // bounds the loop, so a decode has to move past its element or throw; otherwise the same name
    // would match forever.
    for (;;) {
        if (u.hasValueForKey("Int")) {
            int64_t v;
            u.decodeIntegerForKey("Int", v);
        } else if (u.hasValueForKey("UInt")) {
            uint64_t v;
            u.decodeIntegerForKey("UInt", v);
        } else if (u.hasValueForKey("Short")) {
            int16_t v;
            u.decodeIntegerForKey("Short", v);
        } else if (u.hasValueForKey("Byte")) {
            // The integer branches differ in range, so one text can suit one and not another: 300
            // fits int16_t but not uint8_t.
            uint8_t v;
            u.decodeIntegerForKey("Byte", v);
        } else if (u.hasValueForKey("Double")) {
            double v;
            u.decodeFloatForKey("Double", v);
        } else if (u.hasValueForKey("Float")) {
            float v;
            u.decodeFloatForKey("Float", v);
        } else if (u.hasValueForKey("String")) {
            std::string v;
            u.decodeStringForKey("String", v);
        } else if (u.hasValueForKey("Bool")) {
            bool v;
            u.decodeBooleanForKey("Bool", v);
        } else if (u.hasValueForKey("Char")) {
            char v;
            u.decodeCharacterForKey("Char", v);
        } else if (u.hasValueForKey("Time")) {
            boost::posix_time::ptime v;
            u.decodeTimeForKey("Time", v);
        } else if (u.hasValueForKey("Bytes")) {
            boost::shared_ptr<QLData> v;
            u.decodeBytesForKey("Bytes", v);
        } else if (u.hasValueForKey("Data")) {
            QLData v;
            u.decodeObjectForKey("Data", &v);
        } else if (u.hasValueForKey("Map")) {
            QLPropertyMap v;
            u.decodeObjectForKey("Map", &v);
            // Reached only when the map was decoded without an exception.
            readMap(v);
        } else if (u.hasValueForKey("Object")) {
            // The pointer starts out null, so the unarchiver has to supply the Item. Under Parent
            // the caller owns the Item instead, and it is gone at the end of the pass.
            boost::shared_ptr<Item> v;
            u.decodeObjectForKey("Object", v);
        } else if (u.hasValueForKey("Parent")) {
            Item v;
            u.decodeObjectForKey("Parent", &v);
        } else if (u.hasValueForKey("Array")) {
            // Enter and exit must name the same element. If a decode between them throws, the exit
            // is skipped, which is harmless because the whole document is then given up.
            u.enterElementWithName("Array");
            std::vector<boost::shared_ptr<Item>> items;
            u.decodeObjectsForKey("Item", items);
            u.exitElementWithName("Array");
        } else if (u.hasValueForKey("Skip")) {
            u.skipElementWithName("Skip");
        } else if (depth < 16 && u.hasValueForKey("Group")) {
            u.enterElementWithName("Group");
            std::string text;
            bool flag;
            int64_t number;
            // The attributes are read straight after entering, before walk() goes on to the
            // children. Only "a" is tested for first; "b" and "n" are asked for even when absent,
            // so both ways of reading are tried.
            if (u.hasAttribute("a")) u.getStringAttribute("a", text);
            u.getBooleanAttribute("b", flag);
            u.getIntegerAttribute("n", number);
            // The depth limit bounds the recursion on hostile nesting: Root's level is depth 0,
            // groups are entered from depths 0 to 15, and a seventeenth nested Group matches no
            // branch and ends its level.
            walk(u, depth + 1);
            u.exitElementWithName("Group");
        } else {
            // Ends the level at its end or at the first element no branch takes; the caller then
            // leaves the enclosing element.
            return;
        }
    }
}

}  // namespace

// libFuzzer calls this once, before the first input, so the flags stay off for the whole run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Decoding errors are expected by the thousand: keep them off the output.
    _QLLogError = _QLPrintError = _QLLogWarning = _QLPrintWarning = false;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The explicit size keeps NUL bytes in the document. The stream is declared outside the try
    // block and so outlives the unarchiver created on it.
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    try {
        boost::shared_ptr<QLUnarchiver> u = QLUnarchiver::createUnarchiver(in);
        // Set before the first decode, so that it holds for the whole document.
        u->setObjectUniquingEnabled(true);
        u->enterElementWithName("Root");
        // A QLException from any depth unwinds to the handler below and ends this input normally;
        // any other exception leaves the function, and libFuzzer reports a crash.
        walk(*u, 0);
        u->exitElementWithName("Root");
        u->finishDecoding();
    } catch (const QLException&) {
    }
    return 0;
}
