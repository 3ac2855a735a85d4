// The outcome of a piece of work as two sets of condition ids, errors and
// warnings (each id a string constant whose value is its own name, such as
// "QLSamplerWarningBufferOverflow"), with set, test, clear, merge, compare,
// print and archive operations. The texts of the ids come from the reporting
// classes' QLErrorMessageProvider implementations.
#ifndef QLCORE_QLERRORMANAGER_H
#define QLCORE_QLERRORMANAGER_H

#include "QLCore/QLCoreExport.h"

#include <cstdint>
#include <ostream>
#include <string>

#include "QLCore/QLBoostConfig.h"
#include <boost/operators.hpp>
#include <boost/unordered_set.hpp>

#include "QLCore/QLArchivable.h"
#include "QLCore/QLUnarchivable.h"

namespace Quellora {

class QLCORE_EXPORT QLErrorManager
    : public QLArchivable,
      public QLUnarchivable,
      boost::addable<QLErrorManager, boost::subtractable<QLErrorManager, boost::equality_comparable<QLErrorManager>>> {
public:
    typedef boost::unordered_set<std::string> IdSet;

    QLErrorManager();
    ~QLErrorManager() override;

    // ErrorIds holding one ErrorId per error, then WarningIds holding one
    // WarningId per warning; empty sets still write their element.
    void encodeWithArchiver(QLArchiver* archiver) const override;
    virtual const IdSet& errorIds() const;
    virtual const IdSet& warningIds() const;
    virtual void clearErrors();
    virtual void clearWarnings();
    virtual void clear();
    virtual uint64_t errorCount() const;
    virtual uint64_t warningCount() const;
    // The id operations report an id lacking "Error" (or "Warning") as an
    // ERROR with the call stack, then carry on with it all the same.
    virtual void setErrorId(const std::string& id);
    virtual void setWarningId(const std::string& id);
    virtual void clearErrorId(const std::string& id);
    virtual void clearWarningId(const std::string& id);
    virtual bool testErrorId(const std::string& id) const;
    virtual bool testWarningId(const std::string& id) const;
    // Adds the ids read to those present.
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;
    // Every error id, then every warning id, one a line.
    virtual void getDescription(std::ostream& os) const;

    // Adds the other's ids (unchecked).
    QLErrorManager& operator+=(const QLErrorManager& other);
    // Clears each of the other's ids (checked).
    QLErrorManager& operator-=(const QLErrorManager& other);

private:
    IdSet errorIds_;
    IdSet warningIds_;
};

// Same error ids and same warning ids, in any order.
QLCORE_EXPORT bool operator==(const QLErrorManager& a, const QLErrorManager& b);
QLCORE_EXPORT std::ostream& operator<<(std::ostream& os, const QLErrorManager& manager);

}  // namespace Quellora

#endif
