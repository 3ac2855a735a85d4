// The canonical instance that stands for an interned identifier or sample
// context inside a uniqued archive, so that equal values are written once per
// document whichever copies the caller holds.
#ifndef QLCORE_QLINTERNEDINSTANCE_H
#define QLCORE_QLINTERNEDINSTANCE_H

namespace Quellora {

class QLUniqueArchivable;

// The interned instance of the object's value (interned now when it was not
// yet) for system, process, thread, file, module, section and symbol ids and
// contexts; null for any other kind.
const QLUniqueArchivable* QLInternedInstance(const QLUniqueArchivable* object);

}  // namespace Quellora

#endif
