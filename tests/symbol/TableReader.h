// A format reader for the module-reader tests: an image in memory (or a
// module's image) whose sections, defined symbols, labels, undefined names,
// relocation entries and separate debug file a test sets in tables. Its
// loaders keep the format readers' protocol (the reader's lock for the whole
// run, the flags tested again under it, everything added through the base,
// the flags set last) and count their runs; a test can make the next run
// throw halfway, or hold a run inside the loader until it lets it go.
#ifndef QLTESTS_TABLEREADER_H
#define QLTESTS_TABLEREADER_H

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "SilentModuleReader.h"
#include "SymbolTestSupport.h"

namespace SymbolTest {

using namespace Quellora;

class TableReader : public qltest::SilentModuleReader {
public:
    // Answers of the format questions.
    bool symbolTable = true;

    TableReader(const QLModuleId& id, const std::string& path, const void* data, unsigned long size,
                const QLModuleReader* owner = nullptr, long archiveOffset = 0, int archiveSectionIndex = 0)
        : SilentModuleReader(path, id, data, size, owner, archiveOffset, 0, archiveSectionIndex, false) {
        architecture_ = id.architecture();
    }

    // Appends a section with this reader as owner and its id in the module
    // (the base archive section index plus its position); answers the
    // position.
    int addSection(const std::string& name, unsigned int attributes, const QLRange<unsigned long>& addresses,
                   const QLRange<long>& fileOffsets) {
        const int position = appendSection(SectionId(moduleId(), baseArchiveSectionIndex() + int(sections_.size())),
                                           name, attributes, addresses, fileOffsets);
        definedTable_.resize(sections_.size());
        labelTable_.resize(sections_.size());
        relocationTable_.resize(sections_.size());
        return position;
    }

    // What the image's tables hold; read by the loaders. The symbol's id
    // names the section at that position.
    boost::shared_ptr<QLSymbol> define(int position, const QLRange<int>& range, const std::string& name,
                                       QLSymbol::QLSymbolType type = QLSymbol::QLSymbolTypeText) {
        const QLSymbolId& id =
            QLSymbolId::uniqueSymbolId(sections_.at(std::size_t(position))->sectionId(), range.location());
        boost::shared_ptr<QLSymbol> symbol = MakeSymbol(id, name, type);
        definedTable_.at(std::size_t(position)).push_back(Defined{symbol, range});
        return symbol;
    }
    boost::shared_ptr<QLLabel> label(int position, int offset, const std::string& name) {
        boost::shared_ptr<QLLabel> made(new QLLabel(sections_.at(std::size_t(position))->sectionId(), offset, name,
                                                    QLSymbol::QLSymbolTypeText, QLSymbol::QLSymbolVisibilityGlobal));
        labelTable_.at(std::size_t(position)).push_back(made);
        return made;
    }
    void undefined(const std::string& name) { undefinedTable_.push_back(name); }
    void relocation(int position, const QLRange<int>& range, const QLReloc& entry) {
        relocationTable_.at(std::size_t(position)).push_back(std::make_pair(range, entry));
    }
    // The record the debug-file search fills in and, when it names a path,
    // the reader made for that file.
    void setDebugFile(const QLDebugInfoFile& record, const boost::shared_ptr<TableReader>& reader) {
        debugRecord_ = record;
        debugReader_ = reader;
    }
    // For a debug-file reader, once its sections are made: the end of a
    // format reader's constructor.
    void finishConstruction() {
        if (isDebugFile()) _initDebugFile();
    }
    const std::vector<const QLSectionId*>& debugSectionMap() const { return debugSectionMap_; }
    const boost::shared_ptr<QLModuleReader>& debugFileReader() const { return debugFileReader_; }

    // The base's filling operations, for tests that drive them directly.
    void addDefined(const boost::shared_ptr<QLSymbol>& symbol, QLRange<int>& range) const {
        _addDefSymbol(symbol, range);
    }
    void addDefinedBatch(FoundSymbols& symbols) const { _addDefSymbols(symbols); }
    void addLabel(const boost::shared_ptr<QLLabel>& label) const { _addLabel(label); }
    void finalize() const { _finalizeZeroLengthSymbols(); }
    const SymbolMap& symbolMap(int position) const { return symbolMaps_.at(std::size_t(position)); }

    bool definedLoaded() const { return definedSymbolsLoaded_.load(); }
    bool debugFileLoaded() const { return debugFileLoaded_.load(); }

    // Runs of each loader that found something to load, and of the search.
    mutable std::atomic<int> symbolRuns{0};
    mutable std::atomic<int> relocationRuns{0};
    mutable std::atomic<int> debugFileRuns{0};
    mutable std::atomic<int> searches{0};
    // The next run of the defined-symbol loader throws after adding the
    // first half of each section's symbols.
    mutable std::atomic<bool> failNextDefinedRun{false};
    // The next run of the undefined-name loader throws before adding any.
    mutable std::atomic<bool> failNextUndefinedRun{false};
    // The next run of the defined-symbol loader waits, after adding the
    // first half of each section's symbols, until release() is called.
    void holdNextDefinedRun() {
        std::lock_guard<std::mutex> lock(holdMutex_);
        hold_ = true;
        held_ = false;
    }
    void waitUntilHeld() {
        std::unique_lock<std::mutex> lock(holdMutex_);
        holdChanged_.wait(lock, [this] { return held_; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(holdMutex_);
        hold_ = false;
        holdChanged_.notify_all();
    }

    bool haveSymbolInfo() const override { return symbolTable; }

protected:
    void _loadSymbols(bool defined, bool undefined, bool labels) const override {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        const bool wantDefined = defined && !definedSymbolsLoaded_;
        const bool wantUndefined = undefined && !undefinedSymbolsLoaded_;
        const bool wantLabels = labels && !labelsLoaded_;
        if (!wantDefined && !wantUndefined && !wantLabels) return;
        ++symbolRuns;
        if (!isDebugFile() && !debugFileLoaded_) _loadDebugFile();
        const TableReader* debugReader = static_cast<const TableReader*>(debugFileReader_.get());
        const bool fromDebugFile = debugReader && debugReader->haveSymbolInfo();
        if (wantDefined) {
            if (fromDebugFile) debugReader->_loadSymbols(true, false, false);
            for (std::size_t i = 0; i < definedTable_.size(); ++i) {
                const std::size_t half = (definedTable_[i].size() + 1) / 2;
                for (std::size_t k = 0; k < definedTable_[i].size(); ++k) {
                    if (k == half) pauseOrFail();
                    QLRange<int> range = definedTable_[i][k].range;
                    _addDefSymbol(definedTable_[i][k].symbol, range);
                }
            }
            _finalizeZeroLengthSymbols();
            definedSymbolsLoaded_ = true;
        }
        if (wantUndefined) {
            if (failNextUndefinedRun.exchange(false)) throw std::runtime_error("dynamic table unreadable");
            for (const std::string& name : undefinedTable_) _addUndefSymbol(name);
            undefinedSymbolsLoaded_ = true;
        }
        if (wantLabels) {
            if (fromDebugFile) debugReader->_loadSymbols(false, false, true);
            for (const auto& section : labelTable_)
                for (const boost::shared_ptr<QLLabel>& label : section) _addLabel(label);
            labelsLoaded_ = true;
        }
    }
    void _loadRelocs() const override {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        if (relocsLoaded_) return;
        ++relocationRuns;
        for (std::size_t i = 0; i < relocationTable_.size(); ++i)
            for (const auto& entry : relocationTable_[i])
                relocationMaps_[i].setValueForRange(entry.second, entry.first);
        relocsLoaded_ = true;
    }
    void _loadDebugFile() const override {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        if (debugFileLoaded_) return;
        ++debugFileRuns;
        _findDebugFile();
        if (!debugInfoFile_.path().empty()) debugFileReader_ = debugReader_;
        debugFileLoaded_ = true;
    }
    void _findDebugFile() const override {
        ++searches;
        debugInfoFile_ = debugRecord_;
    }

private:
    struct Defined {
        boost::shared_ptr<QLSymbol> symbol;
        QLRange<int> range;
    };

    void pauseOrFail() const {
        if (failNextDefinedRun.exchange(false)) throw std::runtime_error("symbol table unreadable");
        std::unique_lock<std::mutex> lock(holdMutex_);
        if (!hold_) return;
        held_ = true;
        holdChanged_.notify_all();
        holdChanged_.wait(lock, [this] { return !hold_; });
    }

    std::vector<std::vector<Defined>> definedTable_;
    std::vector<std::vector<boost::shared_ptr<QLLabel>>> labelTable_;
    std::vector<std::string> undefinedTable_;
    std::vector<std::vector<std::pair<QLRange<int>, QLReloc>>> relocationTable_;
    QLDebugInfoFile debugRecord_;
    boost::shared_ptr<TableReader> debugReader_;
    mutable std::mutex holdMutex_;
    mutable std::condition_variable holdChanged_;
    mutable bool hold_ = false;
    mutable bool held_ = false;
};

}  // namespace SymbolTest

#endif
