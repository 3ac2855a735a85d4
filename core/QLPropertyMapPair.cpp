/*
 * Holds one key, its text value and a type number for a property map, and archives the key and
 * value. The type takes part in comparison but is not written, so a pair of type 2 read back into
 * a default pair has type 0 and compares unequal to the first.
 */
#include "QLCore/QLPropertyMapPair.h"

#include "QLCore/QLArchiver.h"
#include "QLCore/QLUnarchiver.h"

namespace Quellora {

namespace {
const std::string KeyKey("Key");
const std::string KeyVal("Val");
const std::string KeyType("Type");
}  // namespace

QLPropertyMapPair::QLPropertyMapPair() : type_(0) {}

QLPropertyMapPair::QLPropertyMapPair(const std::string& key, const std::string& value, QLPropertyType type)
    : key_(key), value_(value), type_(type) {}

QLPropertyMapPair::~QLPropertyMapPair() = default;

void QLPropertyMapPair::encodeWithArchiver(QLArchiver* archiver) const {
    archiver->encodeStringForKey(key_, KeyKey);
    archiver->encodeStringForKey(value_, KeyVal);
}

void QLPropertyMapPair::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    unarchiver->decodeStringForKey(KeyKey, key_);
    unarchiver->decodeStringForKey(KeyVal, value_);
    // A type element in the input is read and thrown away; type_ keeps the value it had before
    // decoding.
    if (unarchiver->hasValueForKey(KeyType)) {
        std::string ignored;
        unarchiver->decodeStringForKey(KeyType, ignored);
    }
}

void QLPropertyMapPair::getDescription(std::ostream& os) const {
    os << "key=\"" << key_ << "\" \tvalue=\"" << value_ << "\"";
}

bool QLPropertyMapPair::operator==(const QLPropertyMapPair& other) const {
    return key_ == other.key_ && value_ == other.value_ && type_ == other.type_;
}

std::ostream& operator<<(std::ostream& os, const QLPropertyMapPair& pair) {
    pair.getDescription(os);
    return os;
}

}  // namespace Quellora
