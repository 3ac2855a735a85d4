/*
 * Builds typed reads of an archive on string reads: booleans, characters, times and bytes are
 * fetched as text through decodeStringForKey and then converted. It also keeps a table from
 * numeric ids to objects already decoded, with which a later reference to the same object can be
 * resolved. The table grows until forgetRecordedObjects clears it.
 */
#include "QLCore/QLUnarchiver.h"

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/unordered_map.hpp>

#include "QLCore/QLData.h"
#include "QLCore/QLException.h"
#include "QLBooleanText.h"
#include "QLCore/Internal/QLTimeText.h"

namespace Quellora {

class QLUnarchiver::State {
public:
    // Grows as objects with objid are read; cleared at the end of a document.
    boost::unordered_map<uint32_t, boost::any> decodedObjects;
};

QLUnarchiver::QLUnarchiver(std::istream& stream)
    : stream_(stream), state_(new State()), objectUniquingEnabled_(false) {}

QLUnarchiver::~QLUnarchiver() = default;

void QLUnarchiver::setObjectUniquingEnabled(bool enabled) { objectUniquingEnabled_ = enabled; }

void QLUnarchiver::decodeBooleanForKey(const std::string& key, bool& value) {
    std::string text;
    decodeStringForKey(key, text);
    value = BooleanFromText(text);
}

void QLUnarchiver::decodeCharacterForKey(const std::string& key, char& value) {
    std::string text;
    decodeStringForKey(key, text);
    // Only the first byte counts: "xy" gives 'x', and an empty element gives the null character.
    value = text.empty() ? '\0' : text[0];
}

void QLUnarchiver::decodeTimeForKey(const std::string& key, boost::posix_time::ptime& value) {
    std::string text;
    decodeStringForKey(key, text);
    QLTimeText::parse(text, value);
}

void QLUnarchiver::decodeBytesForKey(const std::string& key, boost::shared_ptr<QLData>& data) {
    std::string text;
    decodeStringForKey(key, text);
    // Replaced only after the text has been read, so a missing element throws with the caller's
    // pointer unchanged.
    data.reset(new QLData());
    data->setBase64EncodedBytes(text);
}

void QLUnarchiver::getBooleanAttribute(const std::string& name, bool& value) {
    std::string text;
    getStringAttribute(name, text);
    value = BooleanFromText(text);
}

// The reference points into the table: later inserts of other ids leave it valid, clearing the
// table does not.
const boost::any& QLUnarchiver::recordedObject(uint32_t id, const std::string& key) const {
    const auto found = state_->decodedObjects.find(id);
    if (found == state_->decodedObjects.end()) QL_THROW("no mapping for objref for element '" << key << "'");
    return found->second;
}

// Recording an id again replaces the earlier object.
void QLUnarchiver::recordObject(uint32_t id, const boost::any& object) { state_->decodedObjects[id] = object; }

void QLUnarchiver::forgetRecordedObjects() { state_->decodedObjects.clear(); }

const std::string& QLUnarchiver::objectReferenceAttribute() {
    static const std::string name("objref");
    return name;
}

const std::string& QLUnarchiver::objectIdAttribute() {
    static const std::string name("objid");
    return name;
}

void QLUnarchiver::checkObject(const void* object) {
    if (!object) QL_THROW("invalid_argument: null object pointer");
}

}  // namespace Quellora
