/*
 * Implements a symbol whose bytes, source lines, relocations and properties are fetched from its
 * owner on first use and then kept. The readers for these pass through loadData or loadMember,
 * which share the loading_ byte, publish the result atomically and treat a null pointer as not
 * loaded yet. The owner must be set before the first such read, because a load without one stores
 * an empty result that later reads return. Identity is a pointer to an interned id, by which a
 * process-wide registry finds symbols. Encoding reads through the same accessors and so can
 * trigger loads, while decoding fills the members directly.
 */
#include "QLSymbol/QLSymbol.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <utility>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLException.h"
#include "QLCore/Internal/QLRegistry.h"
#include "QLCore/QLUnarchiver.h"
#include "QLDemangle.h"
#include "QLLoadOnce.h"
#include "QLSymbol/QLSection.h"

namespace Quellora {

const std::string QLSymbol::PROPERTY_CONTAINS_THUMB_INSTRUCTIONS("has_thumb");
const std::string QLSymbol::PROPERTY_DECLARED_BUT_NOT_INLINED("declared_not_inlined");

namespace {

// Encoding and decoding share these names, and they are part of the archive format: changing one
// makes archives written earlier unreadable under it.
const std::string KeySymbolId("SymbolId");
const std::string KeyMangledName("MangledName");
const std::string KeyArch("Arch");
const std::string KeyType("Type");
const std::string KeyVisibility("Visibility");
const std::string KeyTextData("TextData");
const std::string KeySrcLocRangeMap("SrcLocRangeMap");
const std::string KeyRelocs("Relocs");
const std::string KeyReloc("Reloc");
const std::string KeyProperties("Properties");

// Bits of the loading byte, one per lazy member.
constexpr uint8_t kLoadingData = 1;
// Each value must be a single bit that no other member uses, since the four loads share one byte.
constexpr uint8_t kLoadingSourceLocations = 2;
constexpr uint8_t kLoadingRelocations = 4;
constexpr uint8_t kLoadingProperties = 8;

// The registry takes its key from symbolId(), so a symbol needs its final id before it is
// registered.
typedef QLRegistry<QLSymbolId, QLSymbol, &QLSymbol::symbolId> Registry;

// Never destroyed, so that the registry outlives code running at exit.
Registry& registry() {
    // Held here: the kind's name and the source's are made on the first call
    // only, not on every look-up.
    static Registry& made = Registry::leaked("symbol", QL_SOURCE);
    return made;
}

// Makes the registry while this file's statics are initialized, instead of leaving it to whichever
// look-up comes first.
const bool kRegistryMade = (registry(), true);

// Plain ASCII tests, independent of the locale. A '.' or '@' fails, so demangleSymbolName has to
// take off "@plt" and a trailing dot before it tries to split the name.
bool isWordCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Checks the half-open span [from, to). An empty span is refused, which is how the splitter
// demands at least one character for the kind, the number and the line.
bool allOf(const std::string& text, std::size_t from, std::size_t to, bool (*accept)(char)) {
    if (from >= to) return false;
    for (std::size_t i = from; i < to; ++i)
        if (!accept(text[i])) return false;
    return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLowerLetter(char c) { return c >= 'a' && c <= 'z'; }

// The names of code outlined from a function for a parallel region,
// "<prefix>__<function>_<line>__par_<kind><number>": word characters only,
// the kind in lower-case letters, line and number in digits. The pieces are
// split as a backtracking matcher that prefers the longest prefix would
// split them: kind and number follow the last '_', the line the last '_'
// before "__par_", and the function starts after the last "__" that leaves
// both prefix and function a character.
bool splitOutlinedRegionName(const std::string& name, std::string& function, std::string& line, std::string& kind,
                             std::string& number) {
    // Worked example for the steps below: "a__foo_12__par_fn3" has its last '_' at 14, "__par_"
    // from 9 and the line separator at 6. The search for "__" starts at 3 and succeeds at 1,
    // giving function "foo", line "12", kind "fn" and number "3". The four outputs are written
    // only on success.
    if (!allOf(name, 0, name.size(), isWordCharacter)) return false;
    const std::size_t last = name.rfind('_');
    // The test last < 5 comes before the comparison because last - 5 is unsigned and would wrap
    // around.
    if (last == std::string::npos || last < 5 || name.compare(last - 5, 6, "__par_") != 0) return false;
    std::size_t digits = last + 1;
    while (digits < name.size() && isLowerLetter(name[digits])) ++digits;
    if (!allOf(name, last + 1, digits, isLowerLetter) || !allOf(name, digits, name.size(), isDigit)) return false;
    const std::size_t headEnd = last - 5;
    // The search starts one before headEnd, so the first '_' of "__par_" is not taken for the line
    // separator. The zero case only keeps the subtraction from wrapping; the next test rejects it.
    const std::size_t lineSeparator = name.rfind('_', headEnd == 0 ? 0 : headEnd - 1);
    if (headEnd == 0 || lineSeparator == std::string::npos || !allOf(name, lineSeparator + 1, headEnd, isDigit))
        return false;
    // "__" at i with a prefix [0, i) and a function [i + 2, lineSeparator).
    if (lineSeparator < 4) return false;
    // Starting at lineSeparator - 3 leaves the function one character, and stopping after i == 1
    // leaves the prefix one. The smallest separator let through is 4, which makes 1 the only
    // position tried. Going downwards finds the last "__" first.
    for (std::size_t i = lineSeparator - 3;; --i) {
        if (name[i] == '_' && name[i + 1] == '_') {
            function = name.substr(i + 2, lineSeparator - (i + 2));
            line = name.substr(lineSeparator + 1, headEnd - (lineSeparator + 1));
            kind = name.substr(last + 1, digits - (last + 1));
            number = name.substr(digits);
            return true;
        }
        if (i == 1) return false;
    }
}

// Widens to long long first so that the sign fills all 64 bits, then turns unsigned for the hex
// format: 3 is written as "0x3" and -1 as "0xffffffffffffffff".
void encodeSignExtended(QLArchiver* archiver, int value, const std::string& key) {
    char text[256];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(static_cast<long long>(value)));
    archiver->encodeCStringForKey(text, key);
}

// strtoll in base 0, lowest byte kept: "0xffffffffffffffff" saturates and
// reads back as -1.
int8_t decodeLowByte(QLUnarchiver* unarchiver, const std::string& key) {
    std::string text;
    unarchiver->decodeStringForKey(key, text);
    // Base 0 takes decimal text as well as hex: "0x2" gives 2, and "-2" has the low byte 0xfe,
    // which as int8_t is -2 again.
    return static_cast<int8_t>(static_cast<uint8_t>(std::strtoll(text.c_str(), nullptr, 0) & 0xff));
}

}  // namespace

// The id points at the shared invalid id, not at null, because symbolId() dereferences it without
// a check.
QLSymbol::QLSymbol()
    : symbolId_(&QLSymbolId::invalidSymbolId()),
      type_(QLSymbolTypeUnknown),
      visibility_(QLSymbolVisibilityUnknown),
      architecture_(QLArchitectureUnknown),
      loading_(0),
      sourceLocationMap_(nullptr),
      relocationEntries_(nullptr),
      properties_(nullptr),
      owner_(nullptr) {}

QLSymbol::QLSymbol(const QLSymbolId& id, std::string mangledName, QLSymbolType type, QLSymbolVisibility visibility,
                   QLArchitecture architecture)
    : QLSymbol(InternedId(), QLSymbolId::uniqueSymbolId(id), std::move(mangledName), type, visibility, architecture) {}

// The tag marks an id that is already the interned instance. Only its address is kept, so passing
// a temporary or a private copy would leave the symbol with a dangling pointer; the public
// constructor interns first for that reason.
QLSymbol::QLSymbol(InternedId, const QLSymbolId& internedId, std::string mangledName, QLSymbolType type,
                   QLSymbolVisibility visibility, QLArchitecture architecture)
    : symbolId_(&internedId),
      mangledName_(std::move(mangledName)),
      type_(static_cast<int8_t>(type)),
      visibility_(static_cast<int8_t>(visibility)),
      architecture_(architecture),
      loading_(0),
      sourceLocationMap_(nullptr),
      relocationEntries_(nullptr),
      properties_(nullptr),
      owner_(nullptr) {}

// Members that were never loaded are null, and deleting null does nothing. The owner is not
// deleted, as the symbol merely refers to it.
QLSymbol::~QLSymbol() {
    delete sourceLocationMap_.load(std::memory_order_acquire);
    delete relocationEntries_.load(std::memory_order_acquire);
    delete properties_.load(std::memory_order_acquire);
}

// Interns the id and swaps the pointer atomically, so a concurrent symbolId() sees either the old
// id or the new one. The registry is not told of the change.
void QLSymbol::setSymbolId(const QLSymbolId& id) {
    symbolId_.store(&QLSymbolId::uniqueSymbolId(id), std::memory_order_release);
}

const QLSymbolId& QLSymbol::symbolId() const { return *symbolId_.load(std::memory_order_acquire); }

const std::string& QLSymbol::mangledName() const { return mangledName_; }

// Worked out afresh on each call, so callers that need the name often should keep the result.
std::string QLSymbol::demangledName() const {
    if (mangledName_.empty()) return std::string();
    return demangleSymbolName(symbolId().asModuleId(), mangledName_);
}

QLSymbol::QLSymbolType QLSymbol::type() const { return static_cast<QLSymbolType>(type_); }

QLSymbol::QLSymbolVisibility QLSymbol::visibility() const { return static_cast<QLSymbolVisibility>(visibility_); }

QLArchitecture QLSymbol::architecture() const { return architecture_; }

// The symbol stores no length of its own: the section looks up the symbol at this offset and fills
// in the range. Without a registered section the result is (0, 0).
QLRange<int> QLSymbol::sectionOffsetRange() const {
    QLRange<int> range(0, 0);
    const QLSymbolId& id = symbolId();
    const boost::shared_ptr<QLSection> section = QLSection::sectionWithId(id.asSectionId());
    if (section) section->symbolAtSectionOffset(id.sectionOffset(), range, false);
    return range;
}

QLRange<unsigned long> QLSymbol::addressRange() const {
    const boost::shared_ptr<QLSection> section = QLSection::sectionWithId(symbolId().asSectionId());
    if (!section) return QLRange<unsigned long>::EMPTY_RANGE;
    const QLRange<int> offsets = sectionOffsetRange();
    // The offset goes through long so that its sign is extended before the unsigned addition. A
    // section at 0x1000 with offsets starting at 0x20 and 8 long gives the range from 0x1020 with
    // length 8.
    const unsigned long start =
        section->addressRange().location() + static_cast<unsigned long>(static_cast<long>(offsets.location()));
    return QLRange<unsigned long>(start, static_cast<unsigned long>(static_cast<long>(offsets.length())));
}

// ---- lazy members ----

void QLSymbol::setData(const boost::shared_ptr<QLData>& data) { boost::atomic_store(&data_, data); }

// Unlike in loadMember, an exception from the owner leaves here before anything is stored, so
// data_ stays null.
void QLSymbol::loadData() const {
    QLLoadOnce::run(
        loading_, kLoadingData, [this] { return bool(boost::atomic_load(&data_)); },
        [this] {
            boost::shared_ptr<QLData> loaded;
            if (const QLSymbolOwner* owner = owner_.load(std::memory_order_acquire))
                owner->getDataForSymbol(*this, loaded);
            // Null means not loaded, so an owner that delivers nothing, or a missing owner, is
            // recorded as the empty data object. Leaving null would send each later data() call
            // back here.
            if (!loaded) loaded = QLData::EMPTY_DATA_PTR;
            // Bytes that setData stored meanwhile stay.
            boost::shared_ptr<QLData> none;
            boost::atomic_compare_exchange(&data_, &none, loaded);
        });
}

boost::shared_ptr<QLData> QLSymbol::data() const {
    boost::shared_ptr<QLData> data = boost::atomic_load(&data_);
    if (data) return data;
    loadData();
    data = boost::atomic_load(&data_);
    // setData may have emptied it again meanwhile.
    return data ? data : QLData::EMPTY_DATA_PTR;
}

// Makes the member, lets the owner fill it and publishes it. Should the owner
// throw, what it filled is published all the same (the owner is not asked
// again) and the exception passes on.
template <class T, class Fill>
T& QLSymbol::loadMember(std::atomic<T*>& member, uint8_t bit, Fill fill) const {
    // The acquire pairs with the release store below: a thread that sees the pointer also sees the
    // filled object. Once loaded, this is the whole cost of a read.
    T* loaded = member.load(std::memory_order_acquire);
    if (loaded) return *loaded;
    QLLoadOnce::run(
        loading_, bit, [&] { return member.load(std::memory_order_acquire) != nullptr; },
        [&] {
            // Filled privately and held by the unique_ptr until it is published, so other threads
            // cannot see a half-filled member.
            std::unique_ptr<T> made(new T());
            std::exception_ptr failure;
            if (const QLSymbolOwner* owner = owner_.load(std::memory_order_acquire)) {
                try {
                    fill(*owner, *made);
                } catch (...) {
                    failure = std::current_exception();
                }
            }
            // Has to come before the rethrow, since a non-null member is what marks the load as
            // done.
            member.store(made.release(), std::memory_order_release);
            if (failure) std::rethrow_exception(failure);
        });
    return *member.load(std::memory_order_acquire);
}

const QLSourceLocationMap<int>& QLSymbol::sourceLocationMap() const {
    return loadMember(sourceLocationMap_, kLoadingSourceLocations,
                      [this](const QLSymbolOwner& owner, QLSourceLocationMap<int>& map) {
                          owner.getSourceLocationsForSymbol(*this, map);
                          // Every sample in the symbol asks its file and line:
                          // they search flat copies of the tables from now on.
                          map.buildLookupIndexes();
                      });
}

// Loads first, so edits are made on top of what the owner delivered. The cast is valid because
// loadMember creates the object non-const. Only the load is guarded: a caller that edits while
// other threads read must do its own locking.
QLSourceLocationMap<int>& QLSymbol::mutableSourceLocationMap() {
    return const_cast<QLSourceLocationMap<int>&>(sourceLocationMap());
}

// Before loading, the owner can answer without building the map. With no owner the call falls
// through to sourceLocationMap(), which stores an empty map, so even this query must not come
// before setSymbolOwner.
bool QLSymbol::haveSourceLocationInfo() const {
    if (!sourceLocationMap_.load(std::memory_order_acquire)) {
        if (const QLSymbolOwner* owner = owner_.load(std::memory_order_acquire))
            return owner->haveSourceLocationInfoForSymbol(*this);
    }
    return !sourceLocationMap().empty();
}

const std::vector<QLReloc>& QLSymbol::relocationEntries() const {
    return loadMember(relocationEntries_, kLoadingRelocations,
                      [this](const QLSymbolOwner& owner, std::vector<QLReloc>& entries) {
                          owner.getRelocationEntriesForSymbol(*this, entries);
                      });
}

std::vector<QLReloc>& QLSymbol::mutableRelocationEntries() {
    return const_cast<std::vector<QLReloc>&>(relocationEntries());
}

bool QLSymbol::haveRelocationEntries() const {
    if (!relocationEntries_.load(std::memory_order_acquire)) {
        if (const QLSymbolOwner* owner = owner_.load(std::memory_order_acquire))
            return owner->haveRelocationEntriesForSymbol(*this);
    }
    return !relocationEntries().empty();
}

const QLPropertyMap& QLSymbol::properties() const {
    return loadMember(properties_, kLoadingProperties, [this](const QLSymbolOwner& owner, QLPropertyMap& map) {
        owner.getPropertiesForSymbol(*this, map);
    });
}

QLPropertyMap& QLSymbol::mutableProperties() { return const_cast<QLPropertyMap&>(properties()); }

// Kept as a plain pointer, so the owner must stay alive for as long as a load may still call it.
// Members already loaded are not fetched again from a new owner.
void QLSymbol::setSymbolOwner(const QLSymbolOwner* owner) { owner_.store(owner, std::memory_order_release); }

const QLSymbolOwner* QLSymbol::symbolOwner() const { return owner_.load(std::memory_order_acquire); }

unsigned int QLSymbol::maxDataSize() { return 0x40000; }

// ---- descriptions ----

void QLSymbol::getVisibilityDescription(std::ostream& os) const {
    switch (visibility_) {
        case QLSymbolVisibilityGlobal: os << "global"; return;
        case QLSymbolVisibilityLocal: os << "local"; return;
        case QLSymbolVisibilityScavenged: os << "scavenged"; return;
        default: {
            // The flags are saved because std::dec would otherwise stay set on the caller's
            // stream. The cast to int prints the int8_t as a number instead of a character.
            const std::ios_base::fmtflags flags = os.flags();
            os << "unknown visibility (" << std::dec << static_cast<int>(visibility_) << ")";
            os.flags(flags);
        }
    }
}

void QLSymbol::getTypeDescription(std::ostream& os) const {
    switch (type_) {
        case QLSymbolTypeUnknown: os << "unknown"; return;
        case QLSymbolTypeOther: os << "other"; return;
        case QLSymbolTypeText: os << "text"; return;
        case QLSymbolTypeData: os << "data"; return;
        default: {
            const std::ios_base::fmtflags flags = os.flags();
            os << "unknown type (" << std::dec << static_cast<int>(type_) << ")";
            os.flags(flags);
        }
    }
}

void QLSymbol::getDescription(std::ostream& os) const {
    os << demangledName() << " [";
    getVisibilityDescription(os);
    os << ", ";
    getTypeDescription(os);
    os << "]";
}

std::ostream& operator<<(std::ostream& os, const QLSymbol& symbol) {
    symbol.getDescription(os);
    return os;
}

// A null pointer prints nothing.
std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLSymbol>& symbol) {
    if (symbol) symbol->getDescription(os);
    return os;
}

// ---- demangling ----

bool QLSymbol::demangleSymbolName(const QLModuleId& /*moduleId*/, const std::string& mangledName, std::string& out) {
    std::string work = mangledName;
    std::string suffix;

    const std::string::size_type plt = work.find("@plt");
    if (plt != std::string::npos) {
        // Everything from the first "@plt" onwards is set aside and put back after the demangled
        // name.
        suffix = work.substr(plt) + suffix;
        work.erase(plt);
    }
    if (!work.empty() && work.back() == '.') {
        work.pop_back();
        suffix = "." + suffix;
    }

    std::string function, line, kind, number;
    const bool outlined = splitOutlinedRegionName(work, function, line, kind, number);
    // From "a___Z3foov_12__par_fn3" the splitter takes the last "__", so the function comes out as
    // "Z3foov" without its underscore. Putting one back gives "_Z3foov", which can be demangled,
    // and the suffix becomes "[fn3:line12]".
    if (outlined) {
        work = function;
        suffix = "[" + kind + number + ":line" + line + "]" + suffix;
        if (work.empty() || work[0] != '_') work.insert(0, "_");
    }

    const char* text = work.c_str();
    if (*text == '.') ++text;
    // Drops one of two leading underscores, so "__Z3foov" is passed on as "_Z3foov". For an empty
    // name text[0] is the terminator and text[1] is not read.
    if (text[0] == '_' && text[1] == '_') ++text;

    if (char* demangled = cplus_demangle(text, 257)) {
        out = demangled;
        out += suffix;
        free_demangled(demangled);
        return true;
    }
    // On failure the caller gets the full input back, without the pieces split off above or the
    // region suffix.
    out = mangledName;
    return false;
}

std::string QLSymbol::demangleSymbolName(const QLModuleId& moduleId, const std::string& mangledName) {
    std::string out;
    demangleSymbolName(moduleId, mangledName, out);
    return out;
}

// ---- registry ----

void QLSymbol::registerSymbol(const boost::shared_ptr<QLSymbol>& symbol) { registry().add(symbol); }

boost::shared_ptr<QLSymbol> QLSymbol::registerOrGetSymbol(const boost::shared_ptr<QLSymbol>& symbol) {
    return registry().addOrGet(symbol);
}

void QLSymbol::registerAbsentSymbols(std::vector<boost::shared_ptr<QLSymbol>> symbols) {
    registry().addAllAbsent(std::move(symbols));
}

boost::shared_ptr<QLSymbol> QLSymbol::symbolWithId(const QLSymbolId& id) { return registry().find(id); }

void QLSymbol::flushRegisteredSymbols() { registry().flush(); }

// Replaces the contents of ids. An invalid system id acts as a wildcard and selects the symbols of
// all systems.
void QLSymbol::getSymbolIdsForSystem(std::vector<QLSymbolId>& ids, const QLSystemId& system) {
    ids.clear();
    registry().collectIds(ids, [&system](const QLSymbolId& id, const boost::shared_ptr<QLSymbol>&) {
        return !system.isValid() || id.asSystemId() == system;
    });
}

// ---- archive ----

void QLSymbol::encodeWithArchiver(QLArchiver* archiver) const {
    archiver->encodeObjectForKey(&symbolId(), KeySymbolId);
    archiver->encodeStringForKey(mangledName_, KeyMangledName);
    archiver->encodeStringForKey(ArchitectureToString(architecture_), KeyArch);
    encodeSignExtended(archiver, type_, KeyType);
    encodeSignExtended(archiver, visibility_, KeyVisibility);
    // The local pointer keeps the bytes alive while the archiver works on the raw pointer, even if
    // setData replaces them meanwhile.
    const boost::shared_ptr<QLData> bytes = data();
    archiver->encodeObjectForKey(bytes.get(), KeyTextData);
    archiver->encodeObjectForKey(&sourceLocationMap(), KeySrcLocRangeMap);
    // Relocation entries are not written.
    archiver->beginElementWithName(KeyRelocs);
    // The empty element is still written because decoding enters it unconditionally. Decoding also
    // accepts entries inside it.
    archiver->endElementWithName(KeyRelocs);
    archiver->encodeObjectForKey(&properties(), KeyProperties);
}

// Needs the symbol to itself: replaced maps are deleted at once, which ends references handed out
// earlier by sourceLocationMap() or properties(). The elements are read in the order in which
// encodeWithArchiver writes them.
void QLSymbol::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    // The identity-aware form: when the document wrote this id earlier in
    // full (a section's symbol map, for one), this element refers to it.
    QLSymbolId id;
    unarchiver->decodeObjectForKey(KeySymbolId, &id);
    symbolId_.store(&QLSymbolId::uniqueSymbolId(id), std::memory_order_release);

    unarchiver->decodeStringForKey(KeyMangledName, mangledName_);
    std::string text;
    unarchiver->decodeStringForKey(KeyArch, text);
    architecture_ = ArchitectureFromString(text);
    type_ = decodeLowByte(unarchiver, KeyType);
    visibility_ = decodeLowByte(unarchiver, KeyVisibility);

    boost::shared_ptr<QLData> bytes;
    unarchiver->decodeObjectForKey(KeyTextData, bytes);
    boost::atomic_store(&data_, bytes);

    QLSourceLocationMap<int> locations;
    unarchiver->decodeObjectForKey(KeySrcLocRangeMap, static_cast<QLUnarchivable*>(&locations));
    // An empty map is not stored, so a member that was null stays unloaded and an owner set later
    // can still supply it. The properties below follow the same rule.
    if (!locations.empty())
        delete sourceLocationMap_.exchange(new QLSourceLocationMap<int>(locations), std::memory_order_acq_rel);

    unarchiver->enterElementWithName(KeyRelocs);
    while (unarchiver->hasValueForKey(KeyReloc)) {
        QLReloc reloc;
        unarchiver->decodeObjectForKey(KeyReloc, static_cast<QLUnarchivable*>(&reloc));
        std::vector<QLReloc>* entries = relocationEntries_.load(std::memory_order_acquire);
        // The vector is made for the first entry only, so an element without entries leaves the
        // member unloaded. Entries are added to a vector that already exists, not put in its
        // place.
        if (!entries) {
            entries = new std::vector<QLReloc>();
            relocationEntries_.store(entries, std::memory_order_release);
        }
        entries->push_back(reloc);
    }
    unarchiver->exitElementWithName(KeyRelocs);

    QLPropertyMap properties;
    unarchiver->decodeObjectForKey(KeyProperties, static_cast<QLUnarchivable*>(&properties));
    if (!properties.isEmpty()) delete properties_.exchange(new QLPropertyMap(properties), std::memory_order_acq_rel);
}

}  // namespace Quellora
