// The module object of the running Linux kernel: one for the kernel image
// ("vmlinux") and one for each loaded kernel module. It holds the kernel's
// text symbols that fall into its address range, keyed by offset from its
// start, shows them through its one section, and answers what those symbols
// ask their owner (bytes, source lines, relocations, properties) from a
// backing module: the kernel image file or the module's ".ko" file on disk,
// read as an ELF module and matched to the kernel's symbols by name.
#ifndef QLPROFILE_QLKERNELMODULELINUX_H
#define QLPROFILE_QLKERNELMODULELINUX_H

#include "QLProfile/QLProfileExport.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "QLCore/QLBoostConfig.h"
#include <boost/shared_ptr.hpp>
#include <boost/unordered_map.hpp>

#include "QLCore/QLRange.h"
#include "QLCore/QLRangeMap2.h"
#include "QLSymbol/QLModule.h"
#include "QLSymbol/QLSymbol.h"
#include "QLSymbol/QLSymbolOwner.h"

namespace Quellora {

class QLKernelSectionLinux;

class QLPROFILE_EXPORT QLKernelModuleLinux : public QLModule, public QLSymbolOwner {
public:
    typedef QLRangeMap<int, boost::shared_ptr<QLSymbol>> SymbolRangeMap;

    // Finds the backing file of the name (the kernel image for "vmlinux",
    // else the module file of that name under /lib/modules/<release>) and
    // makes the section. A module name without a file leaves the object
    // without a valid id, backing module or section.
    QLKernelModuleLinux(const std::string& name, const QLRange<unsigned long>& addressRange);
    // Removes the temporary files the object made first.
    ~QLKernelModuleLinux() override;

    // The backing file's path, a pseudo path ("<name>_0x<start>") when no
    // file was found, or empty when the name could not be resolved.
    const std::string& path() const override;
    virtual const QLRange<unsigned long>& addressRange() const;
    // Moves the module and its section to the range; symbols keep their
    // offsets (an ERROR when the start moves under existing symbols).
    virtual void setAddressRange(const QLRange<unsigned long>& range);

    // Owner operations: each answers from the backing module's symbol of the
    // same name and type, or false and empty without one.
    bool getDataForSymbol(const QLSymbol& symbol, boost::shared_ptr<QLData>& data) const override;
    bool getSourceLocationsForSymbol(const QLSymbol& symbol, QLSourceLocationMap<int>& map) const override;
    bool haveSourceLocationInfoForSymbol(const QLSymbol& symbol) const override;
    bool getRelocationEntriesForSymbol(const QLSymbol& symbol, std::vector<QLReloc>& entries) const override;
    bool haveRelocationEntriesForSymbol(const QLSymbol& symbol) const override;
    bool getPropertiesForSymbol(const QLSymbol& symbol, QLPropertyMap& properties) const override;

    // Steps of the kernel process's construction, which alone calls them:
    // adds one kernel symbol of length 1 at its offset from the module's
    // start, then stretches the symbols over the module once all are in.
    // The symbols of one batch of additions are kept as plain entries and
    // sorted into a flat table once, when they are stretched; a symbol
    // object is made the first time it is asked for.
    void _addSymbolAtAddress(uint64_t address, const std::string& name, QLSymbol::QLSymbolType type,
                             QLSymbol::QLSymbolVisibility visibility);
    void _fixSymbolRanges();
    // The backing symbol of that name and type, or an empty pointer.
    const boost::shared_ptr<QLSymbol>& _getBackingSymbolForSymbol(const QLSymbol& symbol) const;

    // Every symbol by its offset range, each made now if it was not yet.
    const SymbolRangeMap& symbolRangeMap() const;
    // The symbol whose range holds the offset and that range, or an empty
    // pointer and (0, 0); the same object every time. Read by the section,
    // complete before any section look-up.
    boost::shared_ptr<QLSymbol> symbolAtOffset(int offset, QLRange<int>& range) const;
    // Empty when none was made.
    const boost::shared_ptr<QLKernelSectionLinux>& section() const { return section_; }
    const boost::shared_ptr<QLModule>& backingModule() const { return backingModule_; }

    // Fills the map from module names to module files, once per program run
    // (again after a run that failed).
    static void _init();

protected:
    // A new empty file "/var/tmp/quellora-kernelmodule.XXXXXX", remembered
    // for removal; false (ERROR) when none could be made.
    bool _createTempFile(std::string& path);
    void _cleanupTempFiles();

private:
    typedef boost::unordered_map<std::string, boost::shared_ptr<QLSymbol>> BackingSymbolMap;
    typedef boost::unordered_map<std::string, int32_t> BackingLabelMap;

    void findKernelImage();
    bool uncompressKernelImage(const std::string& compressed);
    // The module's id, backing module and section; unresolved when the
    // module's name found no file (and was reported so).
    void makeBackingModule(bool unresolved);
    void indexBackingModule();

    // A kernel symbol before its object is made: its name lies in names_.
    // Sixteen bytes, so that the image's hundred thousand and more take few
    // fresh pages: a symbol whose name or kinds do not fit goes to the map.
    struct SymbolEntry {
        int32_t start;
        int32_t length;
        uint32_t nameAt;
        uint16_t nameLength;
        int8_t type;
        int8_t visibility;

        QLRange<int> range() const { return QLRange<int>(start, length); }
        QLSymbol::QLSymbolType symbolType() const { return static_cast<QLSymbol::QLSymbolType>(type); }
        QLSymbol::QLSymbolVisibility symbolVisibility() const {
            return static_cast<QLSymbol::QLSymbolVisibility>(visibility);
        }
    };
    // Where the symbols are: added but not yet stretched, in a flat table
    // sorted by offset, or (after anything else was asked) in the map.
    enum SymbolState { SymbolsAdded, SymbolsInTable, SymbolsInMap };

    std::string entryName(const SymbolEntry& entry) const;
    // The entry's object, made once. Called under symbolLock_.
    const boost::shared_ptr<QLSymbol>& entrySymbol(std::size_t index) const;
    // Moves the added entries or the table into the map, applying the added
    // ones one by one as addSymbolToMap does. Called under symbolLock_.
    // addSymbolToMap adds one symbol of length 1 over the map's entries: an
    // identical one at its offset is kept, as is a global one when both are.
    void moveSymbolsToMap() const;
    void addSymbolToMap(uint64_t address, int offset, const std::string& name, QLSymbol::QLSymbolType type,
                        QLSymbol::QLSymbolVisibility visibility) const;
    // Sorts the added entries into the table, keeping at each offset the one
    // addSymbolToMap would keep, stretched as fillGapsInRange stretches.
    void makeSymbolTable();

    QLRange<unsigned long> addressRange_;
    std::string path_;
    boost::shared_ptr<QLModule> backingModule_;
    BackingSymbolMap backingSymbolMap_;
    BackingLabelMap backingLabelMap_;
    boost::shared_ptr<QLKernelSectionLinux> section_;
    mutable SymbolRangeMap symbolRangeMap_;
    mutable std::recursive_mutex symbolLock_;
    mutable SymbolState symbolState_ = SymbolsAdded;
    std::string names_;
    // In the order added (SymbolsAdded), or sorted and stretched.
    mutable std::vector<SymbolEntry> entries_;
    mutable std::unordered_map<std::size_t, boost::shared_ptr<QLSymbol>> madeSymbols_;
    std::vector<std::string> tempFiles_;

    // Normalised module name ('-' read as '_') to the module file's path.
    static boost::unordered_map<std::string, std::string> moduleNamePathMap_;
    // Set when QL_KERNEL_MODULE_LINUX_DEBUG is in the environment at load.
    static const bool debug_;
};

}  // namespace Quellora

#endif
