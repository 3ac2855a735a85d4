// The archivable base of a session document: the identifier sets of
// everything a recording references (systems, processes, threads, sample
// contexts, modules, sections, symbols, source files), gathered from the
// subclass's data on first need, and the root attributes and identifier lists
// written ahead of the subclass's part of the document.
#ifndef QLPROFILE_QLSESSION_H
#define QLPROFILE_QLSESSION_H

#include "QLProfile/QLProfileExport.h"

#include <string>

#include "QLCore/QLBoostConfig.h"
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

class QLPROFILE_EXPORT QLSession : public QLArchivable, public QLUnarchivable {
public:
    typedef boost::unordered_set<QLSystemId> SystemIdSet;
    typedef boost::unordered_set<QLProcessId> ProcessIdSet;
    typedef boost::unordered_set<QLThreadId> ThreadIdSet;
    typedef boost::unordered_set<QLContext> ContextSet;
    typedef boost::unordered_set<QLModuleId> ModuleIdSet;
    typedef boost::unordered_set<QLSectionId> SectionIdSet;
    typedef boost::unordered_set<QLSymbolId> SymbolIdSet;
    typedef boost::unordered_set<QLFileId> FileIdSet;

    QLSession(bool prettyPrint, bool objectUniquing);
    ~QLSession() override;

    // Root attributes and the seven identifier lists; subclasses call it
    // first from their own encoding.
    void encodeWithArchiver(QLArchiver* archiver) const override;
    // Reads the seven identifier lists, each required; the gathered sets are
    // not marked as gathered.
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;

    // Each fills every set on first need (or when data were attached since
    // the last gathering).
    const SystemIdSet& systemIds() const;
    const ProcessIdSet& processIds() const;
    const ThreadIdSet& threadIds() const;
    const ContextSet& contexts() const;
    const ModuleIdSet& moduleIds() const;
    const SectionIdSet& sectionIds() const;
    const SymbolIdSet& symbolIds() const;
    const FileIdSet& sourceFileIds() const;

    // Clears and refills all eight sets from the subclass's data.
    virtual void gatherIdentifiers() const = 0;
    virtual std::string schemaNameSpace() const = 0;
    virtual std::string schemaInstance() const = 0;
    virtual std::string schemaLocation() const = 0;

protected:
    // Makes the next accessor call or encoding gather the sets again: a
    // subclass calls it whenever it attaches data.
    void _invalidateIdentifiers();
    void _gatherIfNeeded() const;

    mutable SystemIdSet systemIds_;
    mutable ProcessIdSet processIds_;
    mutable ThreadIdSet threadIds_;
    mutable ContextSet contexts_;
    mutable ModuleIdSet moduleIds_;
    mutable SectionIdSet sectionIds_;
    mutable SymbolIdSet symbolIds_;
    mutable FileIdSet sourceFileIds_;
    mutable bool gathered_;
    bool prettyPrint_;
    bool objectUniquing_;
};

}  // namespace Quellora

#endif
