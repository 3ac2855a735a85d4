// Reads the source lines of an image whose debugging information is in DWARF
// Version 1 form (the ".debug" entries and the ".line" tables) with a parser
// of its own, and answers the source-line and property questions of
// QLSymbolOwner for the image's symbols. An ELF reader makes one when its
// DWARF reader finds no line tables.
#ifndef QLSYMBOL_QLDWARF1READER_H
#define QLSYMBOL_QLDWARF1READER_H

#include "QLSymbol/QLSymbolExport.h"

#include <atomic>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "QLCore/QLBoostConfig.h"
#include <boost/noncopyable.hpp>
#include <mutex>

#include "QLCore/QLFileId.h"
#include "QLCore/QLPropertyMap.h"
#include "QLCore/QLRangeMap2.h"
#include "QLSymbol/QLSourceLocationMap.h"
#include "QLSymbol/QLSymbolOwner.h"

namespace Quellora {

class QLModuleReader;

class QLSYMBOL_EXPORT QLDwarf1Reader : public QLSymbolOwner, private boost::noncopyable {
public:
    // One line-table row as kept: the index of its unit's source file in
    // sourceFileIds_, and the line.
    struct QLSrcLocPair : public std::pair<int, int> {
        QLSrcLocPair() : std::pair<int, int>(0, 0) {}
        QLSrcLocPair(int fileIndex, int line) : std::pair<int, int>(fileIndex, line) {}
    };

    // Set when QL_DWARF1_READER_DEBUG is present as the library loads.
    static bool dwarf1ReaderDebug_;

    // Finds the ".debug" and ".line" sections of the reader's image; reads
    // nothing else until the first question. The reader must outlive this
    // object.
    QLDwarf1Reader(const QLModuleReader* moduleReader, bool debug);
    ~QLDwarf1Reader() override;

    // The image has a ".debug" section; it has both ".debug" and ".line".
    bool haveDwarfInfo() const { return haveDwarfInfo_; }
    bool haveSourceLocationInfo() const { return haveSourceLocationInfo_; }

    // Passed on to the image's reader.
    bool getDataForSymbol(const QLSymbol& symbol, boost::shared_ptr<QLData>& data) const override;
    bool getRelocationEntriesForSymbol(const QLSymbol& symbol, std::vector<QLReloc>& entries) const override;
    bool haveRelocationEntriesForSymbol(const QLSymbol& symbol) const override;
    // Empties map, then fills it with the lines of a text symbol over offsets
    // from its first byte (each recorded row reaching up to the next, the
    // first down to the symbol's start, the last up to its end); true when
    // a row lies inside the symbol.
    bool getSourceLocationsForSymbol(const QLSymbol& symbol, QLSourceLocationMap<int>& map) const override;
    // True when a recorded row lies inside the text symbol's address range.
    bool haveSourceLocationInfoForSymbol(const QLSymbol& symbol) const override;
    // Adds the compiler, language and compilation directory of the symbol's
    // source files (keys already present keep their values); true when the
    // symbol has source lines.
    bool getPropertiesForSymbol(const QLSymbol& symbol, QLPropertyMap& properties) const override;

    // Reads every compilation unit's line table once, under mutex_. Nothing
    // is read (and the next question tries again) while either section has
    // no contents.
    void _loadSourceLocs() const;

    // The language text of a DWARF 1 language code ("unknown" for others);
    // the name of an attribute code ("AT_????" for others) and of a form
    // ("FORM_????" for others), as the debug listing writes them.
    static const char* _getLanguageName(uint32_t code);
    static const char* _getAttributeName(uint16_t code);
    static const char* _getFormName(unsigned int form);

private:
    typedef QLRangeMap<unsigned long, QLSrcLocPair> RowMap;

    const bool debug_;
    const QLModuleReader* const moduleReader_;
    const std::string path_;
    int debugSectionIndex_;
    int lineSectionIndex_;
    bool haveDwarfInfo_;
    bool haveSourceLocationInfo_;
    bool isElf_;
    mutable std::vector<QLFileId> sourceFileIds_;
    mutable RowMap sourceLocationPairMap_;
    mutable std::map<QLFileId, QLPropertyMap> sourceFileProperties_;
    mutable std::atomic<bool> sourceLocsLoaded_;
    mutable std::recursive_mutex mutex_;
};

// "(file index, line)", for the text form of the row map.
QLSYMBOL_EXPORT std::ostream& operator<<(std::ostream& os, const QLDwarf1Reader::QLSrcLocPair& pair);

}  // namespace Quellora

#endif
