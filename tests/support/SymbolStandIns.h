// Stand-ins of the module model shared by the symbol and profile tests:
// module, section and symbol ids, a module that tests can name and register,
// a module reader that answers from tables and counts every question, and a
// scavenger with a fixed answer.
#ifndef QLTESTS_SYMBOLSTANDINS_H
#define QLTESTS_SYMBOLSTANDINS_H

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "QLCore/QLFileId.h"
#include "QLCore/QLModuleId.h"
#include "QLCore/QLSystemId.h"
#include "QLSymbol/QLLabel.h"
#include "QLSymbol/QLModule.h"
#include "QLSymbol/QLModuleReader.h"
#include "QLSymbol/QLSection.h"
#include "QLSymbol/QLSymbol.h"
#include "QLSymbol/QLSymbolScavenger.h"

namespace qltest {

using namespace Quellora;

// The fixed 1000 goes into every file id, so two calls with the same path, system and architecture
// build equal ids and name the same module.
inline const QLModuleId& ModuleId(const std::string& path, QLArchitecture architecture = QLArchitectureX86_64,
                                  const QLSystemId& system = QLSystemId::currentSystemId()) {
    const QLFileId& file = QLFileId::uniqueFileId(QLFileId(system, path, 1000ul));
    return QLModuleId::uniqueModuleId(QLModuleId(file, architecture));
}

// Takes the module's id and the section's position; CountingReader::addSection passes the position
// the section is about to get in sections_.
inline const QLSectionId& SectionId(const QLModuleId& module, int index) {
    return QLSectionId::uniqueSectionId(module, index);
}

// Goes through SectionId first, so equal module, section and offset lead to equal arguments at
// every step.
inline const QLSymbolId& SymbolId(const QLModuleId& module, int section, int offset) {
    return QLSymbolId::uniqueSymbolId(SectionId(module, section), offset);
}

// The architecture is taken from the module part of the id, so a symbol agrees with its module
// without the test naming it twice. No owner is set here; CountingReader::addSymbol does that for
// its own symbols.
inline boost::shared_ptr<QLSymbol> MakeSymbol(
    const QLSymbolId& id, const std::string& name = "", QLSymbol::QLSymbolType type = QLSymbol::QLSymbolTypeText,
    QLSymbol::QLSymbolVisibility visibility = QLSymbol::QLSymbolVisibilityGlobal) {
    return boost::shared_ptr<QLSymbol>(new QLSymbol(id, name, type, visibility, id.asModuleId().architecture()));
}

// A module whose id, name and sections a test sets.
class TestModule : public QLModule {
public:
    // moduleId_ is a pointer, so it takes the address of what uniqueModuleId returns; the
    // parameter itself may be a temporary of the caller, as in TestModule(ModuleId(path), name)
    // with a copied id.
    TestModule(const QLModuleId& id, const std::string& name) {
        moduleId_ = &QLModuleId::uniqueModuleId(id);
        name_ = name;
    }
    // Archiving writes nothing and unarchiving reads nothing, so the id and name stay as the
    // constructor set them.
    void encodeWithArchiver(QLArchiver*) const override {}
    void decodeWithUnarchiver(QLUnarchiver*) override {}
};

// The sections are set before the module is registered, so whoever finds it through the registry
// sees it complete. Tests that call this should empty the registry afterwards, as
// RegistryTest::TearDown does.
inline boost::shared_ptr<QLModule> RegisterModule(const QLModuleId& id, const std::string& name,
                                                  const QLModule::Sections& sections) {
    boost::shared_ptr<QLModule> module(new TestModule(id, name));
    module->setSections(sections);
    QLModule::registerModule(module);
    return module;
}

// A module reader over an image in memory whose answers come from tables:
// symbols and labels per section index, and for every symbol the same
// bytes, lines, relocation entries and properties. It counts each question
// and can wait a while inside the filling ones, to let threads meet there.
class CountingReader : public QLModuleReader {
public:
    // The values index counts_, so QuestionCount has to stay last: it equals the number of
    // questions before it, ten, and sizes the array. It is not itself a valid argument of count().
    enum Question {
        SymbolAtOffset,
        SymbolMap,
        Labels,
        SectionRelocations,
        Data,
        SourceLocations,
        HaveSourceLocations,
        SymbolRelocations,
        HaveRelocations,
        Properties,
        QuestionCount
    };

    // The base is constructed before image_, so it is given a null pointer and size 0 first, and
    // the body then points it at the bytes image_ holds.
    CountingReader(const QLModuleId& id, std::vector<unsigned char> image,
                   QLArchitecture architecture = QLArchitectureX86_64)
        : QLModuleReader(id.asFileId().path(), id, nullptr, 0, nullptr, 0, 0, 0, false), image_(std::move(image)) {
        architecture_ = architecture;
        const_cast<const unsigned char*&>(moduleData_) = image_.data();
        const_cast<unsigned long&>(moduleDataSize_) = image_.size();
        // Set explicitly because before C++20 a default-constructed atomic has no defined value.
        for (auto& count : counts_) count = 0;
    }

    // Appends a section (of class S) with this reader as owner; answers its
    // index.
    template <class S = QLSection>
    int addSection(const std::string& name, unsigned int attributes, const QLRange<unsigned long>& addresses,
                   const QLRange<long>& fileOffsets) {
        // The size before the append is the new section's position, and the same number goes into
        // its id. The first section gets 0, the second 1. S needs QLSection's constructor, which
        // ScavengingSection for one inherits.
        const int index = int(sections_.size());
        sections_.push_back(boost::shared_ptr<QLSection>(
            new S(this, SectionId(moduleId(), index), name, attributes, addresses, fileOffsets)));
        // The tables grow in step with sections_, since the answers look them up by section index
        // with at(). Entries of earlier sections are kept.
        tableSymbols_.resize(sections_.size());
        tableLabels_.resize(sections_.size());
        return index;
    }

    // A symbol of the reader's own table, owned by the reader.
    boost::shared_ptr<QLSymbol> addSymbol(int section, const QLRange<int>& range, const std::string& name,
                                          QLSymbol::QLSymbolType type = QLSymbol::QLSymbolTypeText) {
        // The id's offset is the start of the range, so id and table entry agree: a range located
        // at 0x40 gives a symbol with offset 0x40. The section must have been added before, or
        // at() below throws std::out_of_range.
        boost::shared_ptr<QLSymbol> symbol = MakeSymbol(SymbolId(moduleId(), section, range.location()), name, type);
        symbol->setSymbolOwner(this);
        tableSymbols_.at(std::size_t(section)).setValueForRange(symbol, range);
        return symbol;
    }

    // Labels are answered in the order they were added. As with symbols, the section has to exist
    // first.
    void addLabel(int section, const boost::shared_ptr<QLLabel>& label) {
        tableLabels_.at(std::size_t(section)).push_back(label);
    }

    int count(Question q) const { return counts_[q].load(); }

    // Answers of the symbol questions.
    bool declineData = false;
    // One switch for three answers: the reader-wide haveSourceLocationInfo, the per-symbol
    // question and the filling one. These switches are plain fields, unlike the atomic counts, so
    // set them before other threads start asking.
    bool haveLines = false;
    bool haveRelocations = false;
    // The throwing switches take effect after the question is counted, so a refused question still
    // shows in count().
    bool throwOnProperties = false;
    bool throwOnSymbolMap = false;
    bool throwOnLabels = false;
    // Zero means no wait. A longer delay holds a thread inside a filling answer, so that others
    // can arrive before it ends.
    std::chrono::microseconds fillDelay{0};

    void getSymbolAtSectionOffset(const QLSection& section, int offset, boost::shared_ptr<QLSymbol>& symbol,
                                  QLRange<int>& range) const override {
        ++counts_[SymbolAtOffset];
        // The section's index alone selects the table, and an index that was not added through
        // addSection throws std::out_of_range.
        symbol =
            tableSymbols_.at(std::size_t(section.sectionId().index())).valueAndRangeForLocation(offset, range, true);
    }
    void getSymbolMapForSection(const QLSection& section, QLRangeMap<int, boost::shared_ptr<QLSymbol>>& map,
                                bool add) const override {
        ++counts_[SymbolMap];
        // Thrown before the map is touched, so the caller's map keeps what it had.
        if (throwOnSymbolMap) throw std::runtime_error("symbol map refused");
        const auto& own = tableSymbols_.at(std::size_t(section.sectionId().index()));
        // With add the reader's symbols join those already in the map; without it they replace
        // them.
        if (add)
            map += own;
        else
            map = own;
    }
    void getLabelsForSection(const QLSection& section, std::vector<boost::shared_ptr<QLLabel>>& labels,
                             bool add) const override {
        ++counts_[Labels];
        if (throwOnLabels) throw std::runtime_error("labels refused");
        const auto& own = tableLabels_.at(std::size_t(section.sectionId().index()));
        // Only a fresh answer drops the earlier labels; with add, asking twice lists this
        // section's labels twice.
        if (!add) labels.clear();
        labels.insert(labels.end(), own.begin(), own.end());
    }
    // The map is left as it came, even when it is not meant to be added to; only the count records
    // the question.
    void getRelocationEntriesForSection(const QLSection&, QLRangeMap<int, QLReloc>&, bool) const override {
        ++counts_[SectionRelocations];
    }

    bool getDataForSymbol(const QLSymbol& symbol, boost::shared_ptr<QLData>& data) const override {
        ++counts_[Data];
        // The count is raised before the wait, so a test can see that a thread has entered while
        // it is still inside.
        pause();
        // A refusal leaves data untouched.
        if (declineData) return false;
        // The bytes are the symbol's mangled name, so a test can tell whose data it got: a mangled
        // name "main" yields four bytes.
        data.reset(new QLData(symbol.mangledName().data(), symbol.mangledName().size(), true));
        return true;
    }
    bool getSourceLocationsForSymbol(const QLSymbol&, QLSourceLocationMap<int>& map) const override {
        ++counts_[SourceLocations];
        pause();
        // Every symbol gets the same single entry, whatever its own range; without haveLines the
        // map is not changed.
        if (haveLines)
            map.setSourceLocationForOffsetRange(
                QLFileId::uniqueFileId(QLFileId(QLSystemId::currentSystemId(), "/src/lines.c", 1ul)), 42,
                QLRange<int>(0, 4));
        return haveLines;
    }
    bool haveSourceLocationInfoForSymbol(const QLSymbol&) const override {
        ++counts_[HaveSourceLocations];
        return haveLines;
    }
    bool getRelocationEntriesForSymbol(const QLSymbol&, std::vector<QLReloc>& entries) const override {
        ++counts_[SymbolRelocations];
        pause();
        // Appends one fixed entry and keeps those already in the vector, so two calls on the same
        // vector leave two.
        if (haveRelocations) entries.push_back(QLReloc(4, 0, 2, 1, "callee", 1, 0x40, 0x12));
        return haveRelocations;
    }
    bool haveRelocationEntriesForSymbol(const QLSymbol&) const override {
        ++counts_[HaveRelocations];
        return haveRelocations;
    }
    bool getPropertiesForSymbol(const QLSymbol&, QLPropertyMap& properties) const override {
        ++counts_[Properties];
        pause();
        // Set before the throw below, so a caller that catches the exception finds its map already
        // changed.
        properties.setStringForKey("counted", "origin");
        if (throwOnProperties) throw std::runtime_error("properties refused");
        return true;
    }
    bool haveSymbolInfo() const override { return true; }
    bool haveDynamicSymbolInfo() const override { return false; }
    bool haveSourceLocationInfo() const override { return haveLines; }
    bool haveFullUnwindInfo() const override { return false; }
    bool haveExceptionUnwindInfo() const override { return false; }

protected:
    // Every answer comes from the tables above: nothing to load.
    void _loadSymbols(bool, bool, bool) const override {}
    void _loadRelocs() const override {}
    void _loadDebugFile() const override {}
    void _findDebugFile() const override {}

private:
    void pause() const {
        if (fillDelay.count()) std::this_thread::sleep_for(fillDelay);
    }

    // The base's moduleData_ points into this vector, so it must not be resized or reassigned
    // after construction.
    std::vector<unsigned char> image_;
    std::vector<QLRangeMap<int, boost::shared_ptr<QLSymbol>>> tableSymbols_;
    std::vector<std::vector<boost::shared_ptr<QLLabel>>> tableLabels_;
    // Mutable because the questions are const methods, and atomic because several threads may ask
    // at once.
    mutable std::atomic<int> counts_[QuestionCount];
};

// A scavenger whose answer the test sets; counts its calls.
class FixedScavenger : public QLSymbolScavenger {
public:
    explicit FixedScavenger(const QLRange<int>& answer, bool found = true) : answer_(answer), found_(found) {}
    bool scavengeSymbolOffsetRange(const QLSection&, const int&, QLRange<int>& range, bool) const override {
        ++calls;
        // A miss overwrites the caller's range with an empty one instead of leaving the old value
        // in it.
        range = found_ ? answer_ : QLRange<int>(0, 0);
        return found_;
    }
    mutable std::atomic<int> calls{0};

protected:
    // Unlike scavengeSymbolOffsetRange, the two step methods do not count, and they fill in their
    // bound even when they answer false.
    bool _findSymbolStart(const QLSection&, const int&, int& start, bool) const override {
        start = answer_.location();
        return found_;
    }
    bool _findSymbolEnd(const QLSection&, const int&, int& end, bool) const override {
        end = answer_.end();
        return found_;
    }

private:
    QLRange<int> answer_;
    bool found_;
};

}  // namespace qltest

#endif
