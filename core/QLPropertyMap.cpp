/*
 * Keeps properties as text under unique keys. Booleans, bytes and times are turned into text by
 * their setters and parsed again by their getters, both going through the same stored pairs. The
 * first value under a key stays: setters, merging and decoding all leave an existing entry alone,
 * so replacing a value takes eraseKey first. Archiving writes one pair element per entry, and
 * reading adds the pairs to what the map already holds.
 */
#include "QLCore/QLPropertyMap.h"

#include <sstream>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLData.h"
#include "QLCore/QLUnarchiver.h"
#include "QLBooleanText.h"
#include "QLCore/Internal/QLTimeText.h"

namespace Quellora {

namespace {
const std::string KeyPair("Pair");
}  // namespace

QLPropertyMap::QLPropertyMap() = default;

QLPropertyMap::~QLPropertyMap() = default;

// Inserting does not overwrite: with "a" stored as "1", inserting a pair "a", "2" leaves "1".
void QLPropertyMap::insert(const QLPropertyMapPair& pair) { entries_.emplace(pair.key(), pair); }

void QLPropertyMap::setStringForKey(const std::string& value, const std::string& key) {
    if (entries_.count(key)) return;
    insert(QLPropertyMapPair(key, value, 0));
}

void QLPropertyMap::setBooleanForKey(bool value, const std::string& key) {
    setStringForKey(value ? "true" : "false", key);
}

void QLPropertyMap::setBytesForKey(const void* bytes, const unsigned long& size, const std::string& key) {
    // Leaving early spares the Base64 encoding of bytes that insert would drop anyway.
    if (entries_.count(key)) return;
    const QLData data(bytes, size, false);
    std::string text;
    data.getBase64EncodedBytes(text);
    insert(QLPropertyMapPair(key, text, 0));
}

void QLPropertyMap::setTimeForKey(const boost::posix_time::ptime& time, const std::string& key) {
    setStringForKey(QLTimeText::format(time), key);
}

bool QLPropertyMap::hasValueForKey(const std::string& key) const { return entries_.count(key) != 0; }

// An absent key and a stored empty string look the same here; hasValueForKey tells them apart. The
// reference may point into an entry, so it must not be used after eraseKey or clear removes that
// entry.
const std::string& QLPropertyMap::stringForKey(const std::string& key) const {
    static const std::string empty;
    const auto found = entries_.find(key);
    return found == entries_.end() ? empty : found->second.value();
}

void QLPropertyMap::booleanForKey(const std::string& key, bool& value) const {
    const std::string& text = stringForKey(key);
    value = BooleanFromText(text);
}

// The caller's pointer gets a new QLData even when the key is absent; the empty string is then
// what gets decoded.
void QLPropertyMap::bytesForKey(const std::string& key, boost::shared_ptr<QLData>& data) const {
    data.reset(new QLData());
    data->setBase64EncodedBytes(stringForKey(key));
}

void QLPropertyMap::timeForKey(const std::string& key, boost::posix_time::ptime& time) const {
    QLTimeText::parse(stringForKey(key), time);
}

bool QLPropertyMap::isEmpty() const { return entries_.empty(); }

void QLPropertyMap::getKeys(std::vector<std::string>& keys) const {
    keys.clear();
    for (const auto& entry : entries_) keys.push_back(entry.first);
}

bool QLPropertyMap::eraseKey(const std::string& key) { return entries_.erase(key) != 0; }

void QLPropertyMap::clear() { entries_.clear(); }

QLPropertyMap& QLPropertyMap::operator+=(const QLPropertyMap& other) {
    if (&other == this) return *this;
    for (const auto& entry : other.entries_) entries_.emplace(entry.first, entry.second);
    return *this;
}

// With equal sizes and unique keys, finding each entry of one map in the other is enough; no
// second pass is needed. Pairs also compare their type.
bool QLPropertyMap::operator==(const QLPropertyMap& other) const {
    if (entries_.size() != other.entries_.size()) return false;
    for (const auto& entry : entries_) {
        const auto found = other.entries_.find(entry.first);
        if (found == other.entries_.end() || !(found->second == entry.second)) return false;
    }
    return true;
}

void QLPropertyMap::encodeWithArchiver(QLArchiver* archiver) const {
    for (const auto& entry : entries_) archiver->encodeObjectForKey(&entry.second, KeyPair);
}

void QLPropertyMap::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    // Nothing is inserted unless every pair reads.
    std::vector<QLPropertyMapPair> pairs;
    QLPropertyMapPair pair;
    // The element name repeats for each pair, so the loop relies on each decode moving the
    // unarchiver past the pair it read.
    while (unarchiver->hasValueForKey(KeyPair)) {
        unarchiver->decodeObjectForKey(KeyPair, &pair);
        pairs.push_back(pair);
    }
    for (const QLPropertyMapPair& read : pairs) insert(read);
}

void QLPropertyMap::getDescription(std::ostream& os) const {
    for (const auto& entry : entries_) {
        entry.second.getDescription(os);
        os << std::endl;
    }
}

std::ostream& operator<<(std::ostream& os, const QLPropertyMap& map) {
    map.getDescription(os);
    return os;
}

}  // namespace Quellora
