// Base of the interned identifier kinds that hang below a parent kind (a
// process below its system, a section below its module...): holds the
// parent as a pointer to its canonical instance, interns the parent it is
// given, writes and reads it as the first key, hashes it before the own
// fields, compares it after them and describes it last.
#ifndef QLCORE_QLCHILDIDENTIFIER_H
#define QLCORE_QLCHILDIDENTIFIER_H

#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>

#include "QLCore/QLIdentifierHash.h"
#include "QLCore/QLInternedIdentifier.h"

namespace Quellora {

class QLArchiver;
class QLUnarchiver;

template <class Derived, class Parent>
class QLChildIdentifier : public QLInternedIdentifier<Derived> {
protected:
    // The constructors and the operations that intern or archive the parent
    // are defined inside the library (core/QLChildIdentifierMembers.h).
    //
    // The canonical invalid parent.
    QLChildIdentifier();
    // Interns parent and keeps its canonical instance, so that a temporary
    // may be passed.
    explicit QLChildIdentifier(const Parent& parent);

    const Parent& parent() const { return *parent_; }
    // Interns parent and keeps its canonical instance.
    void setParent(const Parent& parent);

    // The parent as an object element named key; it is read back into a
    // default parent, then interned.
    void encodeParent(QLArchiver* archiver, const std::string& key) const;
    void decodeParent(QLUnarchiver* unarchiver, const std::string& key);
    // The parent's own keys, written into this id's element without one of
    // their own.
    void encodeParentInline(QLArchiver* archiver) const;
    void decodeParentInline(QLUnarchiver* unarchiver);

    // "; " and the parent's description, after the kind's own words.
    std::ostream& describeParent(std::ostream& os) const {
        os << "; ";
        return parent_->getDescription(os);
    }

    void combineParentHash(uint64_t& h) const { QLHashCombine(h, hash_value(*parent_)); }
    auto orderFields() const {
        return std::tuple_cat(QLInternedIdentifier<Derived>::fieldsOf(static_cast<const Derived&>(*this)),
                              std::tie(*parent_));
    }

private:
    friend class QLInternedIdentifier<Derived>;

    const Parent* parent_;
};

}  // namespace Quellora

#endif
