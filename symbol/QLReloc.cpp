/*
 * Saves a relocation as keyed text, restores it, and gives it an ordering, an equality and a
 * printed form. Encoding and decoding share one set of keys: signed fields travel as decimal text,
 * unsigned ones as hexadecimal, and the symbol name goes through unconverted. Comparison uses
 * order, offset, info and addend alone, so two relocations that differ just in their symbol's
 * fields count as equal.
 */
#include "QLSymbol/QLReloc.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ios>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLUnarchiver.h"

namespace Quellora {

namespace {
const std::string KeyOffset("Offset");
const std::string KeyAddend("Addend");
const std::string KeyInfo("Info");
const std::string KeyOrder("Order");
const std::string KeySymName("SymName");
const std::string KeySymSect("SymSect");
const std::string KeySymVal("SymVal");
const std::string KeySymInfo("SymInfo");

void encodeSigned(QLArchiver* archiver, long long value, const std::string& key) {
    char text[256];
    std::snprintf(text, sizeof text, "%lld", value);
    archiver->encodeCStringForKey(text, key);
}

// The 0x prefix makes the base 0 parse in decodeUnsigned read hexadecimal: 31 is written as 0x1f
// and comes back as 31, while a bare 1f would parse as 1.
void encodeUnsigned(QLArchiver* archiver, unsigned long long value, const std::string& key) {
    char text[256];
    std::snprintf(text, sizeof text, "0x%llx", value);
    archiver->encodeCStringForKey(text, key);
}

// Base 0 lets the prefix pick the radix, so "-1" is read as decimal. Text that does not start with
// a number gives 0, with no error raised.
long long decodeSigned(QLUnarchiver* unarchiver, const std::string& key) {
    std::string text;
    unarchiver->decodeStringForKey(key, text);
    return std::strtoll(text.c_str(), nullptr, 0);
}

unsigned long long decodeUnsigned(QLUnarchiver* unarchiver, const std::string& key) {
    std::string text;
    unarchiver->decodeStringForKey(key, text);
    return std::strtoull(text.c_str(), nullptr, 0);
}
}  // namespace

QLReloc::QLReloc()
    : offset_(0), addend_(0), info_(0), order_(0), symbolSectionIndex_(-1), symbolValue_(0), symbolInfo_(0) {}

QLReloc::QLReloc(const int& offset, const unsigned long& addend, const unsigned long& info, const unsigned int& order,
                 const std::string& symbolName, const int& symbolSectionIndex, const unsigned long& symbolValue,
                 const unsigned long& symbolInfo)
    : offset_(offset),
      addend_(addend),
      info_(info),
      order_(order),
      symbolName_(symbolName),
      symbolSectionIndex_(symbolSectionIndex),
      symbolValue_(symbolValue),
      symbolInfo_(symbolInfo) {}

QLReloc::~QLReloc() = default;

void QLReloc::encodeWithArchiver(QLArchiver* archiver) const {
    encodeSigned(archiver, offset_, KeyOffset);
    encodeUnsigned(archiver, addend_, KeyAddend);
    encodeUnsigned(archiver, info_, KeyInfo);
    encodeUnsigned(archiver, order_, KeyOrder);
    archiver->encodeStringForKey(symbolName_, KeySymName);
    encodeSigned(archiver, symbolSectionIndex_, KeySymSect);
    encodeUnsigned(archiver, symbolValue_, KeySymVal);
    encodeUnsigned(archiver, symbolInfo_, KeySymInfo);
}

void QLReloc::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    offset_ = static_cast<int>(decodeSigned(unarchiver, KeyOffset));
    addend_ = decodeUnsigned(unarchiver, KeyAddend);
    info_ = decodeUnsigned(unarchiver, KeyInfo);
    order_ = static_cast<unsigned int>(decodeUnsigned(unarchiver, KeyOrder));
    unarchiver->decodeStringForKey(KeySymName, symbolName_);
    symbolSectionIndex_ = static_cast<int>(decodeSigned(unarchiver, KeySymSect));
    symbolValue_ = decodeUnsigned(unarchiver, KeySymVal);
    symbolInfo_ = decodeUnsigned(unarchiver, KeySymInfo);
}

// The first field that differs decides: order 1 at offset 64 sorts before order 2 at offset 0.
// These are the fields operator== tests; keep both lists the same, or sorted containers would
// merge relocations that compare unequal.
bool QLReloc::operator<(const QLReloc& other) const {
    if (order_ != other.order_) return order_ < other.order_;
    if (offset_ != other.offset_) return offset_ < other.offset_;
    if (info_ != other.info_) return info_ < other.info_;
    return addend_ < other.addend_;
}

bool QLReloc::operator==(const QLReloc& other) const {
    return order_ == other.order_ && offset_ == other.offset_ && info_ == other.info_ && addend_ == other.addend_;
}

std::ostream& operator<<(std::ostream& os, const QLReloc& reloc) {
    // A negative offset prints as its 32-bit pattern, -1 as 0xffffffff. Hex stays set on the
    // stream, so std::dec must come before the order.
    os << "reloc @ section offset 0x" << std::hex << static_cast<uint32_t>(reloc.getOffset()) << " addend=0x"
       << reloc.getAddend() << " info=0x" << reloc.getInfo() << std::dec << " order=" << reloc.getOrder()
       << "relative to \"" << reloc.getSymbolName() << "\"";
    return os;
}

}  // namespace Quellora
