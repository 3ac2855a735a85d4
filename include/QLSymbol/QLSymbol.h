// One named range of a section: a function, a data object or a range found by
// decoding code in a stripped image. Identity, name, type, visibility and
// architecture are held from the start; bytes, source lines, relocation
// entries and properties are fetched from the symbol's owner the first time
// they are needed, once, even when several threads ask at the same moment.
// Also the process-wide registry of symbols and the demangling of names.
#ifndef QLSYMBOL_QLSYMBOL_H
#define QLSYMBOL_QLSYMBOL_H

#include "QLSymbol/QLSymbolExport.h"

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "QLCore/QLBoostConfig.h"
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "QLCore/QLArchitecture.h"
#include "QLCore/QLData.h"
#include "QLCore/QLModuleId.h"
#include "QLCore/QLPropertyMap.h"
#include "QLCore/QLRange.h"
#include "QLSymbol/QLSourceLocationMap.h"
#include "QLCore/QLSymbolId.h"
#include "QLCore/QLSystemId.h"
#include "QLCore/QLUnarchivable.h"
#include "QLCore/QLUniqueArchivable.h"
#include "QLSymbol/QLReloc.h"
#include "QLSymbol/QLSymbolOwner.h"

namespace Quellora {

class QLSYMBOL_EXPORT QLSymbol : public QLUniqueArchivable, public QLUnarchivable, private boost::noncopyable {
public:
    enum QLSymbolType {
        QLSymbolTypeUnknown = -1,
        QLSymbolTypeOther = 0,
        QLSymbolTypeText = 1,
        QLSymbolTypeData = 2,
    };
    enum QLSymbolVisibility {
        QLSymbolVisibilityUnknown = -1,
        QLSymbolVisibilityGlobal = 0,
        QLSymbolVisibilityLocal = 1,
        // A range found by decoding code, without a symbol-table entry.
        QLSymbolVisibilityScavenged = 2,
    };

    // Property keys: "has_thumb" (an ARM symbol of Thumb code) and
    // "declared_not_inlined".
    static const std::string PROPERTY_CONTAINS_THUMB_INSTRUCTIONS;
    static const std::string PROPERTY_DECLARED_BUT_NOT_INLINED;

    // The invalid id, an empty name, type and visibility -1, architecture 0;
    // the form that decodeWithUnarchiver fills.
    QLSymbol();
    // Stores the interned instance of the id; nothing loaded, no owner. The
    // name is taken by value so that a reader can move its text in.
    QLSymbol(const QLSymbolId& id, std::string mangledName, QLSymbolType type, QLSymbolVisibility visibility,
             QLArchitecture architecture);
    // Marks an id that is already the interned instance (what
    // QLSymbolId::uniqueSymbolId answered): the constructor below keeps it
    // as it is rather than looking it up again.
    struct InternedId {};
    QLSymbol(InternedId, const QLSymbolId& internedId, std::string mangledName, QLSymbolType type,
             QLSymbolVisibility visibility, QLArchitecture architecture);
    ~QLSymbol() override;

    void encodeWithArchiver(QLArchiver* archiver) const override;
    virtual void setSymbolId(const QLSymbolId& id);
    virtual const QLSymbolId& symbolId() const;
    virtual const std::string& mangledName() const;
    // Empty for an empty mangled name; otherwise demangleSymbolName's text.
    virtual std::string demangledName() const;
    virtual QLSymbolType type() const;
    virtual QLSymbolVisibility visibility() const;
    // The section's start address plus sectionOffsetRange(); (0, 0) when the
    // section is not registered.
    virtual QLRange<unsigned long> addressRange() const;
    // The extent of the section's cached entry at the symbol's offset
    // (no scavenging); (0, 0) when the section is not registered.
    virtual QLRange<int> sectionOffsetRange() const;
    // Replaces the bytes; an empty pointer lets data() ask the owner again.
    virtual void setData(const boost::shared_ptr<QLData>& data);
    // The bytes; the shared empty blob when there are none. Never empty.
    virtual boost::shared_ptr<QLData> data() const;
    virtual QLArchitecture architecture() const;
    virtual const QLSourceLocationMap<int>& sourceLocationMap() const;
    // Loads as sourceLocationMap() does. Changes through the reference are
    // not synchronised: owners and readers fill the map before sharing it.
    virtual QLSourceLocationMap<int>& mutableSourceLocationMap();
    // Before the map is loaded, the owner's answer without building it;
    // afterwards, whether the map has a line table.
    virtual bool haveSourceLocationInfo() const;
    virtual const std::vector<QLReloc>& relocationEntries() const;
    virtual std::vector<QLReloc>& mutableRelocationEntries();
    virtual bool haveRelocationEntries() const;
    virtual void setSymbolOwner(const QLSymbolOwner* owner);
    virtual const QLSymbolOwner* symbolOwner() const;
    virtual void getVisibilityDescription(std::ostream& os) const;
    virtual void getTypeDescription(std::ostream& os) const;
    // The demangled name, " [", the visibility word, ", ", the type word, "]".
    virtual void getDescription(std::ostream& os) const;
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;

    const QLPropertyMap& properties() const;
    QLPropertyMap& mutableProperties();

    // 262144: the largest symbol whose bytes are cached.
    static unsigned int maxDataSize();

    // Writes the readable form of the name and answers true, or writes the
    // name unchanged and answers false. "@plt" and trailing-dot suffixes and
    // names of code outlined for parallel regions are handled; the module id
    // does not change the result. Never throws.
    static bool demangleSymbolName(const QLModuleId& moduleId, const std::string& mangledName, std::string& out);
    static std::string demangleSymbolName(const QLModuleId& moduleId, const std::string& mangledName);

    // Throws QLException "invalid symbol id" for a symbol without a valid id
    // and "duplicate symbol id: <id>" when another symbol holds an equal id;
    // registering the same symbol again does nothing.
    static void registerSymbol(const boost::shared_ptr<QLSymbol>& symbol);
    // Registers the symbol unless another symbol holds an equal id, in one
    // step, and answers the registered symbol. Throws like registerSymbol for
    // an invalid id.
    static boost::shared_ptr<QLSymbol> registerOrGetSymbol(const boost::shared_ptr<QLSymbol>& symbol);
    // Registers each symbol (passing over empty pointers) unless a symbol
    // holds an equal id, as registerOrGetSymbol does, with the registry's
    // lock taken once. Throws like registerSymbol for an invalid id.
    static void registerAbsentSymbols(std::vector<boost::shared_ptr<QLSymbol>> symbols);
    // A copy of the registered pointer, or an empty one.
    static boost::shared_ptr<QLSymbol> symbolWithId(const QLSymbolId& id);
    static void flushRegisteredSymbols();
    // The ids of the registered symbols of one system, or of all systems
    // when the system id is not valid.
    static void getSymbolIdsForSystem(std::vector<QLSymbolId>& ids, const QLSystemId& system);

private:
    template <class T, class Fill>
    T& loadMember(std::atomic<T*>& member, uint8_t bit, Fill fill) const;
    void loadData() const;

    std::atomic<const QLSymbolId*> symbolId_;
    std::string mangledName_;
    int8_t type_;
    int8_t visibility_;
    QLArchitecture architecture_;
    // One bit per lazy member while a thread fills it.
    mutable std::atomic<uint8_t> loading_;
    // Read and written with the atomic shared-pointer operations.
    mutable boost::shared_ptr<QLData> data_;
    mutable std::atomic<QLSourceLocationMap<int>*> sourceLocationMap_;
    mutable std::atomic<std::vector<QLReloc>*> relocationEntries_;
    mutable std::atomic<QLPropertyMap*> properties_;
    std::atomic<const QLSymbolOwner*> owner_;
};

QLSYMBOL_EXPORT std::ostream& operator<<(std::ostream& os, const QLSymbol& symbol);
// Nothing for an empty pointer.
QLSYMBOL_EXPORT std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLSymbol>& symbol);

}  // namespace Quellora

#endif
