/*
 * Reads an ELF image in place through libelf and answers symbol and source queries from whichever
 * data has the information. A source query first tries a separate debug file, found by build id or
 * debug link and opened as a second reader owned by this one, then the DWARF data in the image
 * itself. Debug file, DWARF readers and relocations are loaded on first need under lock_, each
 * behind its own atomic flag that is set last. In the other direction, a debug file's reader
 * passes extra symbols back to its owner, translated to the owner's sections.
 */
#include "Elf/QLElfReader.h"

#include <zlib.h>

#include <stdexcept>

#include <mutex>

#include "Elf/QLElf32Reader.h"
#include "Elf/QLElf64Reader.h"
#include "Elf/QLElfDebugFileKeys.h"
#include "QLCore/Internal/QLMappedFile.h"
#include "QLCore/QLException.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLSymbol/QLDwarf1Reader.h"
#include "QLSymbol/QLDwarfReader.h"
#include "QLSymbol/QLModule.h"

namespace Quellora {

std::string QLElfReader::DEBUG_DIR("/usr/lib/debug");

// Construction can succeed with elf_ null, for short data or data that libelf refuses, so the
// loaders below test the handle before use. Section indexes start at -1, which the range checks
// reject.
QLElfReader::QLElfReader(const std::string& path, const QLModuleId& moduleId, const void* data, unsigned long size,
                         const QLModuleReader* ownerReader, long archiveOffset, unsigned long archiveAddress,
                         int archiveSectionIndex, bool debug)
    : QLModuleReader(path, moduleId, data, size, ownerReader, archiveOffset, archiveAddress, archiveSectionIndex,
                     debug),
      elfHeader_(data, size, 0),
      elf_(nullptr),
      symbolSectionIndex(-1),
      dynamicSymbolSectionIndex(-1),
      opdSectionIndex(-1),
      pltSectionIndex(-1),
      pltRelocSectionIndex(-1),
      debugLinkSectionIdx(-1),
      noteBuildIdSectionIdx(-1),
      endArchiveAddress_(archiveAddress),
      sourceInfoLoaded_(false) {
    if (elf_version(EV_CURRENT) == EV_NONE) QL_THROW("libelf out of date\n");
    if (!data || size <= 15) {
        QL_LOG_WARNING("invalid ELF data for " << path);
        return;
    }
    // The bytes are only read: libelf is given them in place.
    elf_ = elf_memory(static_cast<char*>(const_cast<void*>(data)), size);
    if (const char* abi = QLElfHeader::elfAbiName(elfHeader_.elfAbi())) {
        properties_.setStringForKey(abi, QLModule::ELF_PROPERTY_OS_ABI);
        properties_.setIntegerForKey<int>(int(elfHeader_.elfAbiVersion()), QLModule::ELF_PROPERTY_OS_ABI_VERSION);
    }
    if (!elfHeader_.isElf()) return;
    switch (elfHeader_.elfFileType()) {
        case 1:  // ET_REL
            isRelocatable_ = true;
            type_ = 1;
            break;
        case 2:  // ET_EXEC
            type_ = 2;
            break;
        case 3:  // ET_DYN
            type_ = 3;
            break;
        // File types from the operating-system and processor ranges: they get type 2, as an
        // executable does, but are marked relocatable too.
        case 0xFE04:
        case 0xFF80:
        case 0xFF81:
        case 0xFFA5:
        case 0xFFA9:
            isRelocatable_ = true;
            type_ = 2;
            break;
        default: type_ = 0; break;
    }
}

QLElfReader::~QLElfReader() {
    // libdwarf reads through the libelf handle until it is finished, so the
    // DWARF reader goes first.
    dwarf1Reader_.reset();
    dwarfReader_.reset();
    if (elf_) elf_end(elf_);
    elf_ = nullptr;
}

Elf* QLElfReader::elf() const { return elf_; }

// at() throws std::out_of_range for a bad index; -1 converts to a huge value and is caught the
// same way.
Elf_Scn* QLElfReader::elfSectionAtIndex(int index) const { return elfSections_.at(static_cast<std::size_t>(index)); }

unsigned int QLElfReader::elfSectionTypeAtIndex(int index) const {
    return elfSectionTypes_.at(static_cast<std::size_t>(index));
}

// As unsigned, -1 becomes 0xffffffff, so a single comparison covers both a missing section and an
// index past the end.
bool QLElfReader::haveSymbolInfo() const { return static_cast<uint32_t>(symbolSectionIndex) < elfSections_.size(); }

bool QLElfReader::haveDynamicSymbolInfo() const {
    return static_cast<uint32_t>(dynamicSymbolSectionIndex) < elfSections_.size();
}

bool QLElfReader::haveSourceLocationInfo() const {
    // The acquire load pairs with the release store at the end of _loadSourceInfo: once the flag
    // reads true, the reader pointers can be used without the lock.
    if (!sourceInfoLoaded_.load(std::memory_order_acquire)) _loadSourceInfo();
    return (dwarfReader_ && dwarfReader_->haveSourceLocationInfo()) ||
           (dwarf1Reader_ && dwarf1Reader_->haveSourceLocationInfo());
}

bool QLElfReader::haveFullUnwindInfo() const {
    if (!sourceInfoLoaded_.load(std::memory_order_acquire)) _loadSourceInfo();
    return dwarfReader_ && dwarfReader_->haveFullUnwindInfo();
}

bool QLElfReader::haveExceptionUnwindInfo() const {
    if (!sourceInfoLoaded_.load(std::memory_order_acquire)) _loadSourceInfo();
    return dwarfReader_ && dwarfReader_->haveExceptionUnwindInfo();
}

int QLElfReader::indexOfSectionWithName(const std::string& name) const {
    const int index = QLModuleReader::indexOfSectionWithName(name);
    if (index >= 0 && static_cast<std::size_t>(index) < elfSectionTypes_.size()) {
        const uint32_t type = elfSectionTypes_[static_cast<std::size_t>(index)];
        // A NOBITS section has a header but no bytes in the file, so by name it counts as missing
        // and callers do not go on to read its data. An index past elfSectionTypes_ is returned
        // unfiltered.
        if (type == 0 || type == 8) return -1;  // NULL, NOBITS
    }
    return index;
}

// Once a debug file with source information is in use, its answer is final: false from it does not
// lead to the image's own DWARF. A reader that is itself a debug file skips that step and uses its
// own data.
bool QLElfReader::getSourceLocationsForSymbol(const QLSymbol& symbol, QLSourceLocationMap<int>& map) const {
    if (!isDebugFile_) {
        if (!debugFileLoaded_.load(std::memory_order_acquire)) _loadDebugFile();
        if (debugFileReader_ && debugFileReader_->haveSourceLocationInfo())
            return debugFileReader_->getSourceLocationsForSymbol(symbol, map);
    }
    if (!sourceInfoLoaded_.load(std::memory_order_acquire)) _loadSourceInfo();
    if (dwarfReader_ && dwarfReader_->haveSourceLocationInfo() &&
        dwarfReader_->getSourceLocationsForSymbol(symbol, map))
        return true;
    // _loadSourceInfo keeps this reader when dwarfReader_ lacks source information, so the two do
    // not compete for one symbol.
    if (dwarf1Reader_ && dwarf1Reader_->haveSourceLocationInfo())
        return dwarf1Reader_->getSourceLocationsForSymbol(symbol, map);
    return false;
}

bool QLElfReader::haveSourceLocationInfoForSymbol(const QLSymbol& symbol) const {
    if (!isDebugFile_) {
        if (!debugFileLoaded_.load(std::memory_order_acquire)) _loadDebugFile();
        if (debugFileReader_ && debugFileReader_->haveSourceLocationInfo())
            return debugFileReader_->haveSourceLocationInfoForSymbol(symbol);
    }
    if (!sourceInfoLoaded_.load(std::memory_order_acquire)) _loadSourceInfo();
    if (dwarfReader_ && dwarfReader_->haveSourceLocationInfo() && dwarfReader_->haveSourceLocationInfoForSymbol(symbol))
        return true;
    if (dwarf1Reader_ && dwarf1Reader_->haveSourceLocationInfo())
        return dwarf1Reader_->haveSourceLocationInfoForSymbol(symbol);
    return false;
}

bool QLElfReader::getPropertiesForSymbol(const QLSymbol& symbol, QLPropertyMap& properties) const {
    if (!isDebugFile_) {
        if (!debugFileLoaded_.load(std::memory_order_acquire)) _loadDebugFile();
        if (debugFileReader_ && debugFileReader_->haveSourceLocationInfo())
            return debugFileReader_->getPropertiesForSymbol(symbol, properties);
    }
    if (!sourceInfoLoaded_.load(std::memory_order_acquire)) _loadSourceInfo();
    if (dwarfReader_ && dwarfReader_->haveSourceLocationInfo() &&
        dwarfReader_->getPropertiesForSymbol(symbol, properties))
        return true;
    if (dwarf1Reader_ && dwarf1Reader_->haveSourceLocationInfo())
        return dwarf1Reader_->getPropertiesForSymbol(symbol, properties);
    return false;
}

// A caller that waited for the lock while another thread loaded sees the flag and leaves. If a
// reader's constructor throws, the flag stays false and the next call tries again.
void QLElfReader::_loadSourceInfo() const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (sourceInfoLoaded_.load(std::memory_order_relaxed)) return;
    // Without a libelf handle the image has no sections to read DWARF from.
    if (elf_) {
        dwarfReader_.reset(new QLDwarfReader(this, elf_, debug_));
        // Unwind tables alone are reason enough to keep the reader, since stripped images often
        // still carry them. A DWARF 1 reader may then be kept beside it for source locations.
        if (!dwarfReader_->haveSourceLocationInfo() && !dwarfReader_->haveExceptionUnwindInfo() &&
            !dwarfReader_->haveFullUnwindInfo())
            dwarfReader_.reset();
        if (!dwarfReader_ || !dwarfReader_->haveSourceLocationInfo()) {
            dwarf1Reader_.reset(new QLDwarf1Reader(this, debug_));
            if (!dwarf1Reader_->haveSourceLocationInfo()) dwarf1Reader_.reset();
        }
    }
    // Set even when nothing was found, so that the search is not repeated. It must follow the
    // pointer changes, which it publishes to threads that skip the lock.
    sourceInfoLoaded_.store(true, std::memory_order_release);
}

void QLElfReader::_loadDebugFile() const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (debugFileLoaded_.load(std::memory_order_relaxed)) return;
    if (!isDebugFile_) {
        _findDebugFile();
        if (!debugInfoFile_.path().empty() && debugInfoFile_.problem() == QLDebugInfoFile::PROBLEM_NONE)
            openDebugFile();
    }
    debugFileLoaded_.store(true, std::memory_order_release);
}

// Builds the mapping and the reader in locals and stores them in the members at the end, so a
// failure leaves debugFileReader_ unset and queries go to the image's own DWARF. The failure is
// noted in debugInfoFile_ as unreadable.
void QLElfReader::openDebugFile() const {
    const std::string& path = debugInfoFile_.path();
    const boost::shared_ptr<QLMappedFile> mapping(new QLMappedFile(path));
    if (!mapping->isOpen()) {
        QL_LOG_WARNING("failed to open debug info file " << path << " [" << path_ << "]");
        debugInfoFile_.setProblem(QLDebugInfoFile::PROBLEM_UNREADABLE);
        return;
    }
    boost::shared_ptr<QLElfReader> reader;
    try {
        // The debug reader gets this module's id and archive position, and this reader as owner,
        // so what it finds can be recorded against the module and not the debug file.
        if (is64Bit_)
            reader.reset(new QLElf64Reader(path, *moduleId_, mapping->data(), mapping->size(), this, baseArchiveOffset_,
                                           baseArchiveAddress_, baseArchiveSectionIndex_, debug_));
        else
            reader.reset(new QLElf32Reader(path, *moduleId_, mapping->data(), mapping->size(), this, baseArchiveOffset_,
                                           baseArchiveAddress_, baseArchiveSectionIndex_, debug_));
    } catch (const std::exception& e) {
        // A damaged debug file costs just its extra information: the error is logged and the
        // module stays usable.
        QL_LOG_WARNING("failed to read debug info file " << path << " [" << path_ << "]: " << e.what());
        reader.reset();
    }
    if (!reader || !reader->elf()) {
        if (reader) QL_LOG_WARNING("failed to read debug info file " << path << " [" << path_ << "]");
        debugInfoFile_.setProblem(QLDebugInfoFile::PROBLEM_UNREADABLE);
        // The reader may have handed its section map over already.
        debugSectionMap_.clear();
        return;
    }
    debugFileMapping_ = mapping;
    debugFileData_ = static_cast<const unsigned char*>(mapping->data());
    debugFileSize_ = mapping->size();
    // The reader's libelf handle points into the mapping, so the reader is given the mapping to
    // hold; unmapping it earlier would leave the handle dangling.
    reader->setModuleDataKeepAlive(mapping);
    debugFileReader_ = reader;
    if (debugFileDebug_) QL_LOG_DEBUG("opened debug info file " << path << " [" << path_ << "]");
}

namespace {

// The path without its last component ("/a/b" of "/a/b/x", "/" of "/x",
// "" of "x").
std::string withoutLastComponent(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// dir / name with a single separator between them; name alone for an empty
// dir.
std::string joined(const std::string& dir, const std::string& name) {
    std::size_t skip = 0;
    while (skip < name.size() && name[skip] == '/') ++skip;
    // An empty dir returns name with its leading slashes intact; otherwise they go, so
    // "/usr/lib/debug" and "/opt/app" make "/usr/lib/debug/opt/app".
    if (dir.empty()) return name;
    const std::string rest = name.substr(skip);
    return dir.back() == '/' ? dir + rest : dir + "/" + rest;
}

// CRC-32 (zlib's) of everything read from an open file.
uint32_t crc32OfFile(int fd) {
    uLong crc = ::crc32(0L, Z_NULL, 0);
    std::vector<unsigned char> block(64 * 1024);
    uint64_t offset = 0;
    for (;;) {
        const std::size_t n = QLMappedFile::readAt(fd, block.data(), block.size(), offset);
        crc = ::crc32(crc, block.data(), static_cast<uInt>(n));
        offset += n;
        // A short block marks the end. A file of exactly 131072 bytes takes a third read of 0
        // bytes, which leaves the checksum as it was.
        if (n < block.size()) break;
    }
    return static_cast<uint32_t>(crc);
}

}  // namespace

// Decides whether the file at the record's path can serve this module. The problem is reset first,
// since the record is reused from candidate to candidate, and each rejection stores its own
// reason.
bool QLElfReader::_checkDebugFile(QLDebugInfoFile& record, bool checkCrc) const {
    record.setProblem(QLDebugInfoFile::PROBLEM_NONE);
    const std::string& path = record.path();
    if (path == path_) {
        if (debugFileDebug_) QL_LOG_WARNING("ignoring debug info file identical to main module file [" << path_ << "]");
        record.setProblem(QLDebugInfoFile::PROBLEM_SAME_AS_MODULE);
        return false;
    }
    if (!FileExists(path)) {
        if (debugFileDebug_) QL_LOG_WARNING("debug info file " << path << " does not exist [" << path_ << "]");
        record.setProblem(QLDebugInfoFile::PROBLEM_NOT_FOUND);
        return false;
    }
    // One open of a regular file, made without waiting, serves the header
    // and the CRC; a FIFO or device at the path is refused unread.
    uint64_t size = 0;
    const QLFileDescriptor file = QLMappedFile::openRegularFile(path, size);
    unsigned char bytes[QLElfHeader::HEADER_SIZE] = {};
    const bool read = file.isOpen() && QLMappedFile::readAt(file.get(), bytes, sizeof bytes, 0) == sizeof bytes;
    // A failed or short read passes size 0, which leaves the header zeroed, so the file is
    // rejected below as not ELF.
    const QLElfHeader header(bytes, read ? sizeof bytes : 0, 0);
    // The class matters as well as the machine: openDebugFile picks the 32-bit or 64-bit reader by
    // this module's class, not the file's.
    if (!header.isElf() || header.architecture() != elfHeader_.architecture() ||
        header.is64Bit() != elfHeader_.is64Bit()) {
        if (debugFileDebug_) QL_LOG_WARNING("debug info file " << path << " is not a valid ELF file [" << path_ << "]");
        record.setProblem(QLDebugInfoFile::PROBLEM_MISMATCH);
        return false;
    }
    if (checkCrc) {
        const uint32_t crc = crc32OfFile(file.get());
        if (crc != record.expectedCrc32()) {
            if (debugFileDebug_)
                QL_LOG_WARNING("CRC check for debug info file \"" << path << "\" failed (0x" << std::hex << crc
                                                                  << "!=0x" << record.expectedCrc32() << std::dec
                                                                  << ") [" << path_ << "]");
            record.setProblem(QLDebugInfoFile::PROBLEM_CRC_MISMATCH);
            return false;
        }
    }
    record.setCalculatedCrc32(record.expectedCrc32());
    return true;
}

void QLElfReader::_searchDebugFile() const {
    std::string buildId;
    std::string noteDirectory;
    std::string noteFile;
    if (validSectionIndex(noteBuildIdSectionIdx) && elf_) {
        const Elf_Data* data = elf_getdata(elfSections_[static_cast<std::size_t>(noteBuildIdSectionIdx)], nullptr);
        std::string noteName;
        uint32_t noteType = 0;
        if (data && data->d_buf &&
            QLElfDebugFileKeys::readBuildIdNote(data->d_buf, data->d_size, noteName, noteType, noteDirectory,
                                                noteFile)) {
            if (debugFileDebug_)
                QL_LOG_DEBUG(path_ << " - noteName:" << noteName << " noteDescDir:" << noteDirectory
                                   << " noteDescFile:" << noteFile << " noteType:" << noteType);
            // The split descriptor is used below only if buildId is set, so a note of another
            // owner or type is read but leads to no path.
            if (QLElfDebugFileKeys::isGnuBuildId(noteName, noteType)) buildId = noteDirectory + noteFile;
        }
    }
    std::string linkName;
    uint32_t linkCrc = 0;
    if (validSectionIndex(debugLinkSectionIdx) && elf_) {
        const Elf_Data* data = elf_getdata(elfSections_[static_cast<std::size_t>(debugLinkSectionIdx)], nullptr);
        if (data && data->d_buf &&
            QLElfDebugFileKeys::readDebugLink(data->d_buf, data->d_size, needSwap_, linkName, linkCrc)) {
            if (debugFileDebug_)
                QL_LOG_DEBUG(path_ << " - debugLinkFileName:" << linkName << " debugLinkCrc32:" << linkCrc);
        } else if (debugFileDebug_) {
            QL_LOG_ERROR("failed to create debug link path for " << path_);
        }
    }

    QLDebugInfoFile record(*moduleId_, buildId, linkName, linkCrc, std::string());
    bool found = false;
    if (!buildId.empty()) {
        // Id bytes ab cd ef give /usr/lib/debug/.build-id/ab/cdef.debug.
        record.setPath(joined(joined(joined(DEBUG_DIR, ".build-id"), noteDirectory), noteFile + ".debug"));
        found = _checkDebugFile(record, false);
        // An empty path is the sign of no usable file. The problem stays, and is replaced if a
        // link candidate is tried.
        if (!found) record.setPath(std::string());
    }
    // A stored "../x/app.debug" becomes "app.debug", so each candidate below stays in its own
    // directory.
    const std::string link = QLElfDebugFileKeys::linkFileName(linkName);
    if (!found && !link.empty()) {
        const std::string dir = withoutLastComponent(path_);
        // For /usr/bin/app and link app.debug the order is /usr/bin/app.debug,
        // /usr/bin/.debug/app.debug, /usr/lib/debug/usr/bin/app.debug. A bare path "app" has an
        // empty dir and gives app.debug, .debug/app.debug and /usr/lib/debug/app.debug.
        const std::string candidates[] = {joined(dir, link), joined(joined(dir, ".debug"), link),
                                          joined(joined(DEBUG_DIR, dir), link)};
        for (const std::string& candidate : candidates) {
            record.setPath(candidate);
            found = _checkDebugFile(record, true);
            // The first match wins and keeps its path; if none matches, the problem of the last
            // candidate remains.
            if (found) break;
            record.setPath(std::string());
        }
    }
    debugInfoFile_ = record;
    if (debugFileDebug_) {
        if (found)
            QL_LOG_DEBUG("found debug info file " << record.path() << " for " << moduleId_->asFileId().path());
        else
            QL_LOG_DEBUG("failed to find debug info file for " << moduleId_->asFileId().path());
    }
}

void QLElfReader::_loadRelocs() const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (relocsLoaded_.load(std::memory_order_relaxed)) return;
    // Index 0 is the reserved null section in ELF, so pairs with a zero or negative side name no
    // real section and are skipped.
    for (const std::map<int32_t, int32_t>* map : {&relSectionMap_, &relaSectionMap_})
        for (const std::pair<const int32_t, int32_t>& entry : *map)
            if (entry.first > 0 && entry.second > 0)
                _loadSectionRelocs(static_cast<unsigned int>(entry.first), static_cast<unsigned int>(entry.second));
    relocsLoaded_.store(true, std::memory_order_release);
}

void QLElfReader::loadSymbolsOf(const QLModuleReader& reader, bool defined, bool undefined, bool labels) {
    const QLElfReader* elfReader = dynamic_cast<const QLElfReader*>(&reader);
    if (elfReader) elfReader->_loadSymbols(defined, undefined, labels);
}

void QLElfReader::_addPltSymbol(const boost::shared_ptr<QLSymbol>& symbol, QLRange<int>& range) const {
    addExtraSymbol(symbol, range, false);
}

void QLElfReader::_addOpdSymbol(const boost::shared_ptr<QLSymbol>& symbol, QLRange<int>& range) const {
    addExtraSymbol(symbol, range, true);
}

// Stores a symbol in the map of its section or, in a debug file's reader, hands it to the owner.
// The return after the hand-over keeps it out of the debug file's own maps.
void QLElfReader::addExtraSymbol(const boost::shared_ptr<QLSymbol>& symbol, QLRange<int>& range, bool opd) const {
    const QLSectionId& sectionId = symbol->symbolId().asSectionId();
    const std::size_t position = positionOfSection(sectionId);
    if (isDebugFile_ && ownerReader_) {
        if (debugSectionMap_.empty()) _initDebugFile();
        // The map is indexed by this file's section position and may lack an entry; such a symbol
        // is dropped with a warning.
        const QLSectionId* owner = position < debugSectionMap_.size() ? debugSectionMap_[position] : nullptr;
        const QLElfReader* ownerElf = dynamic_cast<const QLElfReader*>(ownerReader_);
        if (owner && owner->isValid() && ownerElf) {
            // Just the section changes; the offset is kept, so it must mean the same place in both
            // files. The owner then works out the position again from the new id.
            symbol->setSymbolId(QLSymbolId::uniqueSymbolId(*owner, symbol->symbolId().sectionOffset()));
            ownerElf->addExtraSymbol(symbol, range, opd);
        } else {
            warnWithoutOwnerSection("symbol", symbol->mangledName(), sectionId);
        }
        return;
    }
    SymbolMap& map = symbolMaps_.at(position);
    // An opd symbol gives way to one already in its range, while a plt symbol is stored without
    // this test.
    if (opd && map.containsValueForRange(range)) {
        if (debug_)
            QL_LOG_DEBUG(path_ << " - skipping opd symbol " << symbol->mangledName()
                               << " with overlapping symbol offset range " << range);
        return;
    }
    if (debug_) {
        const char* visibility = symbol->visibility() == QLSymbol::QLSymbolVisibilityLocal ? "local " : "global ";
        const char* type = symbol->type() == QLSymbol::QLSymbolTypeText   ? "text "
                           : symbol->type() == QLSymbol::QLSymbolTypeData ? "data "
                                                                          : "other ";
        QL_LOG_DEBUG(path_ << " - adding " << visibility << type << (opd ? " .opd symbol " : " .plt symbol ") << "\""
                           << symbol->mangledName() << "\" @ " << range);
    }
    symbol->setSymbolOwner(static_cast<const QLSymbolOwner*>(this));
    map.setValueForRange(symbol, range);
}

}  // namespace Quellora
