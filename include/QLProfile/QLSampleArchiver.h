// The sample store template: the samples of one kind that a recording made,
// held through shared pointers in the order stored, written into and read
// from a session document, and able to name every identifier its samples
// reference. No lock: callers serialise every use of one store.
#ifndef QLPROFILE_QLSAMPLEARCHIVER_H
#define QLPROFILE_QLSAMPLEARCHIVER_H

#include <cstdint>
#include <vector>

#include "QLCore/QLBoostConfig.h"
#include <boost/noncopyable.hpp>
#include <boost/unordered_set.hpp>

#include "QLCore/QLArchivable.h"
#include "QLCore/QLContext.h"
#include "QLCore/QLFileId.h"
#include "QLCore/QLModuleId.h"
#include "QLCore/QLProcessId.h"
#include "QLCore/QLSectionId.h"
#include "QLCore/QLSymbolId.h"
#include "QLCore/QLSystemId.h"
#include "QLCore/QLThreadId.h"
#include "QLCore/QLUnarchivable.h"

namespace Quellora {

template <class SamplePointer>
class QLSampleArchiver : private boost::noncopyable, public QLArchivable, public QLUnarchivable {
public:
    typedef SamplePointer Sample;
    typedef std::vector<SamplePointer> Samples;
    typedef boost::unordered_set<QLSystemId> SystemIdSet;
    typedef boost::unordered_set<QLProcessId> ProcessIdSet;
    typedef boost::unordered_set<QLThreadId> ThreadIdSet;
    typedef boost::unordered_set<QLContext> ContextSet;
    typedef boost::unordered_set<QLModuleId> ModuleIdSet;
    typedef boost::unordered_set<QLSectionId> SectionIdSet;
    typedef boost::unordered_set<QLSymbolId> SymbolIdSet;
    typedef boost::unordered_set<QLFileId> FileIdSet;

    ~QLSampleArchiver() override = default;

    void encodeWithArchiver(QLArchiver* archiver) const override = 0;
    virtual uint64_t size() const { return samples_.size(); }
    virtual const Samples& samples() const { return samples_; }
    // Drops the store's reference to every sample.
    virtual void clear() { samples_.clear(); }
    // Adds to the sets (never removes) the systems, processes, threads,
    // contexts, modules, sections, symbols and source files the samples
    // reference; what the sets already hold is not gathered again.
    virtual void getIdentifiers(SystemIdSet& systems, ProcessIdSet& processes, ThreadIdSet& threads,
                                ContextSet& contexts, ModuleIdSet& modules, SectionIdSet& sections,
                                SymbolIdSet& symbols, FileIdSet& files) const = 0;

protected:
    QLSampleArchiver() = default;

    Samples samples_;
};

}  // namespace Quellora

#endif
