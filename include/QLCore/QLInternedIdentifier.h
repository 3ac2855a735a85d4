// Base of the interned identifier kinds and of the sample context: a small
// archivable value whose equal values share one canonical instance per kind,
// whose hash is computed once and cached, and that compares and hashes by its
// fields. The kind (Derived) keeps its own fields, keys and description and
// names its fields to this base (which it befriends):
//   fields()       its own value fields in declaration order, as a tuple; the
//                  hash combines them in that order, after the parent's;
//   orderFields()  optional: the fields that == tests and < compares, in the
//                  order < takes them (by default fields() and then the
//                  parent); < decides by the first that differs;
//   bothCurrent()  optional: true when two ids both carry the kind's current
//                  flag, which makes them equal whatever their values.
// A kind below a parent kind derives through QLChildIdentifier. Copies carry
// every field, the object id and the cached hash included.
#ifndef QLCORE_QLINTERNEDIDENTIFIER_H
#define QLCORE_QLINTERNEDIDENTIFIER_H

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <tuple>
#include <utility>

#include "QLCore/QLBoostConfig.h"
#include <boost/operators.hpp>

#include "QLCore/QLIdentifierHash.h"
#include "QLCore/QLRelaxedAtomic.h"
#include "QLCore/QLUnarchivable.h"
#include "QLCore/QLUniqueArchivable.h"

namespace Quellora {

template <class Derived>
class QLInternedIdentifier : public QLUniqueArchivable,
                             public QLUnarchivable,
                             boost::equality_comparable<Derived>,
                             boost::less_than_comparable<Derived> {
protected:
    QLInternedIdentifier() : hash_(0) {}

    // Interning. Each kind has one set for the whole process, so these are
    // defined inside the library only (core/QLInternedIdentifierMembers.h)
    // and reached from outside through each kind's named operations.
    //
    // The canonical instance equal to value; a copy of value is inserted when
    // there is none. A value built for it interns its parent first, so
    // interning takes a parent kind's lock, if at all, before its child's.
    static const Derived& unique(const Derived& value);
    // The canonical instance of the default (invalid) value, interned on the
    // first call.
    static const Derived& invalid();
    // Makes room in the set for `more` values about to be interned.
    static void reserveUnique(std::size_t more);
    // The canonical instance that make() answers on its first call that does
    // not throw (a call that throws leaves it to the next one); every call
    // sets its current flag.
    template <class Make>
    static const Derived& current(Make make);

    // What a kind without a parent or a current flag answers.
    void combineParentHash(uint64_t&) const {}
    auto orderFields() const { return self().fields(); }
    static bool bothCurrent(const Derived&, const Derived&) { return false; }

private:
    template <class D, class P>
    friend class QLChildIdentifier;
    template <class D>
    friend bool operator==(const QLInternedIdentifier<D>& a, const QLInternedIdentifier<D>& b);
    template <class D>
    friend bool operator<(const QLInternedIdentifier<D>& a, const QLInternedIdentifier<D>& b);
    template <class D>
    friend std::size_t hash_value(const QLInternedIdentifier<D>& id);

    const Derived& self() const { return static_cast<const Derived&>(*this); }
    static auto fieldsOf(const Derived& id) { return id.fields(); }

    static bool equal(const Derived& a, const Derived& b) {
        if (&a == &b) return true;
        if (Derived::bothCurrent(a, b)) return true;
        const auto fieldsA = a.orderFields(), fieldsB = b.orderFields();
        return equalFields(fieldsA, fieldsB, std::make_index_sequence<std::tuple_size<decltype(fieldsA)>::value>());
    }

    static bool less(const Derived& a, const Derived& b) {
        if (&a == &b) return false;
        return lessFields(a.orderFields(), b.orderFields());
    }

    // Written without a lock: concurrent first computations store one value.
    // A hash of 0 is computed again on every call.
    static std::size_t hash(const Derived& id) {
        uint64_t h = id.hash_.load();
        if (h) return h;
        id.combineParentHash(h);
        std::apply([&h](const auto&... field) { (QLHashCombine(h, QLFieldHash(field)), ...); }, id.fields());
        id.hash_.store(h);
        return h;
    }

    // In order, each with its ==, up to the first that differs.
    template <class Fields, std::size_t... I>
    static bool equalFields(const Fields& a, const Fields& b, std::index_sequence<I...>) {
        return ((std::get<I>(a) == std::get<I>(b)) && ...);
    }

    // The first field that differs decides; the last is compared with < alone.
    template <std::size_t I = 0, class Fields>
    static bool lessFields(const Fields& a, const Fields& b) {
        if constexpr (I + 1 == std::tuple_size<Fields>::value) {
            return std::get<I>(a) < std::get<I>(b);
        } else {
            const int c = compareField(std::get<I>(a), std::get<I>(b));
            return c != 0 ? c < 0 : lessFields<I + 1>(a, b);
        }
    }

    static int compareField(const std::string& a, const std::string& b) { return a.compare(b); }
    template <class T>
    static int compareField(const T& a, const T& b) {
        return a == b ? 0 : (a < b ? -1 : 1);
    }

    mutable QLRelaxedAtomic<uint64_t> hash_;
};

// Equality: the same object; both carrying the current flag (system and
// process ids); otherwise every field equal, the parent by value.
template <class D>
bool operator==(const QLInternedIdentifier<D>& a, const QLInternedIdentifier<D>& b) {
    return QLInternedIdentifier<D>::equal(static_cast<const D&>(a), static_cast<const D&>(b));
}

template <class D>
bool operator<(const QLInternedIdentifier<D>& a, const QLInternedIdentifier<D>& b) {
    return QLInternedIdentifier<D>::less(static_cast<const D&>(a), static_cast<const D&>(b));
}

// The cached hash, computed on first use. Makes every kind a key of Boost's
// hashed containers.
template <class D>
std::size_t hash_value(const QLInternedIdentifier<D>& id) {
    return QLInternedIdentifier<D>::hash(static_cast<const D&>(id));
}

// Writes the description, for the kinds that have one.
template <class D>
auto operator<<(std::ostream& os, const QLInternedIdentifier<D>& id)
    -> decltype(static_cast<const D&>(id).getDescription(os)) {
    return static_cast<const D&>(id).getDescription(os);
}

}  // namespace Quellora

#endif
