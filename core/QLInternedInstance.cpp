/*
 * Finds the canonical instance for an object known only by its base class. Each identifier kind is
 * tried in turn by a runtime type test, and the first match passes the value to that kind's own
 * interning function.
 */
#include "QLInternedInstance.h"

#include "QLCore/QLContext.h"
#include "QLCore/QLFileId.h"
#include "QLCore/QLModuleId.h"
#include "QLCore/QLProcessId.h"
#include "QLCore/QLSectionId.h"
#include "QLCore/QLSymbolId.h"
#include "QLCore/QLSystemId.h"
#include "QLCore/QLThreadId.h"

namespace Quellora {

namespace {
// On a mismatch canonical is left untouched. A null object also fails the cast, so it matches no
// kind.
template <class T, const T& (*Unique)(const T&)>
bool interned(const QLUniqueArchivable* object, const QLUniqueArchivable*& canonical) {
    const T* value = dynamic_cast<const T*>(object);
    if (!value) return false;
    canonical = &Unique(*value);
    return true;
}
}  // namespace

const QLUniqueArchivable* QLInternedInstance(const QLUniqueArchivable* object) {
    // Stays null unless a kind matches; the || chain serves only to stop at the first success.
    const QLUniqueArchivable* canonical = nullptr;
    // The first matching kind decides.
    interned<QLSystemId, &QLSystemId::uniqueSystemId>(object, canonical) ||
        interned<QLProcessId, &QLProcessId::uniqueProcessId>(object, canonical) ||
        interned<QLThreadId, &QLThreadId::uniqueThreadId>(object, canonical) ||
        interned<QLFileId, &QLFileId::uniqueFileId>(object, canonical) ||
        interned<QLModuleId, &QLModuleId::uniqueModuleId>(object, canonical) ||
        interned<QLSectionId, &QLSectionId::uniqueSectionId>(object, canonical) ||
        interned<QLSymbolId, &QLSymbolId::uniqueSymbolId>(object, canonical) ||
        interned<QLContext, &QLContext::uniqueContext>(object, canonical);
    return canonical;
}

}  // namespace Quellora
