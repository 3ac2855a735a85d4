// Open-ended attribute bag: a hash map from key to value text, with typed
// setters and getters over the archive's text forms. A setter never replaces
// a value: to change one, erase its key first.
#ifndef QLCORE_QLPROPERTYMAP_H
#define QLCORE_QLPROPERTYMAP_H

#include "QLCore/QLCoreExport.h"

#include <cstdio>
#include <limits>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "QLCore/QLBoostConfig.h"
#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/functional/hash.hpp>
#include <boost/operators.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/unordered_map.hpp>

#include "QLCore/QLArchivable.h"
#include "QLCore/QLPropertyMapPair.h"
#include "QLCore/QLUnarchivable.h"

namespace Quellora {

class QLData;

class QLCORE_EXPORT QLPropertyMap : public QLArchivable,
                                    public QLUnarchivable,
                                    boost::equality_comparable<QLPropertyMap, boost::addable<QLPropertyMap>> {
public:
    typedef boost::unordered_map<std::string, QLPropertyMapPair, boost::hash<std::string>> Entries;

    QLPropertyMap();
    ~QLPropertyMap() override;

    // One Pair element per entry, under the element the caller opened.
    void encodeWithArchiver(QLArchiver* archiver) const override;
    // Merges the document's Pair elements in: keys already present, in the
    // map or earlier in the document, keep their first value.
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;
    // One pair description a line.
    virtual void getDescription(std::ostream& os) const;

    // Setters: value first, key last; nothing changes when the key is present.
    void setStringForKey(const std::string& value, const std::string& key);
    void setBooleanForKey(bool value, const std::string& key);
    void setBytesForKey(const void* bytes, const unsigned long& size, const std::string& key);
    void setTimeForKey(const boost::posix_time::ptime& time, const std::string& key);

    // "%lld" for signed types, "0x%llx" for unsigned ones.
    template <class T>
    void setIntegerForKey(const T& value, const std::string& key) {
        static_assert(std::is_integral<T>::value, "setIntegerForKey needs an integer type");
        char text[256];
        if (std::is_signed<T>::value)
            std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
        else
            std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
        setStringForKey(text, key);
    }

    template <class T>
    void setFloatForKey(const T& value, const std::string& key) {
        static_assert(std::is_floating_point<T>::value, "setFloatForKey needs a floating type");
        // Room for the longest "%.10f" text of a double (309 integer digits).
        char text[std::numeric_limits<double>::max_exponent10 + 16];
        std::snprintf(text, sizeof text, "%.10f", static_cast<double>(value));
        setStringForKey(text, key);
    }

    bool hasValueForKey(const std::string& key) const;
    // The stored text, or one process-wide empty string for an absent key.
    const std::string& stringForKey(const std::string& key) const;
    // True for "true" in any case and for "1"; false otherwise and when absent.
    void booleanForKey(const std::string& key, bool& value) const;
    // A new blob decoded from the stored text; empty when absent.
    void bytesForKey(const std::string& key, boost::shared_ptr<QLData>& data) const;
    // Leaves time unchanged when the text does not parse.
    void timeForKey(const std::string& key, boost::posix_time::ptime& time) const;

    bool isEmpty() const;
    void getKeys(std::vector<std::string>& keys) const;
    bool eraseKey(const std::string& key);
    void clear();

    // Adds the other's entries whose keys are not yet present.
    QLPropertyMap& operator+=(const QLPropertyMap& other);
    // Same entries (key, value and type), in any order.
    bool operator==(const QLPropertyMap& other) const;

private:
    void insert(const QLPropertyMapPair& pair);

    Entries entries_;
};

QLCORE_EXPORT std::ostream& operator<<(std::ostream& os, const QLPropertyMap& map);

}  // namespace Quellora

#endif
