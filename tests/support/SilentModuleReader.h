// A module reader over bytes in memory for tests, fuzz targets and
// benchmarks: every format question answers "nothing there" and every loader
// loads nothing, so a stand-in overrides only what it provides.
#ifndef QLTESTS_SILENTMODULEREADER_H
#define QLTESTS_SILENTMODULEREADER_H

#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "QLSymbol/QLModuleReader.h"
#include "QLSymbol/QLSection.h"

namespace qltest {

class SilentModuleReader : public Quellora::QLModuleReader {
public:
    using Quellora::QLModuleReader::QLModuleReader;

    bool haveSymbolInfo() const override { return false; }
    bool haveDynamicSymbolInfo() const override { return false; }
    bool haveSourceLocationInfo() const override { return false; }
    bool haveFullUnwindInfo() const override { return false; }
    bool haveExceptionUnwindInfo() const override { return false; }
    bool getSourceLocationsForSymbol(const Quellora::QLSymbol&, Quellora::QLSourceLocationMap<int>&) const override {
        return false;
    }
    bool haveSourceLocationInfoForSymbol(const Quellora::QLSymbol&) const override { return false; }
    bool getPropertiesForSymbol(const Quellora::QLSymbol&, Quellora::QLPropertyMap&) const override { return false; }

protected:
    // Appends a section owned by this reader, with the per-section
    // containers of the base sized to match; answers its position.
    int appendSection(const Quellora::QLSectionId& id, const std::string& name, unsigned int attributes,
                      const Quellora::QLRange<unsigned long>& addresses, const Quellora::QLRange<long>& fileOffsets) {
        const int position = int(sections_.size());
        sections_.push_back(boost::shared_ptr<Quellora::QLSection>(
            new Quellora::QLSection(this, id, name, attributes, addresses, fileOffsets)));
        symbolMaps_.resize(sections_.size());
        labels_.resize(sections_.size());
        relocationMaps_.resize(sections_.size());
        zeroLengthOffsets_.resize(sections_.size());
        return position;
    }

    void _loadSymbols(bool, bool, bool) const override {}
    void _loadRelocs() const override {}
    void _loadDebugFile() const override {}
    void _findDebugFile() const override {}
};

}  // namespace qltest

#endif
