// The members of QLChildIdentifier that intern or archive the parent,
// defined inside the library only (interning reaches the parent kind's set):
// a kind's source file includes this header.
#ifndef QLCORE_QLCHILDIDENTIFIERMEMBERS_H
#define QLCORE_QLCHILDIDENTIFIERMEMBERS_H

#include <string>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLChildIdentifier.h"
#include "QLCore/QLUnarchiver.h"
#include "QLInternedIdentifierMembers.h"

namespace Quellora {

// Starts at the parent kind's shared invalid instance, so parent_ is not null even before a parent
// is set.
template <class Derived, class Parent>
QLChildIdentifier<Derived, Parent>::QLChildIdentifier() : parent_(&QLInternedIdentifier<Parent>::invalid()) {}

// Keeps the address of the interned instance, not of the argument, so the caller's parent may be a
// temporary.
template <class Derived, class Parent>
QLChildIdentifier<Derived, Parent>::QLChildIdentifier(const Parent& parent)
    : parent_(&QLInternedIdentifier<Parent>::unique(parent)) {}

template <class Derived, class Parent>
void QLChildIdentifier<Derived, Parent>::setParent(const Parent& parent) {
    parent_ = &QLInternedIdentifier<Parent>::unique(parent);
}

template <class Derived, class Parent>
void QLChildIdentifier<Derived, Parent>::encodeParent(QLArchiver* archiver, const std::string& key) const {
    archiver->encodeObjectForKey(parent_, key);
}

// Decodes into a local and interns the finished value. The instance behind parent_ is shared with
// other children and must not be decoded into.
template <class Derived, class Parent>
void QLChildIdentifier<Derived, Parent>::decodeParent(QLUnarchiver* unarchiver, const std::string& key) {
    Parent parent;
    unarchiver->decodeObjectForKey(key, &parent);
    setParent(parent);
}

// Calls the parent's encoder directly, so the parent gets no element, objid or objref of its own;
// its fields land in the element now open.
template <class Derived, class Parent>
void QLChildIdentifier<Derived, Parent>::encodeParentInline(QLArchiver* archiver) const {
    parent_->encodeWithArchiver(archiver);
}

// Counterpart of encodeParentInline: it must run while the unarchiver is at the child's own
// element.
template <class Derived, class Parent>
void QLChildIdentifier<Derived, Parent>::decodeParentInline(QLUnarchiver* unarchiver) {
    Parent parent;
    parent.decodeWithUnarchiver(unarchiver);
    setParent(parent);
}

}  // namespace Quellora

#endif
