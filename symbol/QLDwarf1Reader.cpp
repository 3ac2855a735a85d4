/*
 * Reads DWARF 1 line tables and answers source location questions about text symbols. The
 * constructor only finds out whether the ".debug" and ".line" sections exist; the first query that
 * needs lines runs _loadSourceLocs, which walks the compile units in ".debug", follows each one to
 * its table in ".line" and fills the file list, the address map and the per-file properties.
 * Queries read these without the lock once the loaded flag is set, so nothing may change them
 * after that. Data and relocation questions go straight on to the module reader.
 */
#include "QLSymbol/QLDwarf1Reader.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

#include <mutex>

#include "Elf/QLElfReader.h"
#include "QLCore/Internal/QLPathText.h"
#include "QLCore/QLDataExtractor.h"
#include "QLCore/QLLogging.h"
#include "QLSymbol/QLModuleReader.h"
#include "QLSymbol/QLSymbol.h"

namespace Quellora {

namespace {

const uint16_t kTagCompileUnit = 0x0011;

const uint16_t kAttributeName = 0x0038;
const uint16_t kAttributeSnName = 0x003E;
const uint16_t kAttributeStmtList = 0x0106;
const uint16_t kAttributeLanguage = 0x0136;
const uint16_t kAttributeCompDir = 0x01B8;
const uint16_t kAttributeProducer = 0x0258;

// The form is the low four bits of an attribute code and decides how the value is stored. The name
// code 0x0038 thus carries form 8, a string, and the statement list code 0x0106 carries form 6,
// four bytes.
enum Form : unsigned int {
    FORM_ADDR = 1,
    FORM_REF = 2,
    FORM_BLOCK2 = 3,
    FORM_BLOCK4 = 4,
    FORM_DATA2 = 5,
    FORM_DATA4 = 6,
    FORM_DATA8 = 7,
    FORM_STRING = 8,
    FORM_SN_EXT = 14
};

// Entry header: the length, then the tag.
const uint64_t kEntryHeader = 6;
// A row: line (4 bytes), position in the line (2), address offset (4).
const uint64_t kRowSize = 10;

void print(const std::string& text) { _PRINT(text, false); }

std::string hex(uint64_t value) {
    std::ostringstream os;
    os << "0x" << std::hex << value;
    return os.str();
}

// One attribute's value as read: a number, a text or a block.
struct AttributeValue {
    uint64_t number = 0;
    std::string_view text;
    bool valid = true;
};

// A string of the attribute area: up to the zero byte, or to the end of the
// entry when there is none.
std::string_view readString(QLDataExtractor& in) {
    const std::string_view rest = in.view().substr(in.offset(), in.remaining());
    const std::size_t nul = rest.find('\0');
    const std::string_view text = rest.substr(0, nul);
    in.skip(nul == std::string_view::npos ? rest.size() : nul + 1);
    return text;
}

// Reads one attribute value of `form` at the cursor; false when the form has
// no known size (the cursor stays after the attribute code). A value cut
// short by the entry's end leaves `in` failed.
bool readValue(QLDataExtractor& in, unsigned int form, bool is64Bit, AttributeValue& value) {
    switch (form) {
        case FORM_ADDR: value.number = is64Bit ? in.getU64() : in.getU32(); return true;
        case FORM_REF:
        case FORM_DATA4:
        case FORM_SN_EXT: value.number = in.getU32(); return true;
        case FORM_DATA2: value.number = in.getU16(); return true;
        case FORM_DATA8: value.number = in.getU64(); return true;
        case FORM_BLOCK2: {
            const uint16_t length = in.getU16();
            value.text = in.getBytes(length);
            return true;
        }
        case FORM_BLOCK4: {
            const uint32_t length = in.getU32();
            value.text = in.getBytes(length);
            return true;
        }
        case FORM_STRING: value.text = readString(in); return true;
        default: return false;
    }
}

// The offset is that of the attribute code, counted from the start of the entry's attribute area,
// not from the start of ".debug".
void listAttribute(uint16_t code, unsigned int form, std::size_t offset, const AttributeValue& value) {
    std::ostringstream line;
    line << "\t" << QLDwarf1Reader::_getAttributeName(code) << " (" << QLDwarf1Reader::_getFormName(form)
         << ") @ offset=" << hex(offset) << " tag=" << hex(code);
    print(line.str());
    switch (form) {
        case FORM_ADDR:
        case FORM_REF:
        case FORM_DATA2:
        case FORM_DATA4:
        case FORM_DATA8:
        case FORM_SN_EXT: print("\t\t" + hex(value.number)); break;
        case FORM_STRING: print("\t\t\"" + std::string(value.text) + "\""); break;
        case FORM_BLOCK2:
        case FORM_BLOCK4: {
            std::ostringstream block;
            block << "\t\tblock of length=0x:" << std::hex << value.text.size();
            print(block.str());
            // Bytes go out as raw characters, each after a space, not as hexadecimal.
            for (char byte : value.text) print(std::string(" ") + byte);
            break;
        }
        default: break;
    }
}

}  // namespace

// Read once during static initialization. The variable's presence is enough: even an empty value
// turns the listing on for each reader.
bool QLDwarf1Reader::dwarf1ReaderDebug_ = std::getenv("QL_DWARF1_READER_DEBUG") != nullptr;

// The module reader is dereferenced here and again by later queries, so it must not be null and
// must outlive their use. No section contents are read yet.
QLDwarf1Reader::QLDwarf1Reader(const QLModuleReader* moduleReader, bool debug)
    : debug_(debug || dwarf1ReaderDebug_),
      moduleReader_(moduleReader),
      path_(moduleReader->path()),
      debugSectionIndex_(moduleReader->indexOfSectionWithName(".debug")),
      lineSectionIndex_(moduleReader->indexOfSectionWithName(".line")),
      haveDwarfInfo_(false),
      haveSourceLocationInfo_(false),
      isElf_(dynamic_cast<const QLElfReader*>(moduleReader) != nullptr),
      sourceLocsLoaded_(false) {
    const long count = static_cast<long>(moduleReader->sections().size());
    haveDwarfInfo_ = debugSectionIndex_ >= 0 && debugSectionIndex_ < count;
    // Lines need both sections, because the offsets into ".line" are found in ".debug".
    haveSourceLocationInfo_ = haveDwarfInfo_ && lineSectionIndex_ >= 0 && lineSectionIndex_ < count;
}

QLDwarf1Reader::~QLDwarf1Reader() = default;

// Fills the tables once. The flag is tested again under the lock, since another thread may have
// finished loading while this one waited. The early returns leave the flag unset, which is why
// callers test it a second time after the call and then answer false.
void QLDwarf1Reader::_loadSourceLocs() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (sourceLocsLoaded_.load(std::memory_order_relaxed)) return;
    // A ".debug" without ".line" has no lines to read.
    if (!haveSourceLocationInfo_) return;
    unsigned long debugSize = 0;
    unsigned long lineSize = 0;
    const unsigned char* debugData = moduleReader_->sectionData(debugSectionIndex_, debugSize);
    const unsigned char* lineData = moduleReader_->sectionData(lineSectionIndex_, lineSize);
    if (!debugData || debugSize == 0 || !lineData || lineSize == 0) return;
    const unsigned char* stringData = nullptr;
    unsigned long stringSize = 0;
    const int stringIndex = moduleReader_->indexOfSectionWithName(".debug_str");
    if (stringIndex >= 0 && static_cast<std::size_t>(stringIndex) < moduleReader_->sections().size())
        stringData = moduleReader_->sectionData(stringIndex, stringSize);
    // With a size of 0, the bounds test on string offsets further down rejects each of them, so a
    // missing section needs no test of its own.
    if (!stringData) stringSize = 0;

    const bool is64Bit = moduleReader_->is64Bit();
    const bool needSwap = moduleReader_->needSwap();
    // Rows of a relocatable ELF image are moved by its base file offset plus its archive offset:
    // with 0x40 and 0x1000, a row at address 0x10 is stored at 0x1050. Other images keep the
    // addresses as read.
    const unsigned long shift =
        moduleReader_->isRelocatable() && isElf_
            ? static_cast<unsigned long>(moduleReader_->baseFileOffset() + moduleReader_->baseArchiveOffset())
            : 0;
    const QLDataExtractor::ByteOrder host = QLDataExtractor::hostByteOrder();
    // needSwap means the image's byte order is the opposite of the host's, so the host's order is
    // flipped.
    const QLDataExtractor::ByteOrder order =
        needSwap ? (host == QLDataExtractor::LittleEndian ? QLDataExtractor::BigEndian : QLDataExtractor::LittleEndian)
                 : host;
    const QLDataExtractor debugSection(debugData, debugSize, order);
    const QLDataExtractor lineSection(lineData, lineSize, order);
    const QLDataExtractor stringSection(stringData, stringSize, order);
    const bool listing = debug_ && _QLPrintMessage;

    uint64_t offset = 0;
    // Entries are visited one after another in file order, without following sibling references,
    // so units are found wherever they stand in the section.
    while (offset < debugSize) {
        QLDataExtractor entry = debugSection.subView(offset, debugSize - offset);
        const uint32_t length = entry.getU32();
        // A length of 0 would never move on, and one past the section's end
        // (or a length field cut short) leaves it: the walk ends.
        if (!entry.ok() || length == 0 || length > debugSize - offset) break;
        const uint64_t entryOffset = offset;
        // The length counts its own 4 bytes, so an entry at 0x20 of length 0x30 is followed by one
        // at 0x50. Moving on must come before the tests below, whose continue would otherwise read
        // the same entry forever.
        offset += length;
        // The header takes 6 bytes and an attribute code 2 more, so a shorter entry has no
        // attributes; DWARF 1 uses such entries as null entries.
        if (length < 8) continue;
        if (entry.getU16() != kTagCompileUnit) continue;
        if (listing) {
            print(std::string(80, '-'));
            print("TAG_compile_unit @ offset=" + hex(entryOffset) + " size=" + hex(length) + " tag=0x11");
        }

        bool haveStatements = false;
        std::string name;
        std::string compilationDir;
        std::string producer;
        std::string language;
        uint32_t statements = 0;
        // The view ends with the entry, so a damaged value cannot run on into the next one.
        QLDataExtractor attributes = debugSection.subView(entryOffset + kEntryHeader, length - kEntryHeader);
        while (attributes.ok() && !attributes.atEnd()) {
            const uint16_t code = attributes.getU16();
            if (!attributes.ok()) break;
            const std::size_t valueOffset = attributes.offset();
            const unsigned int form = code & 0xF;
            AttributeValue value;
            if (!readValue(attributes, form, is64Bit, value)) {
                QL_LOG_WARNING("unknown DWARF1 attribute length with tag=" << hex(code) << " @ offset=" << valueOffset
                                                                           << " in " << path_);
                if (listing) listAttribute(code, form, valueOffset - 2, value);
                // The size of the value is unknown, so reading resumes directly after the code and
                // takes the next two bytes as another code. Each turn uses up at least those two
                // bytes, so the loop still ends.
                continue;
            }
            // A value cut short is dropped, but the attributes read before it still count.
            if (!attributes.ok()) break;
            if (listing) listAttribute(code, form, valueOffset - 2, value);
            switch (code) {
                case kAttributeName: name.assign(value.text); break;
                case kAttributeSnName:
                    // The value is an offset into ".debug_str". This attribute and the plain name
                    // set the same variable, so the later one in the entry wins.
                    if (value.number < stringSize) {
                        QLDataExtractor text = stringSection.subView(value.number, stringSize - value.number);
                        name.assign(readString(text));
                    }
                    break;
                case kAttributeStmtList:
                    // Offset of the unit's table in ".line". The separate flag is needed because 0
                    // is a valid offset.
                    statements = static_cast<uint32_t>(value.number);
                    haveStatements = true;
                    break;
                case kAttributeLanguage: language = _getLanguageName(static_cast<uint32_t>(value.number)); break;
                case kAttributeCompDir: compilationDir.assign(value.text); break;
                case kAttributeProducer: producer.assign(value.text); break;
                default: break;
            }
        }
        // Without a name (or with an empty one) the unit names no file.
        if (!haveStatements || name.empty()) continue;

        std::string path = name;
        try {
            // A relative name is taken from the compilation directory: "a.c" with "/src" gives the
            // file a.c in /src. A rooted name, or a unit without a directory, uses the name alone.
            if (!QLPathText::hasRootDirectory(name) && !compilationDir.empty())
                path = QLPathText::appended(compilationDir, name);
        } catch (...) {
            path = name;
            QL_LOG_DEBUG("error while resolving relative path. compilationDir: " << compilationDir
                                                                                 << ", srcFileName: " << name);
        }
        const QLFileId& fileId = QLFileId::uniqueFileId(path);
        if (!fileId.isValid()) continue;
        // Rows refer to a file by its position in this list. A file named by two units is entered
        // twice, while its properties are kept once, under its id.
        const int fileIndex = static_cast<int>(sourceFileIds_.size());
        sourceFileIds_.push_back(fileId);

        // The unit's table: length, base address, then whole rows up to the
        // table's end. A table that leaves ".line" is not read.
        const uint64_t header = is64Bit ? 12 : 8;
        // An offset past the end gives an empty view; the reads below then fail and the unit is
        // skipped.
        QLDataExtractor table = lineSection.subView(statements, lineSize > statements ? lineSize - statements : 0);
        const uint32_t tableLength = table.getU32();
        const uint64_t base = is64Bit ? table.getU64() : table.getU32();
        if (!table.ok() || tableLength > table.size()) continue;
        // The table length includes the header. For a 32-bit image a length of 48 leaves 40 bytes,
        // four rows; a length below the header's leaves none.
        const uint64_t rowBytes = tableLength > header ? tableLength - header : 0;
        if (listing) print("\t\tline number table length=" + std::to_string(rowBytes) + " base=" + hex(base));
        QLDataExtractor rows = table.subView(header, rowBytes);
        // Starts at a value meant to match no real line, so the first row is not taken for a
        // repeat.
        uint32_t previousLine = 0xFFFFFFFFu;
        unsigned long previousAddress = 0;
        // Leftover bytes too few for a whole row are ignored.
        while (rows.remaining() >= kRowSize) {
            const uint32_t line = rows.getU32();
            const uint16_t position = rows.getU16();
            const uint32_t delta = rows.getU32();
            if (listing)
                print("\t\tline=" + std::to_string(line) + " column=" + std::to_string(position) +
                      " delta=" + std::to_string(delta));
            if (line == 0 || line == previousLine) continue;
            const unsigned long address = static_cast<unsigned long>(base) + delta + shift;
            if (address == previousAddress) continue;
            // Stores only the address where the row starts. How far it reaches is settled per
            // symbol, when a query fills the gaps.
            sourceLocationPairMap_.setValueForRange(QLSrcLocPair(fileIndex, static_cast<int>(line)),
                                                    QLRange<unsigned long>(address, 1));
            // Reached only for a stored row, so a file without rows gets no properties. Empty
            // texts are not set, which keeps what another unit recorded for the same file.
            QLPropertyMap& properties = sourceFileProperties_[fileId];
            if (!producer.empty())
                properties.setStringForKey(producer, QLSourceLocationMap<unsigned long>::PROPERTY_COMPILER);
            if (!language.empty())
                properties.setStringForKey(language, QLSourceLocationMap<unsigned long>::PROPERTY_LANGUAGE);
            if (!compilationDir.empty())
                properties.setStringForKey(compilationDir,
                                           QLSourceLocationMap<unsigned long>::PROPERTY_COMPILATION_DIRECTORY);
            // Both values follow stored rows only; a skipped row does not change what the next one
            // is compared with.
            previousLine = line;
            previousAddress = address;
        }
    }
    // Pairs with the acquire loads in the queries: a thread that sees true also sees the finished
    // tables and may read them without the lock.
    sourceLocsLoaded_.store(true, std::memory_order_release);
}

// The map is cleared first, so it holds nothing from an earlier symbol when the answer is false.
bool QLDwarf1Reader::getSourceLocationsForSymbol(const QLSymbol& symbol, QLSourceLocationMap<int>& map) const {
    map.clear();
    if (symbol.type() != QLSymbol::QLSymbolTypeText || !haveDwarfInfo_) return false;
    if (!sourceLocsLoaded_.load(std::memory_order_acquire)) _loadSourceLocs();
    if (!sourceLocsLoaded_.load(std::memory_order_acquire)) return false;
    const QLRange<unsigned long> range = symbol.addressRange();
    if (range.length() == 0) return false;
    RowMap rows;
    sourceLocationPairMap_.getSubMapInRange(range, rows, false);
    if (rows.isEmpty()) return false;
    // Rows are one address long, so the gaps between them must be filled for the result to cover
    // more than the row starts. This comes before the shift, while the map and the range still
    // both use image addresses.
    rows.fillGapsInRange(range);
    // Turns addresses into offsets within the symbol: for a symbol at 0x1000, a row at 0x1008
    // becomes offset 8.
    rows.subtractOffset(range.location());
    for (RowMap::const_iterator it = rows.begin(); it != rows.end(); ++it) {
        const QLSrcLocPair& row = it.value();
        if (row.first < 0 || static_cast<std::size_t>(row.first) >= sourceFileIds_.size()) continue;
        map.setSourceLocationForOffsetRange(
            sourceFileIds_[static_cast<std::size_t>(row.first)], row.second,
            QLRange<int>(static_cast<int>(it.range().location()), static_cast<int>(it.range().length())));
    }
    if (map.empty()) return false;
    std::vector<QLFileId> ids;
    map.getSourceFileIds(ids);
    static const QLPropertyMap none;
    // Properties can be added only now, as the files the symbol touches are known from the
    // finished map.
    for (const QLFileId& id : ids) {
        const std::map<QLFileId, QLPropertyMap>::const_iterator found = sourceFileProperties_.find(id);
        map.mutablePropertiesForSourceFile(id) += found != sourceFileProperties_.end() ? found->second : none;
    }
    return true;
}

bool QLDwarf1Reader::haveSourceLocationInfoForSymbol(const QLSymbol& symbol) const {
    if (symbol.type() != QLSymbol::QLSymbolTypeText || !haveDwarfInfo_) return false;
    if (!sourceLocsLoaded_.load(std::memory_order_acquire)) _loadSourceLocs();
    if (!sourceLocsLoaded_.load(std::memory_order_acquire)) return false;
    const QLRange<unsigned long> range = symbol.addressRange();
    // Rows are stored as single addresses, so this asks whether one starts inside the symbol,
    // without building a map.
    return range.length() > 0 && sourceLocationPairMap_.containsValueForRange(range);
}

// Works from the lines the symbol itself reports rather than from this reader's tables. What the
// caller already has in properties is added to, not cleared, and a symbol spanning several files
// collects the properties of each.
bool QLDwarf1Reader::getPropertiesForSymbol(const QLSymbol& symbol, QLPropertyMap& properties) const {
    if (symbol.type() != QLSymbol::QLSymbolTypeText || !haveDwarfInfo_) return false;
    QLSourceLocationMap<int> lines(symbol.sourceLocationMap());
    if (lines.empty()) return false;
    std::vector<QLFileId> ids;
    lines.getSourceFileIds(ids);
    for (const QLFileId& id : ids) properties += lines.propertiesForSourceFile(id);
    return true;
}

bool QLDwarf1Reader::getDataForSymbol(const QLSymbol& symbol, boost::shared_ptr<QLData>& data) const {
    return moduleReader_->getDataForSymbol(symbol, data);
}

bool QLDwarf1Reader::getRelocationEntriesForSymbol(const QLSymbol& symbol, std::vector<QLReloc>& entries) const {
    return moduleReader_->getRelocationEntriesForSymbol(symbol, entries);
}

bool QLDwarf1Reader::haveRelocationEntriesForSymbol(const QLSymbol& symbol) const {
    return moduleReader_->haveRelocationEntriesForSymbol(symbol);
}

// ---- names of DWARF 1 codes -------------------------------------------------

const char* QLDwarf1Reader::_getLanguageName(uint32_t code) {
    static const char* const names[] = {nullptr,   "C89",       "C",         "Ada83",    "C++",    "Cobol74",
                                        "Cobol85", "Fortran77", "Fortran90", "Pascal83", "Modula2"};
    // The code is the index into the table: 4 gives "C++". Code 0 has a null entry and must not be
    // returned, so it is "unknown", as is 11 or above.
    if (code >= 1 && code < sizeof names / sizeof names[0]) return names[code];
    return "unknown";
}

const char* QLDwarf1Reader::_getFormName(unsigned int form) {
    switch (form) {
        case FORM_ADDR: return "FORM_ADDR";
        case FORM_REF: return "FORM_REF";
        case FORM_BLOCK2: return "FORM_BLOCK2";
        case FORM_BLOCK4: return "FORM_BLOCK4";
        case FORM_DATA2: return "FORM_DATA2";
        case FORM_DATA4: return "FORM_DATA4";
        case FORM_DATA8: return "FORM_DATA8";
        case FORM_STRING: return "FORM_STRING";
        case FORM_SN_EXT: return "FORM_SN_EXT";
        default: return "FORM_????";
    }
}

// Codes are matched with their form bits included, so an attribute that may be stored in several
// forms has one case for each, such as 0x01C3 to 0x01C8 for a constant value.
const char* QLDwarf1Reader::_getAttributeName(uint16_t code) {
    switch (code) {
        case 0x0012: return "AT_sibling";
        case 0x0023: return "AT_location";
        case 0x0038: return "AT_name";
        case 0x003E: return "AT_sn_name";
        case 0x0055: return "AT_fund_type";
        case 0x0063: return "AT_mod_fund_type";
        case 0x0072: return "AT_user_def_type";
        case 0x0083: return "AT_mod_u_d_type";
        case 0x0095: return "AT_ordering";
        case 0x00A3: return "AT_subscr_data";
        case 0x00B6: return "AT_byte_size";
        case 0x00C5: return "AT_bit_offset";
        case 0x00D6: return "AT_bit_size";
        case 0x00F4: return "AT_element_list";
        case 0x0106: return "AT_stmt_list";
        case 0x0111: return "AT_low_pc";
        case 0x0121: return "AT_high_pc";
        case 0x0136: return "AT_language";
        case 0x0142: return "AT_member";
        case 0x0152: return "AT_discr";
        case 0x0163: return "AT_discr_value";
        case 0x0193: return "AT_string_length";
        case 0x01A2: return "AT_common_reference";
        case 0x01B8: return "AT_comp_dir";
        case 0x01C3:
        case 0x01C4:
        case 0x01C5:
        case 0x01C6:
        case 0x01C7:
        case 0x01C8: return "AT_const_value";
        case 0x01D2: return "AT_containing_type";
        case 0x01E1:
        case 0x01E5:
        case 0x01E6:
        case 0x01E7:
        case 0x01E8: return "AT_default_value";
        case 0x01F3: return "AT_friends";
        case 0x0208: return "AT_inline";
        case 0x0218: return "AT_is_optional";
        case 0x0222:
        case 0x0225:
        case 0x0226:
        case 0x0227: return "AT_lower_bound";
        case 0x0238: return "AT_program";
        case 0x0248: return "AT_private";
        case 0x0258: return "AT_producer";
        case 0x0268: return "AT_protected";
        case 0x0278: return "AT_prototyped";
        case 0x0288: return "AT_public";
        case 0x0298: return "AT_pure_virtual";
        case 0x02A3: return "AT_return_addr";
        case 0x02B2: return "AT_abstract_origin";
        case 0x02C6: return "AT_start_scope";
        case 0x02E6: return "AT_stride_size";
        case 0x02F2:
        case 0x02F5:
        case 0x02F6:
        case 0x02F7: return "AT_upper_bound";
        case 0x0308: return "AT_virtual";
        case 0x2000: return "AT_lo_user";
        case 0x3FF0: return "AT_hi_user";
        case 0x8006: return "AT_sf_names";
        case 0x8016: return "AT_src_info";
        case 0x8026: return "AT_mac_info";
        case 0x8036: return "AT_src_coords";
        case 0x8041: return "AT_body_begin";
        case 0x8051: return "AT_body_end";
        default: return "AT_????";
    }
}

// Prints the index into the reader's file list and the line, as in "(0, 12)"; the file's path is
// not looked up.
std::ostream& operator<<(std::ostream& os, const QLDwarf1Reader::QLSrcLocPair& pair) {
    return os << "(" << pair.first << ", " << pair.second << ")";
}

}  // namespace Quellora
