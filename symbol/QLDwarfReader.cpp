/*
 * Answers which source files and lines the code of a text symbol came from, reading the image's
 * DWARF through libdwarf. Construction checks the debug sections and then opens one libdwarf
 * instance, over a libelf handle if given, else over callbacks that hand out the module reader's
 * section bytes. The first symbol question walks the units once, checks and decodes their line
 * tables, and fills a map from code range to unit along with the rows accepted for each unit.
 * Later questions look up units in that map and cut their rows to the symbol's range. The lazily
 * filled maps are shared state under the reader's recursive mutex; libdwarf's process-wide
 * settings have locks of their own.
 */
#include "QLSymbol/QLDwarfReader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <mutex>
#include <set>
#include <sstream>

#include <gelf.h>

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/shared_mutex.hpp>

#include "QLCore/Internal/QLPathText.h"
#include "QLCore/QLEffectiveUser.h"
#include "QLCore/QLException.h"
#include "QLCore/QLFileId.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLPropertyMap.h"
#include "QLCore/QLSystemId.h"
#include "DwarfLibrary.h"
#include "QLDwarfLineProgram.h"
#include "QLDwarfLineSection.h"
#include "QLDwarfSectionCheck.h"
#include "QLSymbol/QLModuleReader.h"
#include "QLSymbol/QLSection.h"
#include "QLSymbol/QLSymbol.h"

namespace Quellora {

namespace {

// libdwarf's functions. init loads them before anything else of libdwarf
// runs; everything after it runs only behind the instance (or the error) it
// made, so the load has succeeded by then.
const DwarfLibrary::Functions& dw() { return DwarfLibrary::functions(); }

// Serialises libdwarf's set-up, which reads and writes the process-wide
// ELF-flags hook.
boost::mutex& initMutex() {
    // Allocated and not deleted, so the mutex outlives static destruction: a reader made while the
    // process exits still finds a live one.
    static boost::mutex& mutex = *new boost::mutex();
    return mutex;
}

// Codes fixed by the DWARF standard. They are compared with what libdwarf reports and passed to
// it, so the values must stay the standard's.
const Dwarf_Half kFormStrp = 0x0e;
const Dwarf_Half kAttributeName = 0x03;
const Dwarf_Half kAttributeCompDir = 0x1b;
const Dwarf_Half kAttributeProducer = 0x25;
const Dwarf_Half kAttributeStmtList = 0x10;
const Dwarf_Half kFormSecOffset = 0x17;
// An ARM end row this far past the row before it is taken as bogus.
const Dwarf_Addr kArmBogusEndDistance = 0x280;

// "[     0x100,      0x180)": both ends in hexadecimal, right-aligned in ten
// characters.
std::string rangeText(unsigned long start, unsigned long end) {
    // setw holds for the next item alone and is therefore given twice, while showbase and hex stay
    // set for both numbers.
    std::ostringstream os;
    os << "[" << std::setw(10) << std::showbase << std::hex << start << ", " << std::setw(10) << end << ")";
    return os.str();
}

// The prefix is written by hand because showbase leaves it off a zero: 0 gives "0x0" here, 255
// gives "0xff".
std::string hexText(unsigned long value) {
    std::ostringstream os;
    os << "0x" << std::hex << value;
    return os.str();
}

// The bounds are inclusive. This block of codes also lies inside the ranges that _get_byte_order
// takes as little-endian.
bool isArm(QLArchitecture architecture) { return architecture >= 0x50 && architecture <= 0x5F; }

// Whether the libelf image is relocatable (ET_REL).
bool ElfRelocatable(dwarf_elf_handle elf) {
    // The order of the tests matters: a null handle stops the chain first, and e_type is looked at
    // only once gelf_getehdr has filled the header. Either failure answers false.
    GElf_Ehdr header;
    return elf && gelf_getehdr(elf, &header) && header.e_type == ET_REL;
}

// Whether a linked libelf image kept relocation sections for its debug
// sections (a kernel image, a program linked with --emit-relocs).
bool keepsDebugRelocations(dwarf_elf_handle elf) {
    // The name is searched for anywhere in the section's name, because a relocation section
    // carries its target's name after a prefix: ".rela.debug_info" holds ".debug_". The compressed
    // spelling needs its own test, since ".rela.zdebug_info" does not contain ".debug_".
    std::size_t names = 0;
    if (!elf || elf_getshdrstrndx(elf, &names) != 0) return false;
    for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
        GElf_Shdr section;
        // The type test keeps the debug sections themselves out; their names would match the
        // search below just as well.
        if (!gelf_getshdr(scn, &section) || (section.sh_type != SHT_REL && section.sh_type != SHT_RELA)) continue;
        const char* name = elf_strptr(elf, names, section.sh_name);
        if (name && (std::strstr(name, ".debug_") || std::strstr(name, ".zdebug_"))) return true;
    }
    return false;
}

// libdwarf 20210528 applies an image's relocations to each section as it
// loads it, whenever one process-wide setting says so. Only a relocatable
// image's debug sections wait for their relocations: a linked image that
// kept them already holds the final values, and libdwarf reads no unit at
// all of one whose relocations include a type it does not size
// (R_X86_64_NONE in a kernel image). Readers of relocatable images hold the
// setting's lock shared while libdwarf may load sections (the setting stays
// on); readers of linked images with kept relocations hold it alone, with
// the setting off. Taken after the reader's own lock.
boost::shared_mutex& relocationSettingMutex() {
    // Left undestroyed for the same reason as the mutex in initMutex.
    static boost::shared_mutex& mutex = *new boost::shared_mutex();
    return mutex;
}

}  // namespace

// Read once, when the program's statics are initialised. Being set is enough, even to an empty
// value, and it turns on debug output for readers built with debug false as well.
bool QLDwarfReader::dwarfReaderDebug_ = std::getenv("QL_DWARF_READER_DEBUG") != nullptr;

// Builds a reader without a libelf handle, so init takes the object-access path. The module reader
// must not be null, as its path is read at once, and it must outlive this object, which goes back
// to it for section bytes and symbol questions. init runs in the body because it relies on the
// members set in the list.
QLDwarfReader::QLDwarfReader(const QLModuleReader* moduleReader, bool debug)
    : debug_(debug || dwarfReaderDebug_),
      moduleReader_(moduleReader),
      path_(moduleReader->path()),
      haveDwarfInfo_(false),
      haveSourceLocationInfo_(false),
      haveExceptionUnwindInfo_(false),
      haveFullUnwindInfo_(false),
      isElf_(false),
      elf_(nullptr),
      relocations_(Relocations::None),
      objectAccess_(),
      objectAccessMethods_(),
      dbg_(nullptr),
      error_(nullptr),
      compilationUnitDieMapLoaded_(false) {
    init(nullptr);
}

// A null handle makes isElf_ false and so gives the same reader as the other constructor.
// Otherwise the handle is kept in elf_ and read again when the line section is loaded, so it has
// to stay open as long as the reader; the destructor does not close it.
QLDwarfReader::QLDwarfReader(const QLModuleReader* moduleReader, dwarf_elf_handle elf, bool debug)
    : debug_(debug || dwarfReaderDebug_),
      moduleReader_(moduleReader),
      path_(moduleReader->path()),
      haveDwarfInfo_(false),
      haveSourceLocationInfo_(false),
      haveExceptionUnwindInfo_(false),
      haveFullUnwindInfo_(false),
      isElf_(elf != nullptr),
      elf_(elf),
      relocations_(Relocations::None),
      objectAccess_(),
      objectAccessMethods_(),
      dbg_(nullptr),
      error_(nullptr),
      compilationUnitDieMapLoaded_(false) {
    init(elf);
}

// Names the sections, rules out damaged ones and opens the libdwarf instance. Each early return
// leaves dbg_ null and haveDwarfInfo_ false, and the symbol questions then answer false, so a
// failed init still leaves a usable object that knows nothing.
void QLDwarfReader::init(dwarf_elf_handle elf) {
    const QLModuleReader::Sections& sections = moduleReader_->sections();
    int result;
    if (isElf_) {
        // The names the image gives its sections: a module renames the
        // sections of an archive member after the member ("name [member]").
        std::size_t names = 0;
        // Module section i is taken to be ELF section i, so the module's list must keep the
        // image's numbering. Where the image's own name cannot be read, the module's name for the
        // section stands in.
        const bool haveNames = elf_getshdrstrndx(elf, &names) == 0;
        for (std::size_t i = 0; i < sections.size(); ++i) {
            GElf_Shdr header;
            Elf_Scn* scn = haveNames ? elf_getscn(elf, i) : nullptr;
            const char* name = scn && gelf_getshdr(scn, &header) ? elf_strptr(elf, names, header.sh_name) : nullptr;
            sectionNames_.push_back(name ? name : sections[i]->name());
        }
        std::string damaged, why;
        if (damagedElfSection(elf, damaged, why)) {
            // libdwarf reads every section of the handle: none can be kept
            // from it alone.
            QL_LOG_WARNING("DWARF section " << damaged << " of \"" << path_ << "\" is damaged (" << why
                                            << "); the image's DWARF information is not read");
            return;
        }
        // The library has to be loaded before the scope below, which may already call into
        // libdwarf to change the relocation setting.
        if (!loadLibrary()) return;
        // Relocatable is tested first, since a relocatable image usually has relocation sections
        // for its debug sections too and would pass the second test, yet it needs them applied.
        // The choice is kept in relocations_ and reused by the later scopes of this reader.
        relocations_ = ElfRelocatable(elf)          ? Relocations::Apply
                       : keepsDebugRelocations(elf) ? Relocations::Ignore
                                                    : Relocations::None;
        // The set-up mutex is taken before the relocation setting's lock. On leaving the block the
        // scope goes first, so the setting is put back before another reader's set-up can begin.
        boost::lock_guard<boost::mutex> lock(initMutex());
        const RelocationScope scope(relocations_);
        result = dw().dwarf_elf_init(elf, DW_DLC_READ, nullptr, nullptr, &dbg_, &error_);
    } else {
        for (const boost::shared_ptr<QLSection>& section : sections) {
            // The first "__" becomes a dot, which turns "__debug_line" into the ".debug_line" that
            // libdwarf and the checks below look for. A name without "__" is kept as it is.
            std::string name = section->name();
            const std::string::size_type at = name.find("__");
            if (at != std::string::npos) name.replace(at, 2, ".");
            sectionNames_.push_back(name);
        }
        // Filled on this path alone and kept as long as sectionNames_, which lets loadLineSection
        // index it without a bounds test when isElf_ is false.
        withheld_.assign(sections.size(), false);
        // Asks the same function that libdwarf will call back, so the check and libdwarf read the
        // bytes in one order.
        const QLDataExtractor::ByteOrder order =
            _get_byte_order(this) == DW_OBJECT_LSB ? QLDataExtractor::LittleEndian : QLDataExtractor::BigEndian;
        for (std::size_t i = 0; i < sections.size(); ++i) {
            if (!QLDwarfSectionCheck::needsCheck(sectionNames_[i])) continue;
            unsigned long size = 0;
            const unsigned char* bytes = moduleReader_->sectionData(i, size);
            const std::string why = QLDwarfSectionCheck::problem(sectionNames_[i], bytes, bytes ? size : 0, order,
                                                                 false, moduleReader_->is64Bit());
            if (why.empty()) continue;
            // One bad section is merely hidden here, unlike on the libelf path, because the
            // callbacks decide section by section what libdwarf gets to see. The other sections
            // stay usable.
            withheld_[i] = true;
            QL_LOG_WARNING("DWARF section " << sections[i]->name() << " of \"" << path_ << "\" is damaged (" << why
                                            << "); it is not read");
        }
        // libdwarf keeps the pointer to objectAccess_ and calls back through it whenever it loads
        // a section, long after init returns. That is why both records are members, and why the
        // reader must stay at one address while dbg_ is open.
        objectAccessMethods_.get_section_info = &QLDwarfReader::_get_section_info;
        objectAccessMethods_.get_byte_order = &QLDwarfReader::_get_byte_order;
        objectAccessMethods_.get_length_size = &QLDwarfReader::_get_length_size;
        objectAccessMethods_.get_pointer_size = &QLDwarfReader::_get_pointer_size;
        objectAccessMethods_.get_section_count = &QLDwarfReader::_get_section_count;
        objectAccessMethods_.load_section = &QLDwarfReader::_load_section;
        objectAccessMethods_.relocate_a_section = &QLDwarfReader::_relocate_a_section;
        objectAccess_.object = this;
        objectAccess_.methods = &objectAccessMethods_;
        if (!loadLibrary()) return;
        boost::lock_guard<boost::mutex> lock(initMutex());
        // The process-wide hook is cleared for the length of this one call and then put back. The
        // set-up mutex has to cover all three steps: another set-up running in between would find
        // the null, or save it and later restore it as if it were the real value.
        const auto elfFlags = *dw().elfFlagsHook;
        *dw().elfFlagsHook = nullptr;
        result = dw().dwarf_object_init(&objectAccess_, nullptr, nullptr, &dbg_, &error_);
        *dw().elfFlagsHook = elfFlags;
    }

    // No DWARF at all is an ordinary answer and is logged at debug level only; a real failure,
    // below, is a warning.
    if (result == DW_DLV_NO_ENTRY) {
        QL_LOG_DEBUG("\"" << path_ << "\" contains no DWARF information");
        dbg_ = nullptr;
        return;
    }
    if (result != DW_DLV_OK) {
        QL_LOG_WARNING("DWARF init error for \"" << path_ << "\"");
        // An init failure leaves an error record without an instance to
        // release it with.
        if (error_) dw().dwarf_dealloc(nullptr, error_, DW_DLA_ERROR);
        error_ = nullptr;
        dbg_ = nullptr;
        return;
    }
    if (debug_)
        for (std::size_t i = 0; i < sectionNames_.size(); ++i)
            QL_LOG_DEBUG("DWARF section " << i << " name " << sections[i]->name() << " -> " << sectionNames_[i]);
    // Reached only once the instance is open. The flags below go by exact section name, so they
    // say that a section is there, not that its content can be read.
    haveDwarfInfo_ = true;
    for (const std::string& name : sectionNames_) {
        if (name == ".debug_line") haveSourceLocationInfo_ = true;
        if (name == ".debug_frame") haveFullUnwindInfo_ = true;
        if (name == ".eh_frame") haveExceptionUnwindInfo_ = true;
    }
}

// Turns the exception of a failed library load into a warning and false. init runs inside the
// constructors, so letting it through would keep the reader from being built over something it can
// do without. Exceptions of other types do pass.
bool QLDwarfReader::loadLibrary() const {
    try {
        DwarfLibrary::functions();
        return true;
    } catch (const QLException& e) {
        QL_LOG_WARNING(e.what() << "; the DWARF information of \"" << path_ << "\" is not read");
        return false;
    }
}

// Holds libdwarf's process-wide relocation setting in the state this image needs for the life of
// the scope. Two relocatable images may load sections side by side under the shared lock, while a
// linked image with kept relocations waits for both and then runs alone. Relocations::None takes
// no lock. The mutex is not recursive, so scopes of one reader must follow one another and never
// nest: a second exclusive one would wait for the first for ever.
QLDwarfReader::RelocationScope::RelocationScope(Relocations relocations) : relocations_(relocations) {
    if (relocations_ == Relocations::Apply) {
        relocationSettingMutex().lock_shared();
    } else if (relocations_ == Relocations::Ignore) {
        relocationSettingMutex().lock();
        // Switched off only once the exclusive lock is held, so that no reader of a relocatable
        // image is still loading a section with the setting on.
        dw().dwarf_set_reloc_application(0);
    }
}

QLDwarfReader::RelocationScope::~RelocationScope() {
    if (relocations_ == Relocations::Apply) {
        relocationSettingMutex().unlock_shared();
    } else if (relocations_ == Relocations::Ignore) {
        // Switched on again before the lock is let go: whoever gets the lock shared next relies on
        // finding the setting on and does not set it itself.
        dw().dwarf_set_reloc_application(1);
        relocationSettingMutex().unlock();
    }
}

// Looks for the first section that fails its check and gives its name and the reason. In a
// relocatable image, the relocation sections that target a checked section count as part of it. An
// image whose header or section names cannot be read gives false, with name and why untouched.
bool QLDwarfReader::damagedElfSection(dwarf_elf_handle elf, std::string& name, std::string& why) {
    GElf_Ehdr header;
    std::size_t names = 0;
    if (!elf || !gelf_getehdr(elf, &header) || elf_getshdrstrndx(elf, &names) != 0) return false;
    const QLDataExtractor::ByteOrder order =
        header.e_ident[EI_DATA] == ELFDATA2MSB ? QLDataExtractor::BigEndian : QLDataExtractor::LittleEndian;
    const bool is64Bit = gelf_getclass(elf) == ELFCLASS64;
    for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
        GElf_Shdr section;
        // A section of type SHT_NOBITS takes up no bytes in the file, so there is nothing to
        // check.
        if (!gelf_getshdr(scn, &section) || section.sh_type == SHT_NOBITS) continue;
        const char* text = elf_strptr(elf, names, section.sh_name);
        if (!text || !QLDwarfSectionCheck::needsCheck(text)) continue;
        // The bytes as the image holds them; libelf keeps them inside it.
        Elf_Data* data = elf_rawdata(scn, nullptr);
        const unsigned char* bytes = data ? static_cast<const unsigned char*>(data->d_buf) : nullptr;
        // Receives byte ranges from the check of the section. They go on to relocationsProblem,
        // which looks for relocations that would alter them; for a linked image they are not used.
        std::vector<std::pair<uint64_t, uint64_t>> headers;
        why = QLDwarfSectionCheck::problem(text, bytes, bytes ? data->d_size : 0, order,
                                           (section.sh_flags & SHF_COMPRESSED) != 0, is64Bit, &headers);
        // libdwarf relocates the section of a relocatable image after
        // reading it: no relocation may change a header checked here. It
        // applies none to a linked image.
        if (header.e_type != ET_REL) {
            if (why.empty()) continue;
            name = text;
            return true;
        }
        // A relocation section belongs to the checked one if its sh_info gives the index or if its
        // name is the target's behind ".rel" or ".rela". Either is enough: ".rela.debug_line" is
        // examined for ".debug_line" even when its sh_info says something else.
        const std::size_t index = elf_ndxscn(scn);
        const std::string relName = std::string(".rel") + text, relaName = std::string(".rela") + text;
        // The loop runs only while why is empty, so damage found in the section itself, or by an
        // earlier relocation section, is what gets reported.
        for (Elf_Scn* rel = elf_nextscn(elf, nullptr); why.empty() && rel; rel = elf_nextscn(elf, rel)) {
            GElf_Shdr relocations;
            if (!gelf_getshdr(rel, &relocations) || (relocations.sh_type != SHT_REL && relocations.sh_type != SHT_RELA))
                continue;
            const char* relText = elf_strptr(elf, names, relocations.sh_name);
            if (relocations.sh_info != index && !(relText && (relName == relText || relaName == relText))) continue;
            Elf_Data* entries = elf_rawdata(rel, nullptr);
            if (!entries || !entries->d_buf) continue;
            // The entry sizes follow from the ELF layouts: an entry with an addend has three
            // fields, 3 x 8 = 24 or 3 x 4 = 12 bytes, and one without has two, 16 or 8.
            const std::size_t entrySize = relocations.sh_type == SHT_RELA ? (is64Bit ? 24 : 12) : (is64Bit ? 16 : 8);
            why = QLDwarfSectionCheck::relocationsProblem(QLDataExtractor(entries->d_buf, entries->d_size, order),
                                                          entrySize, is64Bit, header.e_machine, headers);
        }
        if (why.empty()) continue;
        name = text;
        return true;
    }
    return false;
}

// Does nothing after a failed init, which leaves dbg_ null. The closing call has to be the partner
// of the one that opened the instance, hence the choice by isElf_. Closing also ends the unit
// handles that serve as keys in the reader's maps.
QLDwarfReader::~QLDwarfReader() {
    if (dbg_) {
        const int result = isElf_ ? dw().dwarf_finish(dbg_, &error_) : dw().dwarf_object_finish(dbg_, &error_);
        if (result != DW_DLV_OK) QL_LOG_WARNING("DWARF finish error for \"" << path_ << "\": " << errorMessage());
        dbg_ = nullptr;
    }
}

// Gives the text for error_, which most libdwarf calls of the reader share. It has to be asked
// right after the call that failed, before another one replaces the record. Empty when nothing was
// recorded.
std::string QLDwarfReader::errorMessage() const {
    if (!error_) return std::string();
    const char* message = dw().dwarf_errmsg(error_);
    return message ? message : "";
}

// ---- object access ----------------------------------------------------------

// The size handed to libdwarf is the number of bytes _load_section hands over
// (the section's file contents), so libdwarf never reads past them.
int QLDwarfReader::_get_section_info(void* obj, Dwarf_Half index, Dwarf_Obj_Access_Section* section, int* /*error*/) {
    // obj is the reader that init stored in objectAccess_. The name handed out below points into
    // sectionNames_, so that vector must not change once libdwarf is open.
    const QLDwarfReader* reader = static_cast<const QLDwarfReader*>(obj);
    const QLModuleReader::Sections& sections = reader->moduleReader_->sections();
    if (index >= sections.size() || index >= reader->sectionNames_.size()) return DW_DLV_NO_ENTRY;
    unsigned long size = 0;
    const unsigned char* data = reader->moduleReader_->sectionData(index, size);
    const bool withheld = index < reader->withheld_.size() && reader->withheld_[index];
    // Only the address, size and name carry information; type, link, info and entry size are
    // reported as 0. A section without bytes gets size 0, in step with _load_section, which has
    // nothing to load for it.
    section->addr = sections[index]->addressRange().location();
    section->type = 0;
    section->size = data && !withheld ? size : 0;
    // A withheld section goes by a name libdwarf does not know.
    section->name = withheld ? "" : reader->sectionNames_[index].c_str();
    section->link = 0;
    section->info = 0;
    section->entrysize = 0;
    return DW_DLV_OK;
}

// Codes 0x10 to 0x1F and 0x30 to 0x5F are little-endian and the rest big-endian, so 0x50 gives
// DW_OBJECT_LSB and 0x20 gives DW_OBJECT_MSB. init and loadLineSection call this directly too,
// which keeps our own decoding in the order libdwarf uses.
Dwarf_Endianness QLDwarfReader::_get_byte_order(void* obj) {
    const QLArchitecture architecture = static_cast<const QLDwarfReader*>(obj)->moduleReader_->architecture();
    if ((architecture >= 0x10 && architecture <= 0x1F) || (architecture >= 0x30 && architecture <= 0x5F))
        return DW_OBJECT_LSB;
    return DW_OBJECT_MSB;
}

// 8 bytes for a 64-bit image and 4 otherwise. The pointer size below is the same answer.
Dwarf_Small QLDwarfReader::_get_length_size(void* obj) {
    return static_cast<const QLDwarfReader*>(obj)->moduleReader_->is64Bit() ? 8 : 4;
}

Dwarf_Small QLDwarfReader::_get_pointer_size(void* obj) { return _get_length_size(obj); }

// The index passed to the callbacks counts through this same list, so index i is module section i
// throughout.
Dwarf_Unsigned QLDwarfReader::_get_section_count(void* obj) {
    return static_cast<const QLDwarfReader*>(obj)->moduleReader_->sections().size();
}

// Hands over the module reader's own pointer without copying, so those bytes must stay in place
// while the instance is open. A withheld section is refused here as well as hidden in
// _get_section_info.
int QLDwarfReader::_load_section(void* obj, Dwarf_Half index, Dwarf_Small** data, int* /*error*/) {
    const QLDwarfReader* reader = static_cast<const QLDwarfReader*>(obj);
    if (index >= reader->moduleReader_->sections().size()) return DW_DLV_NO_ENTRY;
    if (index < reader->withheld_.size() && reader->withheld_[index]) return DW_DLV_NO_ENTRY;
    unsigned long size = 0;
    const unsigned char* bytes = reader->moduleReader_->sectionData(index, size);
    // A section without bytes in the image has nothing to load.
    if (!bytes) return DW_DLV_NO_ENTRY;
    // libdwarf only reads through this pointer.
    *data = const_cast<Dwarf_Small*>(bytes);
    return DW_DLV_OK;
}

// Reports success without doing anything: on this path libdwarf sees the bytes just as the image
// holds them.
int QLDwarfReader::_relocate_a_section(void*, Dwarf_Half, Dwarf_Debug, int*) { return DW_DLV_OK; }

// ---- the compilation-unit map -----------------------------------------------

unsigned long QLDwarfReader::shift() const {
    // What to add to a line address to reach the numbers that symbolRange uses. For a relocatable
    // libelf image those are file offsets; otherwise they are the addresses themselves and the
    // shift is 0. Where a sequence can be tied to its section, the map loader uses that section's
    // offset instead.
    if (isElf_ && moduleReader_->isRelocatable()) return static_cast<unsigned long>(moduleReader_->baseFileOffset());
    return 0;
}

// Reads a unit's rows through libdwarf. On true the caller owns context and must release it with
// dwarf_srclines_dealloc_b, after which lines is no longer valid. On false there is nothing to
// release: a table without rows counts as a failure and its context is freed here.
bool QLDwarfReader::_unitLines(Dwarf_Die unit, Dwarf_Unsigned& version, Dwarf_Line_Context& context, Dwarf_Line*& lines,
                               Dwarf_Signed& count) const {
    Dwarf_Small tableCount = 0;
    if (dw().dwarf_srclines_b(unit, &version, &tableCount, &context, &error_) != DW_DLV_OK) return false;
    if (dw().dwarf_srclines_from_linecontext(context, &lines, &count, &error_) != DW_DLV_OK || count < 1) {
        dw().dwarf_srclines_dealloc_b(context);
        return false;
    }
    return true;
}

// Finds where the unit's line table starts in .debug_line. offset means something only when the
// answer is true; a failed read may have overwritten it.
bool QLDwarfReader::lineTableOffset(Dwarf_Die unit, Dwarf_Unsigned& offset) const {
    // Asked with an error record of its own: a unit without a line table is
    // no error of the image.
    Dwarf_Error error = nullptr;
    Dwarf_Attribute attribute = nullptr;
    bool found = false;
    if (dw().dwarf_attr(unit, kAttributeStmtList, &attribute, &error) == DW_DLV_OK) {
        Dwarf_Half form = 0;
        if (dw().dwarf_whatform(attribute, &form, &error) == DW_DLV_OK) {
            // Units from DWARF 4 on give the table's place as a section offset, which libdwarf
            // reads as a reference. Earlier versions wrote it as a plain number, and that takes
            // the other call.
            if (form == kFormSecOffset) {
                Dwarf_Off reference = 0;
                found = dw().dwarf_global_formref(attribute, &reference, &error) == DW_DLV_OK;
                offset = reference;
            } else {
                found = dw().dwarf_formudata(attribute, &offset, &error) == DW_DLV_OK;
            }
        }
        dw().dwarf_dealloc(dbg_, attribute, DW_DLA_ATTR);
    }
    if (error) dw().dwarf_dealloc(dbg_, error, DW_DLA_ERROR);
    return found;
}

// Reads the line section for our own decoder, through libelf together with its relocations or as
// the bytes the callbacks would give. False covers both a section that cannot be read, which is
// warned about, and an image without one, which is not.
bool QLDwarfReader::loadLineSection(QLDwarfLineSection& section) const {
    std::string why;
    if (isElf_) {
        why = section.loadElf(elf_);
    } else {
        const QLDataExtractor::ByteOrder order = _get_byte_order(const_cast<QLDwarfReader*>(this)) == DW_OBJECT_LSB
                                                     ? QLDataExtractor::LittleEndian
                                                     : QLDataExtractor::BigEndian;
        for (std::size_t i = 0; i < sectionNames_.size(); ++i) {
            // A withheld section is passed over, as it is for libdwarf. The first remaining
            // section under either name is taken and the search stops there.
            if (withheld_[i] || (sectionNames_[i] != ".debug_line" && sectionNames_[i] != ".zdebug_line")) continue;
            unsigned long size = 0;
            const unsigned char* bytes = moduleReader_->sectionData(i, size);
            why = section.loadBytes(bytes, bytes ? size : 0, order);
            break;
        }
    }
    if (!why.empty()) {
        QL_LOG_WARNING("DWARF section .debug_line of \"" << path_ << "\" cannot be read (" << why
                                                         << "); its line tables are not read");
        return false;
    }
    return section.present();
}

// Walks all units once and fills compilationUnitDieMap_, which tells the unit of a code range, and
// unitRows_, the rows of the sequences accepted for each unit. Both use the numbers of
// symbolRange: file offsets for a relocatable libelf image, addresses otherwise. Strings and file
// names are left for _unitFiles to read when a unit is first asked about.
void QLDwarfReader::_loadCompilationUnitDieMap() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Callers look at the flag before they take the lock, so it is tested again here: a second
    // thread that waited for the first one's walk finds it set and leaves.
    if (compilationUnitDieMapLoaded_ || !dbg_) return;
    // Held for the whole walk, since libdwarf may load and relocate a section at any call in it.
    const RelocationScope scope(relocations_);
    if (debug_) QL_LOG_DEBUG("loading source locations for \"" << path_ << "\"");
    const unsigned long offset = shift();
    const bool relocatable = moduleReader_->isRelocatable();
    const bool arm = isArm(moduleReader_->architecture());
    const QLModuleReader::Sections& sections = moduleReader_->sections();

    // Every line table is checked by our own reader before libdwarf reads
    // it, and its program decoded beside libdwarf's rows for what libdwarf
    // cannot tell.
    QLDwarfLineSection lineSection;
    const bool haveLineSection = loadLineSection(lineSection);
    // In a relocatable image each sequence lies in the section of the symbol
    // that its first address is relocated against; its addresses count from
    // that section's start.
    const bool bySection = isElf_ && relocatable && lineSection.relocated();
    // The decoder and the buffers are shared by all units of the walk, so their storage is reused;
    // what they hold belongs to the unit at hand.
    QLDwarfLineProgram program;
    std::vector<std::pair<uint64_t, uint64_t>> fields;
    std::vector<QLDwarfLineProgram::Row> decoded;
    std::vector<uint64_t> operands;
    std::vector<LineRow> rows;

    Dwarf_Unsigned nextHeader = 0;
    // libdwarf keeps the place of the walk in the instance itself, so a continue in the body
    // simply moves on to the next unit. Every damaged or empty unit is skipped that way and the
    // rest are still read.
    while (dw().dwarf_next_cu_header(dbg_, nullptr, nullptr, nullptr, nullptr, &nextHeader, &error_) == DW_DLV_OK) {
        Dwarf_Die unit = nullptr;
        // Asking for the sibling of no DIE gives the unit's top one. It is not freed here: the
        // handle becomes the key of the unit in the maps and lives until the instance is closed.
        if (dw().dwarf_siblingof(dbg_, nullptr, &unit, &error_) != DW_DLV_OK) continue;
        Dwarf_Unsigned tableOffset = 0;
        if (!haveLineSection || !lineTableOffset(unit, tableOffset)) continue;
        std::string damage =
            program.readHeader(lineSection.bytes(), tableOffset, lineSection.relocated() ? &fields : nullptr);
        // libdwarf applies the relocations before it reads the table, so a relocation inside the
        // header would have it read other values than the ones checked here.
        if (damage.empty() && lineSection.relocated() && lineSection.writesInto(fields))
            damage = "a relocation writes into its header";
        if (!damage.empty()) {
            QL_LOG_WARNING("line table at " << hexText(tableOffset) << " of \"" << path_ << "\" is damaged (" << damage
                                            << "); its unit's lines are not read");
            continue;
        }
        // A program both read alike, in a section no relocation writes into,
        // gives its rows from our own decoding alone (a unit whose program
        // has none gives no lines); any other is read by libdwarf too, and
        // our rows stand for libdwarf's only where the two give the same
        // rows.
        bool libdwarfReadsAlike = false;
        bool decodedRows = program.decode(decoded, operands, moduleReader_->is64Bit() ? 8 : 4, libdwarfReadsAlike);
        // Three things must hold before libdwarf is passed over: our decoding succeeded, it reads
        // the program as libdwarf would, and no relocation touches the section. With relocations
        // present our rows hold the bytes before relocation, so the addresses have to come from
        // libdwarf.
        const bool ours = decodedRows && libdwarfReadsAlike && !lineSection.relocated();
        if (ours && decoded.empty()) continue;
        Dwarf_Unsigned version = program.version();
        Dwarf_Line_Context context = nullptr;
        Dwarf_Line* lines = nullptr;
        Dwarf_Signed count = ours ? static_cast<Dwarf_Signed>(decoded.size()) : 0;
        if (!ours && !_unitLines(unit, version, context, lines, count)) continue;
        // This and the next two lambdas hide which side the rows come from, so the sequence code
        // below exists once. With our own rows they cannot fail; with libdwarf's, a false leaves
        // the reason in error_.
        const auto endsAt = [&](Dwarf_Signed i, Dwarf_Bool& ends) {
            if (!ours) return dw().dwarf_lineendsequence(lines[i], &ends, &error_) == DW_DLV_OK;
            ends = decoded[std::size_t(i)].endSequence;
            return true;
        };
        const auto addressAt = [&](Dwarf_Signed i, Dwarf_Addr& address) {
            if (!ours) return dw().dwarf_lineaddr(lines[i], &address, &error_) == DW_DLV_OK;
            address = decoded[std::size_t(i)].address;
            return true;
        };
        const auto lineAt = [&](Dwarf_Signed i, Dwarf_Unsigned& number) {
            if (!ours) return dw().dwarf_lineno(lines[i], &number, &error_) == DW_DLV_OK;
            number = decoded[std::size_t(i)].line;
            return true;
        };

        if (debug_) {
            for (Dwarf_Signed i = 0; i < count; ++i) {
                Dwarf_Addr address = 0;
                if (!addressAt(i, address)) {
                    QL_LOG_DEBUG("failed to get dwarf line addr for line entry #" << i << ": " << errorMessage());
                    continue;
                }
                Dwarf_Bool ends = 0;
                if (!endsAt(i, ends))
                    QL_LOG_DEBUG("failed to check if source line is end of sequence for line entry #"
                                 << i << ": " << errorMessage());
                QL_LOG_DEBUG("Line #" << i << " @ " << hexText(address) << (ends ? " [END]" : ""));
            }
        }

        // Our rows stand for libdwarf's only when they are the same rows.
        decodedRows = decodedRows && decoded.size() == static_cast<std::size_t>(count);
        for (Dwarf_Signed i = 0; !ours && decodedRows && i < count; ++i) {
            Dwarf_Bool ends = 0;
            Dwarf_Unsigned lineNumber = 0;
            decodedRows = endsAt(i, ends) && lineAt(i, lineNumber) &&
                          (ends != 0) == decoded[std::size_t(i)].endSequence &&
                          static_cast<uint32_t>(lineNumber) == decoded[std::size_t(i)].line;
        }
        if (!decodedRows)
            QL_LOG_WARNING("the line program at "
                           << hexText(tableOffset) << " of \"" << path_
                           << "\" does not decode to libdwarf's rows: rows whose file register cannot be told"
                           << (bySection ? " and its sequences" : "") << " give no lines");

        // Creates the unit's entry; it is removed again at the end if no row was accepted. The
        // reference stays good meanwhile, as a std::map does not move its elements.
        UnitRows& accepted = unitRows_[unit];
        accepted.version = version;
        // Rows gather in a buffer reused from unit to unit; the unit keeps
        // a copy of exactly its accepted rows.
        rows.clear();
        rows.reserve(static_cast<std::size_t>(count));
        // First and last row of the sequence being gathered, -1 while unknown. With four rows of
        // which row 3 is an end row, row 0 sets start, rows 1 and 2 change nothing, row 3 sets
        // end, and the sequence 0 to 3 is handled at once. Both then go back to -1 and row 4 would
        // open the next one.
        Dwarf_Signed start = -1;
        Dwarf_Signed end = -1;
        for (Dwarf_Signed i = 0; i < count; ++i) {
            if (start < 0) {
                start = i;
                Dwarf_Bool ends = 0;
                if (!endsAt(i, ends)) {
                    QL_LOG_DEBUG("failed to check if source line is end of sequence for line entry #"
                                 << i << ": " << errorMessage() << " [" << path_ << "]");
                    ends = 0;
                }
                // An end row with nothing open begins no sequence, so the search for a start goes
                // on with the next row.
                if (ends) start = -1;
            } else if (end < 0) {
                Dwarf_Bool ends = 0;
                if (!endsAt(i, ends)) {
                    QL_LOG_DEBUG("failed to check if source line is end of sequence for line entry #"
                                 << i << ": " << errorMessage() << " [" << path_ << "]");
                } else if (ends) {
                    end = i;
                    Dwarf_Addr before = 0, at = 0;
                    // With the row before at 0x1000, an end row at 0x1281 is 0x281 away and
                    // dropped, so the sequence closes at the row before; one at 0x1280 is kept.
                    // The subtraction is unsigned: an end row below its predecessor wraps to a
                    // huge distance and is dropped too.
                    if (arm && addressAt(i - 1, before) && addressAt(i, at) && at - before > kArmBogusEndDistance) {
                        end = i - 1;
                        QL_LOG_DEBUG("ignoring apparently bogus DWARF sequence end "
                                     << hexText(at) << " -> " << hexText(before) << " [" << path_ << "]");
                    }
                } else if (i == count - 1) {
                    // A table that stops without an end row is closed at its last row. A sequence
                    // that would open on that last row gets no end and gives nothing.
                    end = i;
                }
            }
            if (start < 0 || end < 0) continue;

            Dwarf_Addr startAddress = 0, endAddress = 0;
            if (!addressAt(start, startAddress)) {
                if (!relocatable)
                    QL_LOG_DEBUG("failed to get dwarf line addr for line entry #" << start << ": " << errorMessage()
                                                                                  << " [" << path_ << "]");
                // Here and at each later rejection both marks are reset, so the next row opens a
                // new sequence instead of stretching the rejected one.
                start = end = -1;
                continue;
            }
            if (!addressAt(end, endAddress)) {
                if (!relocatable)
                    QL_LOG_DEBUG("failed to get dwarf line addr for line entry #" << end << ": " << errorMessage()
                                                                                  << " [" << path_ << "]");
                start = end = -1;
                continue;
            }
            // The range must have a positive length. A sequence from 0x400 to 0x400 is empty, and
            // one that runs backwards would wrap in the subtraction that makes the range below.
            if (endAddress <= startAddress) {
                QL_LOG_DEBUG("invalid line address range: startLineAddr:" << hexText(startAddress)
                                                                          << " endLineAddr:" << hexText(endAddress)
                                                                          << " [" << path_ << "]");
                start = end = -1;
                continue;
            }
            unsigned long sequenceShift = offset;
            if (bySection) {
                // The operand is the place in .debug_line of the address operand belonging to this
                // sequence. The relocation at that place names a symbol, and the symbol's section
                // tells which code the addresses count in. Without matching rows of our own there
                // is no operand to go by.
                const uint64_t operand =
                    decodedRows ? operands[decoded[std::size_t(start)].sequence] : QLDwarfLineProgram::kNoOperand;
                const long section =
                    operand != QLDwarfLineProgram::kNoOperand ? lineSection.sectionOfRelocationAt(operand) : -1;
                // The sign is tested before the cast, since -1 as an unsigned size would be a huge
                // index. A sequence whose section is unknown is dropped: its addresses could not
                // be told from those of another section.
                if (section < 0 || static_cast<std::size_t>(section) >= sections.size()) {
                    if (debug_)
                        QL_LOG_DEBUG("no section for the line sequence of entries #" << start << " to #" << end << " ["
                                                                                     << path_ << "]");
                    start = end = -1;
                    continue;
                }
                // Addresses count from the section's start, so its file offset makes them
                // comparable with symbol ranges. A row at 0x10 in a section at file offset 0x40
                // becomes 0x50.
                sequenceShift =
                    static_cast<unsigned long>(sections[std::size_t(section)]->fileOffsetRange().location());
            }
            const QLRange<unsigned long> range(startAddress + sequenceShift, endAddress - startAddress);
            // The first sequence to claim a range keeps it. One whose range the map already
            // answers for is left out whole, rows included, so that the map and the rows agree on
            // which unit answers.
            if (!compilationUnitDieMap_.containsValueForRange(range)) {
                compilationUnitDieMap_.setValueForRange(unit, range);
                const std::size_t first = rows.size();
                // sequenceStarts and sequenceSpans run in parallel, one entry each per accepted
                // sequence, so both are pushed in this branch even if some rows cannot be read.
                // The sequence's rows reach up to the next start, or to the end of the rows for
                // the last one.
                accepted.sequenceStarts.push_back(static_cast<uint32_t>(first));
                // The end row is taken along: its address closes the range of the row before it.
                for (Dwarf_Signed j = start; j <= end; ++j) {
                    LineRow row{0, 0, 0};
                    if (!addressAt(j, row.address)) {
                        QL_LOG_WARNING("failed to get dwarf line addr for line entry #" << j);
                        continue;
                    }
                    // Must be the shift used for the range in the map, or a lookup would find the
                    // unit and then none of its rows.
                    row.address += sequenceShift;
                    if (decodedRows) {
                        row.file = decoded[std::size_t(j)].file;
                    } else {
                        Dwarf_Unsigned fileNumber = 0;
                        if (dw().dwarf_line_srcfileno(lines[j], &fileNumber, &error_) != DW_DLV_OK) {
                            QL_LOG_WARNING("unable to get source file index for line entry #" << j);
                            continue;
                        }
                        // libdwarf answers 0 for a DWARF 5 row before the
                        // sequence's first DW_LNS_set_file, where the
                        // register holds 1: a 0 from it tells nothing.
                        if (version >= 5 && fileNumber == 0)
                            row.file = kUnknownFile;
                        else
                            row.file = fileNumber >= kUnknownFile ? kUnknownFile : static_cast<uint32_t>(fileNumber);
                    }
                    Dwarf_Unsigned lineNumber = 0;
                    if (!lineAt(j, lineNumber))
                        QL_LOG_WARNING("failed to get source line number for line entry #" << j);
                    else
                        row.line = static_cast<uint32_t>(lineNumber);
                    rows.push_back(row);
                }
                // Lowest and highest address of the sequence, found by looking at every row
                // because addresses need not rise. _addUnitLinesInRange uses it to pass over a
                // sequence without touching its rows. If no row could be read the span stays 0 to
                // 0, which is passed over for any range.
                std::pair<Dwarf_Addr, Dwarf_Addr> span(0, 0);
                for (std::size_t j = first; j < rows.size(); ++j) {
                    const Dwarf_Addr address = rows[j].address;
                    if (j == first || address < span.first) span.first = address;
                    if (j == first || address > span.second) span.second = address;
                }
                accepted.sequenceSpans.push_back(span);
            } else if (debug_) {
                QL_LOG_WARNING("overlapping source location range: " << rangeText(range.location(), range.end()) << " ["
                                                                     << path_ << "]");
                if (_QLPrintMessage) {
                    QLRangeMap<unsigned long, Dwarf_Die>::QLRangeMapRangeVector overlapping;
                    compilationUnitDieMap_.getRangesInRange(range, overlapping);
                    for (const QLRange<unsigned long>& other : overlapping)
                        _PRINT("\t" + rangeText(other.location(), other.end()), false);
                }
            }
            start = end = -1;
        }
        // Released only now, since the lambdas read through lines until here. It is null when the
        // rows were our own.
        if (context) dw().dwarf_srclines_dealloc_b(context);
        // A unit stays in unitRows_ only if it has rows. _addUnitLinesInRange takes a missing
        // entry to mean no lines.
        if (rows.empty()) {
            unitRows_.erase(unit);
        } else {
            accepted.rows.assign(rows.begin(), rows.end());
            accepted.sequenceRead.assign(accepted.sequenceStarts.size(), false);
        }
    }
    // The walk stops in the same way after the last unit and on a failure, so the error record is
    // looked at afterwards. Units read before that stay in the maps.
    if (error_ && dw().dwarf_errno(error_) != 0)
        QL_LOG_WARNING("failed to load DWARF compilation unit DIEs for \"" << path_ << "\": " << errorMessage());
    // Done after the last unit and not as the units come in: a gap filled early would count as
    // taken in the test above and cost a later unit its sequence. A unit found through a filled
    // gap still adds only the lines its rows give.
    if (!compilationUnitDieMap_.isEmpty()) {
        const QLRange<unsigned long> all = compilationUnitDieMap_.enclosingRange();
        compilationUnitDieMap_.fillGapsInRange(all);
    }
    // Set even when nothing was found, so that an image without usable lines is not walked again
    // for each symbol.
    compilationUnitDieMapLoaded_ = true;
}

// ---- one unit's line table --------------------------------------------------

const char* QLDwarfReader::_getStringAttribute(Dwarf_Attribute attribute) const {
    // Gives the attribute's text, or null with a warning if its form or string cannot be read. The
    // text belongs to libdwarf and must not be freed by the caller.
    Dwarf_Half form = 0;
    if (dw().dwarf_whatform(attribute, &form, &error_) != DW_DLV_OK) {
        QL_LOG_WARNING("dwarf_whatform failed for \"" << path_ << "\": " << errorMessage());
        return nullptr;
    }
    // Only a note in the log; the string is read in the same way either way.
    if (isElf_ && form == kFormStrp && moduleReader_->isRelocatable() && moduleReader_->type() == 1)
        QL_LOG_DEBUG("DW_FORM_strp attribute may not be correct for .o file \"" << path_ << "\"");
    char* text = nullptr;
    if (dw().dwarf_formstring(attribute, &text, &error_) != DW_DLV_OK) {
        QL_LOG_WARNING("dwarf_formstring failed for \"" << path_ << "\": " << errorMessage());
        return nullptr;
    }
    return text;
}

// Copies the text before the attribute is released. An attribute that is missing, unreadable or
// empty gives an empty string alike, and callers treat all three as not known.
std::string QLDwarfReader::attributeText(Dwarf_Die unit, Dwarf_Half code) const {
    Dwarf_Attribute attribute = nullptr;
    if (dw().dwarf_attr(unit, code, &attribute, &error_) != DW_DLV_OK) return std::string();
    const char* text = _getStringAttribute(attribute);
    std::string result = text ? text : "";
    dw().dwarf_dealloc(dbg_, attribute, DW_DLA_ATTR);
    return result;
}

// Asks for each path once per reader and remembers a no as well as a yes, so a file that appears
// later is not noticed by this reader. Runs under the reader's lock, which _addUnitLinesInRange
// holds.
bool QLDwarfReader::_pathExists(const std::string& path) const {
    std::unordered_map<std::string, bool>::const_iterator known = resolvedPaths_.find(path);
    if (known != resolvedPaths_.end()) return known->second;
    // The path comes from the image: its existence is asked as the real user
    // the process started with.
    bool exists = false;
    {
        // The object lives for this one test only, so nothing else in the reader runs as that
        // user. If the switch fails, the path counts as missing and is not looked up under the
        // wrong user.
        QLEffectiveUser realUser(QLEffectiveUser::ORIGINAL_RUID, QLEffectiveUser::ORIGINAL_RGID);
        exists = !realUser.failed() && FileExists(path);
    }
    resolvedPaths_.emplace(path, exists);
    return exists;
}

// Gives the unit's strings, listed file names and shared properties, read on the first request and
// kept. Elements of a std::map stay where they are, so the reference holds while other units are
// added.
QLDwarfReader::UnitFiles& QLDwarfReader::_unitFiles(Dwarf_Die unit) const {
    const std::map<Dwarf_Die, UnitFiles>::iterator known = unitFiles_.find(unit);
    if (known != unitFiles_.end()) return known->second;
    UnitFiles& files = unitFiles_[unit];
    files.producer = attributeText(unit, kAttributeProducer);
    files.compilationDir = attributeText(unit, kAttributeCompDir);
    files.unitName = attributeText(unit, kAttributeName);
    Dwarf_Unsigned languageCode = 0;
    // The language stays empty if the unit names none. A code outside the name table gives
    // "unknown", which is then recorded as a property like any other name.
    if (dw().dwarf_srclang(unit, &languageCode, &error_) == DW_DLV_OK) files.language = _getLanguageName(languageCode);
    char** names = nullptr;
    Dwarf_Signed fileCount = 0;
    // libdwarf hands over each name and the list itself as separate allocations: every name is
    // copied and freed, then the list. If the call fails, listed stays empty and every file number
    // of the unit is out of range.
    if (dw().dwarf_srcfiles(unit, &names, &fileCount, &error_) == DW_DLV_OK && names) {
        files.listed.reserve(static_cast<std::size_t>(fileCount));
        for (Dwarf_Signed i = 0; i < fileCount; ++i) {
            files.listed.emplace_back(names[i] ? names[i] : "");
            dw().dwarf_dealloc(dbg_, names[i], DW_DLA_STRING);
        }
        dw().dwarf_dealloc(dbg_, names, DW_DLA_LIST);
    }
    // A null means not resolved yet. _unitFile fills an entry when a row first needs it, so files
    // that no queried range touches cost no look at the disk.
    files.ids.assign(files.listed.size(), nullptr);
    // Units with the same producer, language and compilation directory share one property map. The
    // NUL between the parts keeps them apart: "ab" with "c" and "a" with "bc" would otherwise give
    // one key. None of the parts can hold a NUL itself, as each was copied from a C string.
    std::string key = files.producer;
    key.push_back('\0');
    key += files.language;
    key.push_back('\0');
    key += files.compilationDir;
    key.push_back('\0');
    const std::map<std::string, QLPropertyMap>::iterator shared = unitFacts_.find(key);
    if (shared != unitFacts_.end()) {
        files.facts = &shared->second;
        return files;
    }
    QLPropertyMap facts;
    if (!files.producer.empty())
        facts.setStringForKey(files.producer, QLSourceLocationMap<unsigned long>::PROPERTY_COMPILER);
    if (!files.language.empty())
        facts.setStringForKey(files.language, QLSourceLocationMap<unsigned long>::PROPERTY_LANGUAGE);
    if (!files.compilationDir.empty())
        facts.setStringForKey(files.compilationDir, QLSourceLocationMap<unsigned long>::PROPERTY_COMPILATION_DIRECTORY);
    // The pointer kept in files.facts is to the entry in the map, not to the local one, and it
    // stays valid as further keys are added.
    QLPropertyMap& relayed = unitFacts_[key];
    relayed += facts;
    files.facts = &relayed;
    return files;
}

// Gives the id of the unit's i-th listed file, worked out once; i must be below files.ids.size().
// A relative name is tried in the directory of the unit's own source: with compilation directory
// "/src/app", unit "lib/a.c" and listed "b.h", that is "/src/app/lib/b.h". It is used if it exists
// here, else the name stays "b.h". An absolute name is not touched.
const QLFileId& QLDwarfReader::_unitFile(UnitFiles& files, std::size_t i) const {
    if (files.ids[i]) return *files.ids[i];
    const std::string& listed = files.listed[i];
    const std::string& unitName = files.unitName;
    const std::string& compilationDir = files.compilationDir;
    std::string path = listed;
    try {
        if (!path.empty() && path[0] != '/' && !unitName.empty()) {
            std::string candidate = QLPathText::appended(compilationDir, QLPathText::parentPath(unitName));
            // A name under a directory that is not there names nothing
            // (the trailing '/' keys the directory itself). A relative
            // compilation directory is one on the machine that built the
            // image: nothing is looked up against our own working
            // directory.
            if (QLPathText::hasRootDirectory(candidate) && _pathExists(candidate + "/")) {
                candidate = QLPathText::appended(candidate, listed);
                if (_pathExists(candidate)) path = candidate;
            }
        }
        if (debug_ && (path.empty() || path[0] != '/'))
            QL_LOG_DEBUG("failed to resolve relative path \""
                         << path << '"' << ", compilation directory: " << compilationDir << " name: " << unitName);
    } catch (...) {
        // No failure in resolving a name may stop the unit's lines from being read, so the name
        // falls back to what the table lists.
        QL_LOG_DEBUG("error while resolving relative path. compilationDir: " << compilationDir << ", name: " << unitName
                                                                             << ", path: " << listed);
        path = listed;
    }
    // Stands for a name that is no real file. The rows of "<built-in>" keep this invalid id and
    // are left out by _addUnitLinesInRange.
    const QLFileId* id = &QLFileId::invalidFileId();
    if (listed.find("<built-in>") == std::string::npos) {
        // Making a file id reads the file's modification time, so each
        // path's id is made once per reader.
        std::unordered_map<std::string, const QLFileId*>::iterator known = fileIds_.find(path);
        if (known == fileIds_.end()) {
            // A path that stays relative names no file here: its id is
            // made as a missing file's, without asking for it.
            const QLFileId& made =
                !path.empty() && path[0] == '/'
                    ? QLFileId::uniqueFileId(path)
                    : QLFileId::uniqueFileId(QLSystemId::currentSystemId(), path, LocalMachineBootTime());
            known = fileIds_.emplace(path, &made).first;
        }
        id = known->second;
    }
    // The invalid id is remembered as well, so a name is worked out once whatever came of it.
    files.ids[i] = id;
    return *id;
}

// Adds to target the lines that the unit's rows give inside range, as offsets from the range's
// start. Rows are first cut into pieces, each one file and line over a stretch of code. If no
// file's pieces overlap or go back they are handed over directly; otherwise a temporary map
// settles which piece wins.
void QLDwarfReader::_addUnitLinesInRange(Dwarf_Die unit, const QLRange<unsigned long>& range,
                                         QLSourceLocationMap<int>& target) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Needed although the rows are already in memory: _unitFiles may still make libdwarf load
    // sections for names and strings.
    const RelocationScope scope(relocations_);
    const std::map<Dwarf_Die, UnitRows>::iterator kept = unitRows_.find(unit);
    if (kept == unitRows_.end()) return;
    UnitRows& unitRows = kept->second;
    if (debug_)
        QL_LOG_DEBUG("reading the lines of compilation unit Die "
                     << static_cast<const void*>(unit) << " in " << rangeText(range.location(), range.end()) << " of \""
                     << path_ << "\"");
    UnitFiles& files = _unitFiles(unit);
    // File numbers count from 1 in DWARF 2 to 4 and from 0 in DWARF 5.
    const Dwarf_Unsigned base = unitRows.version >= 5 ? 0 : 1;
    const unsigned long rangeStart = range.location();
    const unsigned long rangeEnd = range.end();

    // The unit's line map, as its rows would make it, holds over the range
    // exactly what setting each of its ranges cut to the range gives: a range
    // set later cuts an earlier one the same way inside the range as
    // outside it. Those cut ranges are gathered in the order they would be
    // set.
    std::vector<LinePiece> pieces;
    const std::size_t sequences = unitRows.sequenceStarts.size();
    for (std::size_t s = 0; s < sequences; ++s) {
        const std::pair<Dwarf_Addr, Dwarf_Addr>& span = unitRows.sequenceSpans[s];
        // Ranges are half open, so touching is not overlapping: a sequence from 0x100 to 0x180 has
        // nothing for a range that starts at 0x180.
        if (span.second <= rangeStart || span.first >= rangeEnd) continue;
        // Bad file numbers are reported when a sequence is first read and not again for each
        // further symbol that falls into it.
        const bool warn = !unitRows.sequenceRead[s];
        unitRows.sequenceRead[s] = true;
        const std::size_t first = unitRows.sequenceStarts[s];
        const std::size_t last = s + 1 < sequences ? unitRows.sequenceStarts[s + 1] : unitRows.rows.size();
        bool open = false;
        unsigned long location = 0;
        const QLFileId* previousFile = nullptr;
        std::size_t previousIndex = 0;
        int previousLine = 0;
        for (std::size_t j = first; j < last; ++j) {
            const LineRow& row = unitRows.rows[j];
            const unsigned long address = row.address;
            // In DWARF 4, file 3 becomes index 2. File 0 wraps around to the largest unsigned
            // value, so the one test against the table size below catches it along with numbers
            // that are too high.
            const Dwarf_Unsigned index = Dwarf_Unsigned(row.file) - base;
            const QLFileId* file = index < files.ids.size() ? &_unitFile(files, std::size_t(index)) : nullptr;
            if (!file || !file->isValid()) {
                if (warn)
                    QL_LOG_WARNING("invalid file index " << static_cast<unsigned long long>(index)
                                                         << " for line entry #" << j);
                // The row is passed over without closing the open range, which therefore runs on
                // to the next row whose file is valid.
                continue;
            }
            // A row below the open range's start closes that range at the
            // row before, with nothing recorded.
            if (open && address > location) {
                // The piece is cut to the asked range and dropped if nothing is left. For two rows
                // at one address the test above is false, so the later row simply replaces the
                // earlier one.
                const unsigned long start = location > rangeStart ? location : rangeStart;
                const unsigned long end = address < rangeEnd ? address : rangeEnd;
                if (start < end) pieces.push_back(LinePiece{previousFile, previousIndex, start, end, previousLine});
            }
            open = true;
            location = address;
            previousFile = file;
            previousIndex = std::size_t(index);
            previousLine = static_cast<int>(row.line);
        }
    }
    if (pieces.empty()) return;

    // The files in id order, each with its pieces in the order they would
    // be set. Where each file's pieces follow one another without overlap,
    // setting them one by one leaves exactly them in its map: they go to the
    // target as they are, with the unit's facts.
    const auto before = [](const QLFileId* a, const QLFileId* b) { return *a < *b; };
    std::vector<const QLFileId*> ids;
    // Files are compared by id and not by pointer, since two entries of the table can stand for
    // the same file. The list must then be sorted by the same order that the binary search below
    // uses.
    for (const LinePiece& piece : pieces)
        if (std::find_if(ids.begin(), ids.end(), [&](const QLFileId* id) { return *id == *piece.file; }) == ids.end())
            ids.push_back(piece.file);
    std::sort(ids.begin(), ids.end(), before);
    std::vector<std::vector<std::pair<QLRange<int>, int>>> pieceLines(ids.size());
    std::vector<unsigned long> ends(ids.size(), 0);
    bool inOrder = true;
    for (const LinePiece& piece : pieces) {
        const std::size_t at = std::size_t(std::lower_bound(ids.begin(), ids.end(), piece.file, before) - ids.begin());
        std::vector<std::pair<QLRange<int>, int>>& lines = pieceLines[at];
        // A piece that starts where the file's last one ended is in order; one that starts before
        // it is not. On leaving early pieceLines is incomplete, which does no harm as it is used
        // only when inOrder is still true.
        if (!lines.empty() && piece.start < ends[at]) {
            inOrder = false;
            break;
        }
        ends[at] = piece.end;
        // Offsets count from the range's start, which is where the symbol begins: a piece from
        // 0x104 to 0x108 in a range from 0x100 becomes offset 4, length 4.
        lines.emplace_back(
            QLRange<int>(static_cast<int>(piece.start - rangeStart), static_cast<int>(piece.end - piece.start)),
            piece.line);
    }
    if (inOrder) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            target.setSourceLocationsForOffsetRanges(*ids[i], pieceLines[i]);
            target.mutablePropertiesForSourceFile(*ids[i]) += *files.facts;
        }
        return;
    }

    // Otherwise the pieces are set one by one into a map of the unit's lines
    // over the range, whose parts then go to the target; copying it over the
    // range keeps, as the whole map's parts would, only the files that still
    // have a line there, with their properties.
    QLSourceLocationMap<unsigned long> part;
    // Kept by index in the file table, so the properties are set once per index. Two indexes of
    // the same file set the same values twice.
    std::vector<bool> described(files.ids.size(), false);
    for (const LinePiece& piece : pieces) {
        if (!described[piece.index]) {
            described[piece.index] = true;
            QLPropertyMap& properties = part.mutablePropertiesForSourceFile(*piece.file);
            if (!files.producer.empty())
                properties.setStringForKey(files.producer, QLSourceLocationMap<unsigned long>::PROPERTY_COMPILER);
            if (!files.language.empty())
                properties.setStringForKey(files.language, QLSourceLocationMap<unsigned long>::PROPERTY_LANGUAGE);
            if (!files.compilationDir.empty())
                properties.setStringForKey(files.compilationDir,
                                           QLSourceLocationMap<unsigned long>::PROPERTY_COMPILATION_DIRECTORY);
        }
        // The order of the pieces decides here: a later one takes over the part it shares with an
        // earlier one.
        part.setSourceLocationForOffsetRange(*piece.file, piece.line,
                                             QLRange<unsigned long>(piece.start, piece.end - piece.start));
    }
    QLSourceLocationMap<unsigned long> fresh;
    part.getSubMapInRange(range, fresh, false);
    if (fresh.empty()) return;
    // Brings the addresses down to offsets from the symbol's start, as the direct path does piece
    // by piece. It has to come before the conversion, which narrows them to int.
    fresh.subtractOffset(range.location());
    _convertSourceLocationMap(fresh, target);
}

// ---- symbol questions -------------------------------------------------------

bool QLDwarfReader::symbolRange(const QLSymbol& symbol, QLRange<unsigned long>& range) const {
    // Gives the symbol's code in the same numbers that key the unit map, so it must change
    // together with shift and the loader's section shift. In a relocatable libelf image, a symbol
    // at offset 0x10 with length 0x20 in a section at file offset 0x40 gives 0x50 with length
    // 0x20. Otherwise it is the symbol's address range. If the section is not found, range is left
    // as it was.
    const boost::shared_ptr<QLSection> section = QLSection::sectionWithId(symbol.symbolId().asSectionId());
    if (!section) {
        QL_LOG_WARNING("unable to find section for symbol " << symbol.demangledName() << " - " << symbol.symbolId());
        return false;
    }
    if (isElf_ && moduleReader_->isRelocatable()) {
        const QLRange<int> offsets = symbol.sectionOffsetRange();
        range = QLRange<unsigned long>(
            static_cast<unsigned long>(section->fileOffsetRange().location() + long(offsets.location())),
            static_cast<unsigned long>(offsets.length()));
    } else {
        range = symbol.addressRange();
    }
    return true;
}

// Fills map with the symbol's lines as offsets from its start. The map is cleared first, so
// whenever the answer is false it is empty. Only text symbols are looked up.
bool QLDwarfReader::getSourceLocationsForSymbol(const QLSymbol& symbol, QLSourceLocationMap<int>& map) const {
    map.clear();
    if (symbol.type() != QLSymbol::QLSymbolTypeText || !haveDwarfInfo_) return false;
    // The loader takes and releases its own locks here, before the lookup below takes them. That
    // keeps its relocation scope from overlapping the one in _addUnitLinesInRange.
    if (!compilationUnitDieMapLoaded_) _loadCompilationUnitDieMap();
    QLRange<unsigned long> range;
    if (!symbolRange(symbol, range)) return false;

    {
        // The per-unit maps are read and filled under the reader's lock, so
        // concurrent queries on one reader do not race on them.
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        std::vector<Dwarf_Die> units;
        // A symbol without length covers no code and is not looked up at all.
        if (range.length() > 0) compilationUnitDieMap_.getValuesInRange(range, units);
        // A unit comes up once for each of its ranges that the symbol touches. The set makes sure
        // its rows are read and added only once.
        const std::set<Dwarf_Die> distinct(units.begin(), units.end());
        for (Dwarf_Die unit : distinct) _addUnitLinesInRange(unit, range, map);
    }

    if (!map.empty()) {
        if (debug_) {
            std::ostringstream description;
            map.getDescription(description);
            QL_LOG_DEBUG("have source locations for " << symbol.demangledName() << "@"
                                                      << rangeText(range.location(), range.end()) << ": \n"
                                                      << description.str());
        }
        return true;
    }
    if (debug_)
        QL_LOG_DEBUG("no source location information for symbol " << symbol.demangledName() << " @ "
                                                                  << rangeText(range.location(), range.end()));
    return false;
}

// Copies each file's lines and properties into the map with int offsets. The source must already
// count from the symbol's start, as full addresses may not fit an int. A file's properties are
// added even if it has no lines.
void QLDwarfReader::_convertSourceLocationMap(QLSourceLocationMap<unsigned long>& source,
                                              QLSourceLocationMap<int>& target) const {
    std::vector<QLFileId> ids;
    source.getSourceFileIds(ids);
    std::vector<std::pair<QLRange<int>, int>> pieces;
    for (const QLFileId& id : ids) {
        const QLSourceLocationMap<unsigned long>::LineMap& lines = source.sourceLineMapForFile(id);
        pieces.clear();
        pieces.reserve(static_cast<std::size_t>(lines.size()));
        for (QLSourceLocationMap<unsigned long>::LineMap::const_iterator it = lines.begin(); it != lines.end(); ++it)
            pieces.emplace_back(
                QLRange<int>(static_cast<int>(it.range().location()), static_cast<int>(it.range().length())),
                it.value());
        if (!pieces.empty()) target.setSourceLocationsForOffsetRanges(id, pieces);
        target.mutablePropertiesForSourceFile(id) += source.propertiesForSourceFile(id);
    }
}

// Answers from the unit map alone, without reading rows or files, and is therefore cheaper than
// getSourceLocationsForSymbol. It can say yes where that method then finds no line, for instance
// when the rows there name no valid file.
bool QLDwarfReader::haveSourceLocationInfoForSymbol(const QLSymbol& symbol) const {
    if (symbol.type() != QLSymbol::QLSymbolTypeText || !haveDwarfInfo_) return false;
    if (!compilationUnitDieMapLoaded_) _loadCompilationUnitDieMap();
    QLRange<unsigned long> range;
    if (!symbolRange(symbol, range)) return false;
    if (range.length() == 0) return false;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return compilationUnitDieMap_.containsValueForRange(range);
}

// Adds up the properties of all files in the symbol's own source map; this method does not touch
// libdwarf itself. What properties already holds is added to and not cleared, and it is left alone
// when the answer is false.
bool QLDwarfReader::getPropertiesForSymbol(const QLSymbol& symbol, QLPropertyMap& properties) const {
    if (symbol.type() != QLSymbol::QLSymbolTypeText || !haveDwarfInfo_) return false;
    QLSourceLocationMap<int> lines(symbol.sourceLocationMap());
    if (lines.empty()) return false;
    std::vector<QLFileId> ids;
    lines.getSourceFileIds(ids);
    for (const QLFileId& id : ids) properties += lines.propertiesForSourceFile(id);
    return true;
}

// This reader gives neither data nor relocation entries: this and the next two methods answer no
// for any symbol and leave their output arguments untouched.
bool QLDwarfReader::getDataForSymbol(const QLSymbol&, boost::shared_ptr<QLData>&) const { return false; }

bool QLDwarfReader::getRelocationEntriesForSymbol(const QLSymbol&, std::vector<QLReloc>&) const { return false; }

bool QLDwarfReader::haveRelocationEntriesForSymbol(const QLSymbol&) const { return false; }

// ---- names of DWARF codes ---------------------------------------------------

const char* QLDwarfReader::_getLanguageName(Dwarf_Unsigned code) {
    // Indexed by the DWARF language code, so the order is fixed: code 0x0c is entry 12, "C99".
    // Code 0 is not in use, and it and anything past the table's end give "unknown".
    static const char* const names[] = {nullptr,     "C89",       "C",        "Ada83",   "C++",  "Cobol74", "Cobol85",
                                        "Fortran77", "Fortran90", "Pascal83", "Modula2", "Java", "C99",     "Ada95",
                                        "Fortran95", "PLI",       "ObjC",     "ObjC++",  "UPC",  "D"};
    if (code >= 1 && code < sizeof names / sizeof names[0]) return names[code];
    return "unknown";
}

// The table's index is the tag code itself. Codes without a name hold a null to keep the later
// entries in place, so an entry must not be removed or inserted without its neighbours' codes in
// mind. For example 0x2e gives "subprogram".
const char* QLDwarfReader::_getTagName(Dwarf_Half code) {
    static const char* const names[] = {
        nullptr,                     // 0x00
        "array_type",                // 0x01
        "class_type",                // 0x02
        "entry_point",               // 0x03
        "enumeration_type",          // 0x04
        "formal_parameter",          // 0x05
        nullptr,                     // 0x06
        nullptr,                     // 0x07
        "imported_declaration",      // 0x08
        nullptr,                     // 0x09
        "label",                     // 0x0a
        "lexical_block",             // 0x0b
        nullptr,                     // 0x0c
        "member",                    // 0x0d
        nullptr,                     // 0x0e
        "pointer_type",              // 0x0f
        "reference_type",            // 0x10
        "compile_unit",              // 0x11
        "string_type",               // 0x12
        "structure_type",            // 0x13
        nullptr,                     // 0x14
        "subroutine_type",           // 0x15
        "typedef",                   // 0x16
        "union_type",                // 0x17
        "unspecified_parameters",    // 0x18
        "variant",                   // 0x19
        "common_block",              // 0x1a
        "common_inclusion",          // 0x1b
        "inheritance",               // 0x1c
        "inlined_subroutine",        // 0x1d
        "module",                    // 0x1e
        "ptr_to_member_type",        // 0x1f
        "set_type",                  // 0x20
        "subrange_type",             // 0x21
        "with_stmt",                 // 0x22
        "access_declaration",        // 0x23
        "base_type",                 // 0x24
        "catch_block",               // 0x25
        "const_type",                // 0x26
        "constant",                  // 0x27
        "enumerator",                // 0x28
        "file_type",                 // 0x29
        "friend",                    // 0x2a
        "namelist",                  // 0x2b
        "namelist_item",             // 0x2c
        "packed_type",               // 0x2d
        "subprogram",                // 0x2e
        "template_type_parameter",   // 0x2f
        "template_value_parameter",  // 0x30
        "thrown_type",               // 0x31
        "try_block",                 // 0x32
        "variant_part",              // 0x33
        "variable",                  // 0x34
        "volatile_type",             // 0x35
        "dwarf_procedure",           // 0x36
        "restrict_type",             // 0x37
        "interface_type",            // 0x38
        "namespace",                 // 0x39
        "imported_module",           // 0x3a
        "unspecified_type",          // 0x3b
        "partial_unit",              // 0x3c
        "imported_unit",             // 0x3d
        "mutable_type",              // 0x3e
        "condition",                 // 0x3f
        "shared_type",               // 0x40
    };
    // The bounds test comes first, so a high code, such as one from a vendor's own range, does not
    // index past the table. Gaps and high codes both give "unknown", never null.
    if (code < sizeof names / sizeof names[0] && names[code]) return names[code];
    return "unknown";
}

// Built like the tag table, with the attribute code as the index and nulls in the gaps: 0x10 gives
// "stmt_list", while 0x1f and everything above 0x68 give "unknown".
const char* QLDwarfReader::_getAttributeName(Dwarf_Half code) {
    static const char* const names[] = {
        nullptr,                 // 0x00
        "sibling",               // 0x01
        "location",              // 0x02
        "name",                  // 0x03
        nullptr,                 // 0x04
        nullptr,                 // 0x05
        nullptr,                 // 0x06
        nullptr,                 // 0x07
        nullptr,                 // 0x08
        "ordering",              // 0x09
        "subscr_data",           // 0x0a
        "byte_size",             // 0x0b
        "bit_offset",            // 0x0c
        "bit_size",              // 0x0d
        nullptr,                 // 0x0e
        "element_list",          // 0x0f
        "stmt_list",             // 0x10
        "low_pc",                // 0x11
        "high_pc",               // 0x12
        "language",              // 0x13
        "member",                // 0x14
        "discr",                 // 0x15
        "discr_value",           // 0x16
        "visibility",            // 0x17
        "import",                // 0x18
        "string_length",         // 0x19
        "common_reference",      // 0x1a
        "comp_dir",              // 0x1b
        "const_value",           // 0x1c
        "containing_type",       // 0x1d
        "default_value",         // 0x1e
        nullptr,                 // 0x1f
        "inline",                // 0x20
        "is_optional",           // 0x21
        "lower_bound",           // 0x22
        nullptr,                 // 0x23
        nullptr,                 // 0x24
        "producer",              // 0x25
        nullptr,                 // 0x26
        "prototyped",            // 0x27
        nullptr,                 // 0x28
        nullptr,                 // 0x29
        "return_addr",           // 0x2a
        nullptr,                 // 0x2b
        "start_scope",           // 0x2c
        nullptr,                 // 0x2d
        "bit_stride",            // 0x2e
        "upper_bound",           // 0x2f
        nullptr,                 // 0x30
        "abstract_origin",       // 0x31
        "accessibility",         // 0x32
        "address_class",         // 0x33
        "artificial",            // 0x34
        "base_types",            // 0x35
        "calling_convention",    // 0x36
        "count",                 // 0x37
        "data_member_location",  // 0x38
        "decl_column",           // 0x39
        "decl_file",             // 0x3a
        "decl_line",             // 0x3b
        "declaration",           // 0x3c
        "discr_list",            // 0x3d
        "encoding",              // 0x3e
        "external",              // 0x3f
        "frame_base",            // 0x40
        "friend",                // 0x41
        "identifier_case",       // 0x42
        "macro_info",            // 0x43
        "namelist_item",         // 0x44
        "priority",              // 0x45
        "segment",               // 0x46
        "specification",         // 0x47
        "static_link",           // 0x48
        "type",                  // 0x49
        "use_location",          // 0x4a
        "variable_parameter",    // 0x4b
        "virtuality",            // 0x4c
        "vtable_elem_location",  // 0x4d
        "allocated",             // 0x4e
        "associated",            // 0x4f
        "data_location",         // 0x50
        "byte_stride",           // 0x51
        "entry_pc",              // 0x52
        "use_UTF8",              // 0x53
        "extension",             // 0x54
        "ranges",                // 0x55
        "trampoline",            // 0x56
        "call_column",           // 0x57
        "call_file",             // 0x58
        "call_line",             // 0x59
        "description",           // 0x5a
        "binary_scale",          // 0x5b
        "decimal_scale",         // 0x5c
        "small",                 // 0x5d
        "decimal_sign",          // 0x5e
        "digit_count",           // 0x5f
        "picture_string",        // 0x60
        "mutable",               // 0x61
        "threads_scaled",        // 0x62
        "explicit",              // 0x63
        "object_pointer",        // 0x64
        "endianity",             // 0x65
        "elemental",             // 0x66
        "pure",                  // 0x67
        "recursive",             // 0x68
    };
    if (code < sizeof names / sizeof names[0] && names[code]) return names[code];
    return "unknown";
}

}  // namespace Quellora
