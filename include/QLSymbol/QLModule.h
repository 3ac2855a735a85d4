// One executable image known to the profiler (an executable, a shared
// library, an object file, an archive member or an image in memory): its
// identity, path, name, version and modification time, its preferred load
// address, properties and sections, with two range maps that find a section
// from a module file offset or a default address; on first use, the names of
// the symbols it uses without defining them and the records of its separate
// debug files, collected from its readers. Also the process-wide registry of
// modules by id, through which sections and symbols find their module.
//
// The base knows no executable format: a derived class (the ELF module, the
// kernel's modules) attaches one reader per image of the file and fills the
// sections, base address and properties, all before the module is shared.
#ifndef QLSYMBOL_QLMODULE_H
#define QLSYMBOL_QLMODULE_H

#include "QLSymbol/QLSymbolExport.h"

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "QLCore/QLBoostConfig.h"
#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <mutex>

#include "QLCore/QLModuleId.h"
#include "QLCore/QLPropertyMap.h"
#include "QLCore/QLRange.h"
#include "QLCore/QLRangeMap2.h"
#include "QLCore/QLSystemId.h"
#include "QLCore/QLUnarchivable.h"
#include "QLCore/QLUniqueArchivable.h"
#include "QLSymbol/QLDebugInfoFile.h"
#include "QLSymbol/QLSection.h"
#include "QLSymbol/QLSymbol.h"

namespace Quellora {

class QLModuleReader;

class QLSYMBOL_EXPORT QLModule : public QLUniqueArchivable, public QLUnarchivable, private boost::noncopyable {
public:
    typedef std::vector<boost::shared_ptr<QLSection>> Sections;
    typedef QLRangeMap<long, boost::shared_ptr<QLSection>> SectionOffsetMap;
    typedef QLRangeMap<unsigned long, boost::shared_ptr<QLSection>> SectionAddressMap;
    typedef std::vector<boost::shared_ptr<QLModuleReader>> Readers;

    // Property keys and values.
    static const std::string PROPERTY_FILE_FORMAT;
    static const std::string VAL_ELF32;
    static const std::string VAL_ELF64;
    static const std::string VAL_MACHO32;
    static const std::string VAL_MACHO64;
    static const std::string VAL_PE32;
    static const std::string VAL_PE64;
    static const std::string PROPERTY_FILE_TYPE;
    static const std::string ELF_PROPERTY_OS_ABI;
    static const std::string ELF_PROPERTY_OS_ABI_VERSION;
    static const std::string ELF_PROPERTY_GUID;
    static const std::string ELF_PROPERTY_ELF_HEADER_SIZE;
    static const std::string ELF_PROPERTY_PROGRAM_HEADER_SIZE;
    static const std::string ELF_PROPERTY_SECTION_HEADER_SIZE;
    static const std::string MACHO_PROPERTY_UUID;

    // A module whose image starts offset bytes into the file at path, which
    // is mapped read-only as a whole. An empty path means the path of the
    // id's file; an empty name the last component of the path (after the
    // last '/', '\' or ':'). Only a regular file is mapped; a file that
    // cannot be, or an offset not below its size, leaves the module without
    // an image (logged at DEBUG). The modification time is the file's, or
    // the one recorded in the id when the file does not exist.
    QLModule(const QLModuleId& id, const std::string& path, long offset, const std::string& name);
    // The same over a file the caller has already opened and checked: the
    // image is mapped from the descriptor (which the caller keeps and
    // closes), the path only names the module (empty: the path of the id's
    // file). The modification time is the descriptor's file's. A descriptor
    // of anything but a regular file leaves the module without an image.
    QLModule(const QLModuleId& id, int fd, const std::string& path, long offset, const std::string& name);
    // A module over an image in memory, not copied: the caller keeps the
    // bytes alive and unchanged as long as the module and its readers live.
    // The path is the path of the id's file.
    QLModule(const QLModuleId& id, const void* bytes, unsigned long size, const std::string& name);
    // The invalid id, nothing else; the form decoding fills.
    QLModule();
    ~QLModule() override;

    void encodeWithArchiver(QLArchiver* archiver) const override;
    virtual const QLModuleId& moduleId() const;
    virtual const boost::posix_time::ptime& modifiedTime() const;
    // ISO 8601 extended, with ".0" added to whole seconds, or
    // "not-a-date-time": the archive's text of times.
    virtual std::string modifiedTimeAsString() const;
    virtual const std::string& path() const;
    virtual const std::string& name() const;
    virtual const std::string& version() const;
    virtual unsigned long baseAddress() const;
    virtual long baseFileOffset() const;
    // Collected from the readers on first use, in reader order.
    virtual const std::vector<std::string>& undefinedSymbols() const;
    // Every section's symbols and labels into its cache.
    virtual void loadAllSymbols();
    // The first reader's symbol of that mangled name; an empty pointer when
    // no reader has one.
    virtual boost::shared_ptr<QLSymbol> symbolWithName(const std::string& name) const;
    // The readers' records that name a debug link, collected on first use;
    // a decoded module answers the records its document held.
    virtual const std::vector<QLDebugInfoFile>& debugInfoFiles() const;
    // The section whose stored range holds the offset or address, with that
    // range (a remnant where a later section overlaps); an empty pointer and
    // (0, 0) when none does.
    virtual boost::shared_ptr<QLSection> sectionAtModuleOffset(const long& offset, QLRange<long>& range) const;
    virtual boost::shared_ptr<QLSection> sectionAtDefaultAddress(const unsigned long& address,
                                                                 QLRange<unsigned long>& range) const;
    // In index order: a section id's index is its position here.
    virtual const Sections& sections() const;
    // Copies the list and rebuilds both maps from it: each section's file
    // range (when longer than 0) and address range (when not 0) are set in
    // list order, so a later section owns what it overlaps of an earlier one.
    virtual void setSections(const Sections& sections);
    virtual const SectionOffsetMap& sectionModuleOffsetMap() const;
    virtual const SectionAddressMap& sectionDefaultAddressMap() const;
    // The path of the id's file and the architecture's display name:
    // "<path> [<architecture>]".
    virtual void getDescription(std::ostream& os) const;
    // Reads what encodeWithArchiver wrote into a default-constructed module.
    // Neither maps, path, image nor readers are rebuilt.
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;

    const QLPropertyMap& properties() const { return properties_; }
    QLPropertyMap& mutableProperties() { return properties_; }

    // Throws QLException "invalid module id" for a module without a valid id
    // and "duplicate module id: <id>" when another module holds an equal id;
    // registering the same module again does nothing.
    static void registerModule(const boost::shared_ptr<QLModule>& module);
    // Registers the module unless another module holds an equal id, in one
    // step under the registry's lock, and answers the registered module
    // (the other one when there was one). Throws QLException "invalid module
    // id" like registerModule.
    static boost::shared_ptr<QLModule> registerOrGetModule(const boost::shared_ptr<QLModule>& module);
    // A copy of the registered pointer, or an empty one.
    static boost::shared_ptr<QLModule> moduleWithId(const QLModuleId& id);
    static void flushRegisteredModules();
    // Replaces ids by the ids of the registered modules of one system, or of
    // all systems when the system id is not valid; in no particular order.
    static void getModuleIdsForSystem(std::vector<QLModuleId>& ids, const QLSystemId& system);

protected:
    // The collecting hooks: each runs once under the module's lock.
    virtual void _loadUndefinedSymbols() const;
    virtual void _loadDebugInfoFiles() const;

    // Appends a reader of one of the file's images and lets it keep the
    // file mapping alive in the blobs it makes.
    void addReader(const boost::shared_ptr<QLModuleReader>& reader);

    // Read-only mapping of the whole module file, shared with the readers
    // as their keep-alive; null unless the module was made from a file that
    // could be mapped.
    boost::shared_ptr<const void> mapping_;
    // The module's image: the mapping from the constructor's offset on, or
    // the caller's bytes; null and 0 when there is none.
    const unsigned char* imageBytes_ = nullptr;
    unsigned long imageSize_ = 0;
    // One per image of the file, in file order.
    Readers readers_;
    const QLModuleId* moduleId_;
    boost::posix_time::ptime modifiedTime_{boost::posix_time::not_a_date_time};
    std::string path_;
    std::string name_;
    std::string version_;
    unsigned long baseAddress_ = 0;
    long baseFileOffset_ = 0;
    QLPropertyMap properties_;
    Sections sections_;
    SectionOffsetMap sectionModuleOffsetMap_;
    SectionAddressMap sectionDefaultAddressMap_;
    mutable std::vector<std::string> undefinedSymbols_;
    mutable std::vector<QLDebugInfoFile> debugInfoFiles_;
    // Guards the two collecting hooks.
    mutable std::recursive_mutex lock_;
    mutable std::atomic<bool> undefinedSymbolsCollected_{false};
    mutable std::atomic<bool> debugInfoFilesCollected_{false};

private:
    // Steps shared by the path and memory constructors once the path is
    // known: the modification time and the name.
    void setTimeAndName(const QLModuleId& id);
    void mapFile(long offset);
    // Maps the regular file of fileSize bytes the descriptor holds.
    void mapDescriptor(int fd, uint64_t fileSize, long offset);
};

QLSYMBOL_EXPORT std::ostream& operator<<(std::ostream& os, const QLModule& module);
// Nothing for an empty pointer.
QLSYMBOL_EXPORT std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLModule>& module);

}  // namespace Quellora

#endif
