// Portable name of a performance-monitor event, independent of any back end:
// configurations, drivers and native event lists speak about events through
// it. Equality, order and hash depend on the identifier text alone.
#ifndef QLPROFILE_QLPERFMONEVENTID_H
#define QLPROFILE_QLPERFMONEVENTID_H

#include "QLProfile/QLProfileExport.h"

#include <cstddef>
#include <ostream>
#include <string>

#include <boost/functional/hash.hpp>
#include <boost/operators.hpp>
#include <boost/unordered_set.hpp>

#include "QLCore/QLArchivable.h"
#include "QLCore/QLUnarchivable.h"

namespace Quellora {

class QLPROFILE_EXPORT QLPerfMonEventId
    : public QLUnarchivable,
      public QLArchivable,
      boost::equality_comparable<QLPerfMonEventId, boost::less_than_comparable<QLPerfMonEventId>> {
public:
    QLPerfMonEventId();
    QLPerfMonEventId(const std::string& identifier, const std::string& name, const std::string& group);
    QLPerfMonEventId(const QLPerfMonEventId&) = default;
    QLPerfMonEventId& operator=(const QLPerfMonEventId&) = default;
    ~QLPerfMonEventId() override;

    const std::string& identifier() const { return identifier_; }
    const std::string& name() const { return name_; }
    const std::string& group() const { return group_; }

    // Identifier, Name and Group, each required and in that order.
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;
    // Identifier, Name and Group as string elements; the owner wraps them.
    void encodeWithArchiver(QLArchiver* archiver) const override;

    // "group:" when there is a group, then "name [identifier]".
    void getDescription(std::ostream& os) const;

    // The built-in events every back end understands, and the null event.
    static const QLPerfMonEventId EVENT_ID_NULL;
    static const QLPerfMonEventId EVENT_ID_CPU_BRANCH_INSTRUCTIONS;
    static const QLPerfMonEventId EVENT_ID_CPU_BRANCH_MISPREDICTS;
    static const QLPerfMonEventId EVENT_ID_CPU_CYCLES;
    static const QLPerfMonEventId EVENT_ID_CPU_INSTRUCTIONS_COMPLETED;
    static const QLPerfMonEventId EVENT_ID_CPU_LAST_LEVEL_CACHE_MISSES;

private:
    std::string identifier_;
    std::string name_;
    std::string group_;
};

// Identifiers equal byte for byte.
QLPROFILE_EXPORT bool operator==(const QLPerfMonEventId& a, const QLPerfMonEventId& b);
// Identifiers in unsigned byte order; a proper prefix sorts first.
QLPROFILE_EXPORT bool operator<(const QLPerfMonEventId& a, const QLPerfMonEventId& b);
// The string hash of the identifier combined into a zero seed; ids are keyed
// in hashed sets and maps through it.
QLPROFILE_EXPORT std::size_t hash_value(const QLPerfMonEventId& id);
QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& os, const QLPerfMonEventId& id);

// A set of events keyed by identifier: the first of several equal ids stays.
typedef boost::unordered_set<QLPerfMonEventId, boost::hash<QLPerfMonEventId>> QLPerfMonEventIdSet;

}  // namespace Quellora

#endif
