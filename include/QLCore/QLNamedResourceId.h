// Base of the identifier kinds that name a resource of a machine by its name
// (a block device, a network interface): the machine's system id and the name,
// archived as "SysId" and "Name", valid when the name is not empty and the
// system id is valid, described as the kind's word and the quoted name.
#ifndef QLCORE_QLNAMEDRESOURCEID_H
#define QLCORE_QLNAMEDRESOURCEID_H

#include <ostream>
#include <string>
#include <tuple>

#include "QLCore/QLChildIdentifier.h"
#include "QLCore/QLSystemId.h"

namespace Quellora {

template <class Derived>
class QLNamedResourceId : public QLChildIdentifier<Derived, QLSystemId> {
public:
    const QLSystemId& asSystemId() const { return this->parent(); }
    const std::string& name() const { return name_; }

protected:
    // The invalid system id and an empty name.
    QLNamedResourceId() = default;
    // Interns the system id it is given.
    QLNamedResourceId(const QLSystemId& system, const std::string& name)
        : QLChildIdentifier<Derived, QLSystemId>(system), name_(name) {}

    bool hasValidName() const { return !name_.empty() && asSystemId().isValid(); }

    // word, the name between double quotes, then the system's description;
    // invalidText alone when the id is not valid.
    std::ostream& describeAs(std::ostream& os, const char* word, const char* invalidText) const {
        if (!static_cast<const Derived&>(*this).isValid()) return os << invalidText;
        os << word << " \"" << name_ << '"';
        return this->describeParent(os);
    }

    // Defined inside the library (core/QLNamedResourceIdMembers.h).
    void encodeNameAndSystem(QLArchiver* archiver) const;
    void decodeNameAndSystem(QLUnarchiver* unarchiver);

private:
    friend class QLInternedIdentifier<Derived>;

    auto fields() const { return std::tie(name_); }

    std::string name_;
};

}  // namespace Quellora

#endif
