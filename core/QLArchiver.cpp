/*
 * Reduces typed encode calls to a few text and element primitives that a subclass supplies. Values
 * become C strings, and an object becomes an element around whatever its encodeWithArchiver
 * writes. With uniquing enabled, an object that has an id is written in full under objid and later
 * as a bare objref, using the set of ids kept in State.
 */
#include "QLCore/QLArchiver.h"

#include <boost/unordered_set.hpp>

#include "QLCore/QLArchivable.h"
#include "QLCore/QLData.h"
#include "QLCore/QLException.h"
#include "QLCore/QLUniqueArchivable.h"
#include "QLInternedInstance.h"
#include "QLCore/Internal/QLTimeText.h"

namespace Quellora {

namespace {
const std::string AttrObjId("objid");
const std::string AttrObjRef("objref");
}  // namespace

class QLArchiver::State {
public:
    // May be empty; canonicalInstance tests it before the call.
    ObjectUniquer objectUniquer;
    // Only ever grows: an object id is written in full once per archiver.
    boost::unordered_set<uint32_t> encodedObjectIds;
};

QLArchiver::QLArchiver(std::ostream& stream)
    : stream_(stream), state_(new State()), objectUniquingEnabled_(false), prettyPrint_(true) {}

QLArchiver::~QLArchiver() = default;

void QLArchiver::setObjectUniquer(const ObjectUniquer& uniquer) { state_->objectUniquer = uniquer; }

// Takes effect at the next encodeObjectForKey. Recorded ids stay, so turning this off and on again
// still yields references to objects written earlier.
void QLArchiver::setObjectUniquingEnabled(bool enabled) { objectUniquingEnabled_ = enabled; }

void QLArchiver::setPrettyPrint(bool prettyPrint) { prettyPrint_ = prettyPrint; }

void QLArchiver::encodeBooleanForKey(bool value, const std::string& key) {
    encodeCStringForKey(value ? "true" : "false", key);
}

void QLArchiver::encodeCharacterForKey(char value, const std::string& key) {
    const char text[2] = {value, '\0'};
    encodeCStringForKey(text, key);
}

void QLArchiver::encodeTimeForKey(const boost::posix_time::ptime& value, const std::string& key) {
    encodeCStringForKey(QLTimeText::format(value).c_str(), key);
}

void QLArchiver::encodeStringForKey(const std::string& value, const std::string& key) {
    encodeCStringForKey(value.c_str(), key);
}

void QLArchiver::encodeBytesForKey(const void* bytes, uint64_t length, const std::string& key) {
    const QLData data(bytes, length, false);
    std::string text;
    // Base64 keeps NUL bytes out of the text, which travels as a C string and would end at the
    // first one.
    data.getBase64EncodedBytes(text);
    encodeCStringForKey(text.c_str(), key);
}

void QLArchiver::encodeObjectForKey(const QLArchivable* object, const std::string& key) {
    // Checked before the element begins, so a throw here leaves no element open.
    if (!object) QL_THROW("invalid_argument: null object pointer");
    beginElementWithName(key);
    const QLUniqueArchivable* unique =
        objectUniquingEnabled_ ? dynamic_cast<const QLUniqueArchivable*>(object) : nullptr;
    if (!unique) {
        object->encodeWithArchiver(this);
    } else {
        // Both the id and the body come from the canonical instance, so equal objects that share
        // one also share a single full copy.
        const QLUniqueArchivable* canonical = canonicalInstance(unique);
        const uint32_t id = canonical->objectId();
        char idText[32];
        // An id of 26 is written as "0x1a"; the cast matches the long long that the format
        // expects.
        std::snprintf(idText, sizeof idText, "0x%llx", static_cast<unsigned long long>(id));
        if (state_->encodedObjectIds.count(id)) {
            setCStringAttribute(idText, AttrObjRef);
        } else {
            // The id must precede the body: attributes belong to the start tag, which the first
            // nested element or text closes.
            setCStringAttribute(idText, AttrObjId);
            canonical->encodeWithArchiver(this);
            // Recorded only after the body: an object reached again from
            // inside its own body is written in full once more.
            state_->encodedObjectIds.insert(id);
        }
    }
    endElementWithName(key);
}

// The instance whose id stands for the object in this document. Interned
// identifier kinds answer with their interned instance; other kinds go
// through the installed uniquer, or stand for themselves.
const QLUniqueArchivable* QLArchiver::canonicalInstance(const QLUniqueArchivable* object) {
    if (const QLUniqueArchivable* interned = QLInternedInstance(object)) return interned;
    if (state_->objectUniquer) {
        // A null answer means the uniquer has no substitute, and the object then stands for
        // itself.
        const QLUniqueArchivable* canonical = state_->objectUniquer(this, object);
        if (canonical) return canonical;
    }
    return object;
}

void QLArchiver::setBooleanAttribute(bool value, const std::string& name) {
    setCStringAttribute(value ? "true" : "false", name);
}

void QLArchiver::setStringAttribute(const std::string& value, const std::string& name) {
    setCStringAttribute(value.c_str(), name);
}

}  // namespace Quellora
