/*
 * Represents one binary image: its id, path, name and time, its bytes, the sections over them and
 * the readers attached to it. The constructors map a path, map an open descriptor or take the
 * caller's memory; a failed mapping leaves the module without an image. addReader() and
 * setSections() take no lock, so they belong before the module is shared. Undefined symbols and
 * debug-info records are gathered from the readers on first request, under lock_, and kept.
 * Modules can also be archived, and looked up by id in a process-wide registry.
 */
#include "QLSymbol/QLModule.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <ios>
#include <limits>
#include <mutex>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/lock_guard.hpp>

#include "QLCore/Internal/QLTimeText.h"
#include "QLCore/QLArchitecture.h"
#include "QLCore/QLArchiver.h"
#include "QLCore/QLException.h"
#include "QLCore/QLFileId.h"
#include "QLCore/Internal/QLMappedFile.h"
#include "QLCore/Internal/QLRegistry.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLUnarchiver.h"
#include "QLSymbol/QLModuleReader.h"

namespace Quellora {

const std::string QLModule::PROPERTY_FILE_FORMAT("file_format");
const std::string QLModule::VAL_ELF32("ELF32");
const std::string QLModule::VAL_ELF64("ELF64");
const std::string QLModule::VAL_MACHO32("MachO32");
const std::string QLModule::VAL_MACHO64("MachO64");
const std::string QLModule::VAL_PE32("PE32");
const std::string QLModule::VAL_PE64("PE64");
const std::string QLModule::PROPERTY_FILE_TYPE("file_type");
const std::string QLModule::ELF_PROPERTY_OS_ABI("os_abi");
const std::string QLModule::ELF_PROPERTY_OS_ABI_VERSION("os_abi_ver");
const std::string QLModule::ELF_PROPERTY_GUID("guid");
const std::string QLModule::ELF_PROPERTY_ELF_HEADER_SIZE("elf_header_size");
const std::string QLModule::ELF_PROPERTY_PROGRAM_HEADER_SIZE("program_header_size");
const std::string QLModule::ELF_PROPERTY_SECTION_HEADER_SIZE("section_header_size");
const std::string QLModule::MACHO_PROPERTY_UUID("uuid");

namespace {

// Element names shared by encoding and decoding; changing one breaks the reading of documents
// already written. KeyArch is not written here but is still stepped over on reading.
const std::string KeyFileId("FileId");
const std::string KeyFileModTime("FileModTime");
const std::string KeyName("Name");
const std::string KeyVersion("Version");
const std::string KeyArch("Arch");
const std::string KeyBaseVMAddr("BaseVMAddr");
const std::string KeyBaseFileOff("BaseFileOff");
const std::string KeySections("Sections");
const std::string KeySection("Section");
const std::string KeyDebugInfoFiles("DebugInfoFiles");
const std::string KeyDebugInfoFile("DebugInfoFile");
const std::string KeyProperties("Properties");

typedef QLRegistry<QLModuleId, QLModule, &QLModule::moduleId> Registry;

// Never destroyed, so that the registry outlives code running at exit.
Registry& registry() {
    // Held here: the kind's name and the source's are made on the first call
    // only, not on every look-up.
    static Registry& made = Registry::leaked("module", QL_SOURCE);
    return made;
}

// Builds the registry while this file's statics are initialised instead of at the first look-up. A
// call from an earlier initialiser still works, since registry() builds it on demand.
const bool kRegistryMade = (registry(), true);

// The part of a path behind its last '/', '\' or ':'; the whole path when it
// holds none of them.
std::string lastComponent(const std::string& path) {
    // A path that ends in a separator gives an empty string, which is why the callers have a
    // further fallback: "/opt/lib/" gives nothing, "/opt/lib/a.so" gives "a.so".
    const std::string::size_type separator = path.find_last_of("/\\:");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string decodeText(QLUnarchiver* unarchiver, const std::string& key) {
    std::string text;
    unarchiver->decodeStringForKey(key, text);
    return text;
}

}  // namespace

// ---- construction ----

QLModule::QLModule(const QLModuleId& id, const std::string& path, long offset, const std::string& name)
    : moduleId_(&QLModuleId::uniqueModuleId(id)), path_(path), name_(name) {
    // Has to come first: setTimeAndName() looks the file up by path_, and mapFile() opens it.
    if (path_.empty()) path_ = moduleId_->asFileId().path();
    setTimeAndName(*moduleId_);
    mapFile(offset);
}

// This constructor does not close the descriptor. Time and size come from it and not from the
// path, so they describe the file that gets mapped even if the path now names another. That is why
// the name is settled here and not by setTimeAndName(), which would ask the path for the time.
QLModule::QLModule(const QLModuleId& id, int fd, const std::string& path, long offset, const std::string& name)
    : moduleId_(&QLModuleId::uniqueModuleId(id)), path_(path), name_(name) {
    if (path_.empty()) path_ = moduleId_->asFileId().path();
    if (name_.empty()) name_ = lastComponent(path_);
    if (name_.empty()) name_ = lastComponent(moduleId_->asFileId().path());
    struct stat info;
    if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        modifiedTime_ = QLFileId::TIME_T_EPOCH + boost::posix_time::seconds(static_cast<long>(info.st_mtime));
        mapDescriptor(fd, static_cast<uint64_t>(info.st_size), offset);
    } else {
        QL_LOG_DEBUG("failed to open module \"" << path_ << "\"");
    }
}

// Keeps the caller's pointer without copying, and no mapping_ holds the memory, so the bytes have
// to outlive the module and whatever reads them through it. Members are initialised in declaration
// order and path_ is read from moduleId_, so moduleId_ has to stay declared ahead of path_.
QLModule::QLModule(const QLModuleId& id, const void* bytes, unsigned long size, const std::string& name)
    : imageBytes_(static_cast<const unsigned char*>(bytes)),
      imageSize_(size),
      moduleId_(&QLModuleId::uniqueModuleId(id)),
      path_(moduleId_->asFileId().path()),
      name_(name) {
    setTimeAndName(*moduleId_);
}

QLModule::QLModule() : moduleId_(&QLModuleId::invalidModuleId()) {}

// Members go in reverse order of declaration: the sections before the
// readers that own them, the readers before the mapping.
QLModule::~QLModule() = default;

void QLModule::setTimeAndName(const QLModuleId& id) {
    if (FileExists(path_)) {
        modifiedTime_ = FileModifiedTime(path_);
    } else {
        // A file that is gone keeps the time its id recorded: whole seconds
        // since 1970, a signed 32-bit count.
        const int64_t seconds = static_cast<int64_t>(id.asFileId().order());
        // Outside that range the time is left as it was. An order of 86400 gives 2 January 1970,
        // while 2147483648 is one past the limit and is dropped.
        if (seconds >= std::numeric_limits<int32_t>::min() && seconds <= std::numeric_limits<int32_t>::max())
            modifiedTime_ = QLFileId::TIME_T_EPOCH + boost::posix_time::seconds(static_cast<long>(seconds));
    }
    // A name passed in wins, then the last part of path_, then that of the id's path, which helps
    // when path_ ends in a separator.
    if (name_.empty()) name_ = lastComponent(path_);
    if (name_.empty()) name_ = lastComponent(id.asFileId().path());
}

void QLModule::mapFile(long offset) {
    // Only a regular file is mapped, and it is opened without waiting: a
    // FIFO or device put at the path never blocks or is read.
    uint64_t fileSize = 0;
    const QLFileDescriptor file = QLMappedFile::openRegularFile(path_, fileSize);
    // Logged, not thrown: a module whose file cannot be opened still answers for its id, path and
    // name, with no image bytes.
    if (!file.isOpen()) {
        QL_LOG_DEBUG("failed to open module \"" << path_ << "\"");
        return;
    }
    mapDescriptor(file.get(), fileSize, offset);
}

void QLModule::mapDescriptor(int fd, uint64_t fileSize, long offset) {
    // Mapped from the descriptor itself, so the file mapped is the one the
    // descriptor holds, whatever its path names now.
    const boost::shared_ptr<QLMappedFile> mapping = boost::make_shared<QLMappedFile>();
    if (!mapping->map(fd, fileSize)) {
        QL_LOG_DEBUG("failed to open module \"" << path_ << "\"");
        return;
    }
    // Kept as a member because imageBytes_ points into the mapping.
    mapping_ = mapping;
    const uint64_t size = mapping->size();
    // The cast also catches a negative offset, which becomes a huge unsigned number. For a
    // 4096-byte file, offset 512 leaves an image of 3584 bytes, while 4096 leaves none.
    if (static_cast<uint64_t>(offset) < size) {
        imageBytes_ = static_cast<const unsigned char*>(mapping->data()) + offset;
        imageSize_ = size - static_cast<uint64_t>(offset);
    } else {
        QL_LOG_DEBUG("invalid offset 0x" << std::hex << static_cast<unsigned long>(offset) << std::dec
                                         << " for module \"" << path_ << "\"");
    }
}

// The order of calls matters in two ways: symbolWithName() asks the readers in the order added and
// takes the first match, and a reader added after undefinedSymbols() or debugInfoFiles() has been
// asked is missing from that list, which is collected once.
void QLModule::addReader(const boost::shared_ptr<QLModuleReader>& reader) {
    if (!reader) return;
    // Shares the mapping with the reader, so the image stays mapped even if the reader outlives
    // the module. A reader that already has a keep-alive retains its own.
    if (mapping_ && !reader->moduleDataKeepAlive()) reader->setModuleDataKeepAlive(mapping_);
    readers_.push_back(reader);
}

// ---- accessors ----

const QLModuleId& QLModule::moduleId() const { return *moduleId_; }

const boost::posix_time::ptime& QLModule::modifiedTime() const { return modifiedTime_; }

std::string QLModule::modifiedTimeAsString() const { return QLTimeText::format(modifiedTime_); }

const std::string& QLModule::path() const { return path_; }

const std::string& QLModule::name() const { return name_; }

const std::string& QLModule::version() const { return version_; }

unsigned long QLModule::baseAddress() const { return baseAddress_; }

long QLModule::baseFileOffset() const { return baseFileOffset_; }

// ---- sections ----

const QLModule::Sections& QLModule::sections() const { return sections_; }

// Rebuilds both look-up maps from nothing, so they match the new list. Null entries stay in
// sections_ but do not reach the maps. With a debug section at 0 to 0x500 and an allocated one at
// 0x100 to 0x200, address 0x150 finds the allocated section and 0x300 the debug one.
void QLModule::setSections(const Sections& sections) {
    sections_ = sections;
    sectionModuleOffsetMap_.clear();
    sectionDefaultAddressMap_.clear();
    for (const boost::shared_ptr<QLSection>& section : sections_) {
        if (!section) continue;
        // A section with an empty file range covers no module offset, so it is not entered.
        if (section->fileOffsetRange().length() > 0)
            sectionModuleOffsetMap_.setValueForRange(section, section->fileOffsetRange());
    }
    // Sections that take no memory (a linked image's debug sections all sit
    // at address 0 up) go in first, so the sections loaded at an address
    // always answer for it; within each kind a later section wins.
    for (const bool allocated : {false, true})
        for (const boost::shared_ptr<QLSection>& section : sections_)
            if (section && section->addressRange().length() != 0 &&
                bool(section->attributes() & QLSection::ATTRIBUTE_ALLOCATED) == allocated)
                sectionDefaultAddressMap_.setValueForRange(section, section->addressRange());
}

const QLModule::SectionOffsetMap& QLModule::sectionModuleOffsetMap() const { return sectionModuleOffsetMap_; }

const QLModule::SectionAddressMap& QLModule::sectionDefaultAddressMap() const { return sectionDefaultAddressMap_; }

boost::shared_ptr<QLSection> QLModule::sectionAtModuleOffset(const long& offset, QLRange<long>& range) const {
    return sectionModuleOffsetMap_.valueAndRangeForLocation(offset, range, true);
}

boost::shared_ptr<QLSection> QLModule::sectionAtDefaultAddress(const unsigned long& address,
                                                               QLRange<unsigned long>& range) const {
    return sectionDefaultAddressMap_.valueAndRangeForLocation(address, range, true);
}

// ---- symbols and collected lists ----

boost::shared_ptr<QLSymbol> QLModule::symbolWithName(const std::string& name) const {
    for (const boost::shared_ptr<QLModuleReader>& reader : readers_) {
        if (!reader) continue;
        boost::shared_ptr<QLSymbol> symbol = reader->symbolWithName(name);
        if (symbol) return symbol;
    }
    return boost::shared_ptr<QLSymbol>();
}

void QLModule::loadAllSymbols() {
    for (const boost::shared_ptr<QLSection>& section : sections_)
        if (section) section->loadAllSymbols();
}

const std::vector<std::string>& QLModule::undefinedSymbols() const {
    // The flag is first tested without the lock. Its acquire load pairs with the release store
    // that ends _loadUndefinedSymbols(), so a thread that sees it set also sees the finished list,
    // which that method does not touch again.
    if (!undefinedSymbolsCollected_.load(std::memory_order_acquire)) _loadUndefinedSymbols();
    return undefinedSymbols_;
}

void QLModule::_loadUndefinedSymbols() const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // Another thread may have collected while this one waited. The mutex already orders the
    // accesses, so a relaxed load is enough.
    if (undefinedSymbolsCollected_.load(std::memory_order_relaxed)) return;
    // Collected aside: a reader that throws leaves the list as it was, and
    // the next question collects again.
    std::vector<std::string> names;
    for (const boost::shared_ptr<QLModuleReader>& reader : readers_) {
        if (!reader) continue;
        const std::vector<std::string>& own = reader->undefinedSymbols();
        // Names are joined as they come, so one reported by two readers appears twice.
        names.insert(names.end(), own.begin(), own.end());
    }
    undefinedSymbols_.insert(undefinedSymbols_.end(), names.begin(), names.end());
    undefinedSymbolsCollected_.store(true, std::memory_order_release);
}

const std::vector<QLDebugInfoFile>& QLModule::debugInfoFiles() const {
    if (!debugInfoFilesCollected_.load(std::memory_order_acquire)) _loadDebugInfoFiles();
    return debugInfoFiles_;
}

void QLModule::_loadDebugInfoFiles() const {
    // Locks go in the order module, then reader. Code that holds a reader's lock and then asks for
    // this one could deadlock with it.
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (debugInfoFilesCollected_.load(std::memory_order_relaxed)) return;
    std::vector<QLDebugInfoFile> records;
    for (const boost::shared_ptr<QLModuleReader>& reader : readers_) {
        if (!reader) continue;
        // Called for its effect: it makes the reader search and fill debugInfoFile_, which is
        // copied below under the reader's lock.
        reader->debugInfoFile();
        // Copied under the reader's lock, which the search holds while it
        // writes the record.
        std::lock_guard<std::recursive_mutex> readerLock(reader->lock_);
        if (!reader->debugInfoFile_.debugLink().empty()) records.push_back(reader->debugInfoFile_);
    }
    // Appended, not assigned, so that records read by decodeWithUnarchiver() stay, ahead of those
    // the readers give.
    debugInfoFiles_.insert(debugInfoFiles_.end(), records.begin(), records.end());
    debugInfoFilesCollected_.store(true, std::memory_order_release);
}

// ---- text ----

void QLModule::getDescription(std::ostream& os) const {
    os << moduleId_->asFileId().path() << " [" << ArchitectureToPrettyString(moduleId_->architecture()) << "]";
}

std::ostream& operator<<(std::ostream& os, const QLModule& module) {
    module.getDescription(os);
    return os;
}

std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLModule>& module) {
    if (module) module->getDescription(os);
    return os;
}

// ---- archive ----

void QLModule::encodeWithArchiver(QLArchiver* archiver) const {
    // Elements are written in the order in which decodeWithUnarchiver() reads them, so the two
    // have to change together.
    archiver->encodeObjectForKey(moduleId_, KeyFileId);
    archiver->encodeTimeForKey(modifiedTime_, KeyFileModTime);
    archiver->encodeStringForKey(name_, KeyName);
    archiver->encodeStringForKey(version_, KeyVersion);
    char text[256];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(baseAddress_));
    archiver->encodeCStringForKey(text, KeyBaseVMAddr);
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(baseFileOffset_));
    archiver->encodeCStringForKey(text, KeyBaseFileOff);

    archiver->beginElementWithName(KeySections);
    for (const boost::shared_ptr<QLSection>& section : sections_) {
        if (!section) continue;
        if (!(section->sectionId().asModuleId() == *moduleId_))
            QL_LOG_WARNING("inconsistent section id=" << section->sectionId() << " for module id=" << *moduleId_);
        archiver->encodeObjectForKey(section.get(), KeySection);
    }
    archiver->endElementWithName(KeySections);

    archiver->beginElementWithName(KeyDebugInfoFiles);
    // The first request to debugInfoFiles() makes the readers search, so encoding a module can set
    // off that work and pass on what a reader throws.
    for (const QLDebugInfoFile& record : debugInfoFiles()) archiver->encodeObjectForKey(&record, KeyDebugInfoFile);
    archiver->endElementWithName(KeyDebugInfoFiles);

    archiver->encodeObjectForKey(&properties_, KeyProperties);
}

void QLModule::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    // The identity-aware form: a module id written earlier in the document
    // and referred to here reads back as that id.
    QLModuleId id;
    unarchiver->decodeObjectForKey(KeyFileId, &id);
    moduleId_ = &QLModuleId::uniqueModuleId(id);
    unarchiver->decodeTimeForKey(KeyFileModTime, modifiedTime_);
    unarchiver->decodeStringForKey(KeyName, name_);
    unarchiver->decodeStringForKey(KeyVersion, version_);
    // Stepped over when present and its value dropped, the architecture being taken from the
    // module id.
    if (unarchiver->hasValueForKey(KeyArch)) unarchiver->skipElementWithName(KeyArch);
    // An address in the upper half of 64 bits would saturate in strtoll, hence strtoull; the file
    // offset is signed. Base 0 accepts the 0x prefix written by encodeWithArchiver(), so 0x400000
    // reads back as 4194304.
    baseAddress_ = std::strtoull(decodeText(unarchiver, KeyBaseVMAddr).c_str(), nullptr, 0);
    baseFileOffset_ = std::strtoll(decodeText(unarchiver, KeyBaseFileOff).c_str(), nullptr, 0);

    unarchiver->enterElementWithName(KeySections);
    sections_.clear();
    while (unarchiver->hasValueForKey(KeySection)) {
        // A fresh pointer for each element, so a section is not decoded into the one before it.
        boost::shared_ptr<QLSection> section;
        unarchiver->decodeObjectForKey(KeySection, section);
        sections_.push_back(section);
    }
    unarchiver->exitElementWithName(KeySections);

    unarchiver->enterElementWithName(KeyDebugInfoFiles);
    QLDebugInfoFile record;
    while (unarchiver->hasValueForKey(KeyDebugInfoFile)) {
        unarchiver->decodeObjectForKey(KeyDebugInfoFile, &record);
        debugInfoFiles_.push_back(record);
    }
    unarchiver->exitElementWithName(KeyDebugInfoFiles);

    unarchiver->decodeObjectForKey(KeyProperties, static_cast<QLUnarchivable*>(&properties_));
}

// ---- registry ----

void QLModule::registerModule(const boost::shared_ptr<QLModule>& module) { registry().add(module); }

boost::shared_ptr<QLModule> QLModule::registerOrGetModule(const boost::shared_ptr<QLModule>& module) {
    return registry().addOrGet(module);
}

boost::shared_ptr<QLModule> QLModule::moduleWithId(const QLModuleId& id) { return registry().find(id); }

void QLModule::flushRegisteredModules() { registry().flush(); }

void QLModule::getModuleIdsForSystem(std::vector<QLModuleId>& ids, const QLSystemId& system) {
    ids.clear();
    // An invalid system id acts as a wildcard and lets each id through; a valid one has to equal
    // the system part of the module id.
    registry().collectIds(ids, [&system](const QLModuleId& id, const boost::shared_ptr<QLModule>&) {
        return !system.isValid() || id.asSystemId() == system;
    });
}

}  // namespace Quellora
