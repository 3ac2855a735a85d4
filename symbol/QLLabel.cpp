/*
 * Holds one symbol label: its place as a section id and offset, its mangled name, type and
 * visibility. The section id is a pointer to an interned copy and is swapped atomically, the
 * demangled name is worked out on first request through QLLoadOnce, and the address is computed
 * from the section at each call. Decoding assigns the other fields without synchronisation, so it
 * has to finish before other threads use the label.
 */
#include "QLSymbol/QLLabel.h"

#include <cstdio>
#include <cstdlib>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLUnarchiver.h"
#include "QLLoadOnce.h"
#include "QLSymbol/QLSection.h"

namespace Quellora {

namespace {

const std::string KeySectId("SectId");
const std::string KeySectOff("SectOff");
const std::string KeyName("Name");
const std::string KeyType("Type");
const std::string KeyVisible("Visible");

// One bit of loading_. Another lazily loaded member would need a different bit, or its threads
// would wait for this one.
constexpr uint8_t kLoadingDemangledName = 1;

// The format must hold exactly one conversion that takes a long long, as %lld and 0x%llx do.
void encodeText(QLArchiver* archiver, const char* format, long long value, const std::string& key) {
    char text[256];
    std::snprintf(text, sizeof text, format, value);
    archiver->encodeCStringForKey(text, key);
}

// strtoll in base 0, cut to the low 32 bits: the all-ones form of -1
// saturates and still gives -1.
int32_t decodeLow32(QLUnarchiver* unarchiver, const std::string& key) {
    std::string text;
    unarchiver->decodeStringForKey(key, text);
    // A type of -1 is written as 0xffffffffffffffff; strtoll gives 0x7fffffffffffffff for it,
    // whose low 32 bits are all ones. Text without a number gives 0.
    return static_cast<int32_t>(static_cast<uint32_t>(std::strtoll(text.c_str(), nullptr, 0) & 0xffffffffLL));
}

// The number in the stream's current base.
void writeUnknown(std::ostream& os, const char* word, int32_t value) { os << word << value << ")"; }

}  // namespace

// Starts on the shared invalid id, not on null, so sectionId() can dereference without a test.
QLLabel::QLLabel()
    : sectionId_(&QLSectionId::invalidSectionId()),
      sectionOffset_(0),
      type_(QLSymbol::QLSymbolTypeUnknown),
      visibility_(QLSymbol::QLSymbolVisibilityUnknown),
      demangled_(false),
      loading_(0) {}

QLLabel::QLLabel(const QLSectionId& sectionId, int sectionOffset, const std::string& mangledName,
                 QLSymbol::QLSymbolType type, QLSymbol::QLSymbolVisibility visibility)
    : sectionId_(&QLSectionId::uniqueSectionId(sectionId)),
      sectionOffset_(sectionOffset),
      mangledName_(mangledName),
      type_(type),
      visibility_(visibility),
      demangled_(false),
      loading_(0) {}

QLLabel::~QLLabel() = default;

// The release store pairs with the acquire load in sectionId(), so a thread that sees the new
// pointer also sees the whole id behind it.
void QLLabel::setSectionId(const QLSectionId& id) {
    sectionId_.store(&QLSectionId::uniqueSectionId(id), std::memory_order_release);
}

const QLSectionId& QLLabel::sectionId() const { return *sectionId_.load(std::memory_order_acquire); }

const int& QLLabel::sectionOffset() const { return sectionOffset_; }

const std::string& QLLabel::mangledName() const { return mangledName_; }

const std::string& QLLabel::demangledName() const {
    if (mangledName_.empty()) return demangledName_;
    QLLoadOnce::run(
        loading_, kLoadingDemangledName, [this] { return demangled_.load(std::memory_order_acquire); },
        [this] {
            QLSymbol::demangleSymbolName(sectionId().asModuleId(), mangledName_, demangledName_);
            // Set last: a thread that sees the flag reads demangledName_ without a lock, so the
            // text has to be complete by then.
            demangled_.store(true, std::memory_order_release);
        });
    return demangledName_;
}

QLSymbol::QLSymbolType QLLabel::type() const { return static_cast<QLSymbol::QLSymbolType>(type_); }

QLSymbol::QLSymbolVisibility QLLabel::visibility() const {
    return static_cast<QLSymbol::QLSymbolVisibility>(visibility_);
}

// Gives 0 when the section is not found, which a caller cannot tell from a real address 0. The
// offset is widened with its sign and the sum wraps, so offset -8 in a section at 0x1000 gives
// 0xff8.
unsigned long QLLabel::address() const {
    const boost::shared_ptr<QLSection> section = QLSection::sectionWithId(sectionId());
    if (!section) return 0;
    return static_cast<unsigned long>(static_cast<long>(sectionOffset_)) + section->addressRange().location();
}

void QLLabel::getDescription(std::ostream& os) const {
    os << demangledName() << " [";
    switch (visibility_) {
        case QLSymbol::QLSymbolVisibilityGlobal: os << "global"; break;
        case QLSymbol::QLSymbolVisibilityLocal: os << "local"; break;
        case QLSymbol::QLSymbolVisibilityScavenged: os << "scavenged"; break;
        // QLSymbolVisibilityUnknown has no case of its own, so it is printed by number like any
        // unlisted value; an unlisted 7 gives "unknown visibility (7)".
        default: writeUnknown(os, "unknown visibility (", visibility_);
    }
    os << ", ";
    switch (type_) {
        case QLSymbol::QLSymbolTypeUnknown: os << "unknown"; break;
        case QLSymbol::QLSymbolTypeOther: os << "other"; break;
        case QLSymbol::QLSymbolTypeText: os << "text"; break;
        case QLSymbol::QLSymbolTypeData: os << "data"; break;
        default: writeUnknown(os, "unknown type (", type_);
    }
    os << "]";
}

void QLLabel::encodeWithArchiver(QLArchiver* archiver) const {
    // The demangled name is left out of the archive, as it can be worked out again from the
    // mangled one.
    archiver->encodeObjectForKey(&sectionId(), KeySectId);
    encodeText(archiver, "%lld", sectionOffset_, KeySectOff);
    archiver->encodeStringForKey(mangledName_, KeyName);
    encodeText(archiver, "0x%llx", type_, KeyType);
    encodeText(archiver, "0x%llx", visibility_, KeyVisible);
}

void QLLabel::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    // The identity-aware form, so that a section id the document wrote
    // earlier in full is followed.
    QLSectionId sectionId;
    unarchiver->decodeObjectForKey(KeySectId, &sectionId);
    // The local id ends with this call, so the pointer kept is the one to the interned copy.
    sectionId_.store(&QLSectionId::uniqueSectionId(sectionId), std::memory_order_release);
    sectionOffset_ = decodeLow32(unarchiver, KeySectOff);
    unarchiver->decodeStringForKey(KeyName, mangledName_);
    type_ = decodeLow32(unarchiver, KeyType);
    visibility_ = decodeLow32(unarchiver, KeyVisible);
    // A name read in replaces the one demangled before.
    demangledName_.clear();
    demangled_.store(false, std::memory_order_release);
}

std::ostream& operator<<(std::ostream& os, const QLLabel& label) {
    label.getDescription(os);
    return os;
}

std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLLabel>& label) {
    if (label) label->getDescription(os);
    return os;
}

}  // namespace Quellora
