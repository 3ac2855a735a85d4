// One executable image known to the profiler (an executable, a shared
// library, an object file, an archive member or an image in memory): its
// identity, name and sections, with two range maps that find a section from a
// module file offset or a default address; and the process-wide registry of
// modules by id, through which sections and symbols find their module.
//
// Derived classes (the ELF module, the kernel's modules) assign the id and
// name and set the sections; the archive form comes with them.
#ifndef QLSYMBOL_QLMODULE_H
#define QLSYMBOL_QLMODULE_H

#include "QLSymbol/QLSymbolExport.h"

#include <string>
#include <vector>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "QLCore/QLModuleId.h"
#include "QLCore/QLRangeMap2.h"
#include "QLCore/QLUnarchivable.h"
#include "QLCore/QLUniqueArchivable.h"
#include "QLSection.h"

namespace Quellora {

class QLSYMBOL_EXPORT QLModule : public QLUniqueArchivable, public QLUnarchivable, private boost::noncopyable {
public:
    typedef std::vector<boost::shared_ptr<QLSection>> Sections;
    typedef QLRangeMap<long, boost::shared_ptr<QLSection>> SectionOffsetMap;
    typedef QLRangeMap<unsigned long, boost::shared_ptr<QLSection>> SectionAddressMap;

    // The invalid id, no name, no sections.
    QLModule();
    ~QLModule() override;

    virtual const QLModuleId& moduleId() const;
    virtual const std::string& name() const;
    // In index order: a section id's index is its position here.
    virtual const Sections& sections() const;
    // Copies the list and rebuilds both maps from it: each section's file
    // range (when longer than 0) and address range (when not 0) are set in
    // list order, so a later section owns what it overlaps of an earlier one.
    virtual void setSections(const Sections& sections);
    virtual const SectionOffsetMap& sectionModuleOffsetMap() const;
    virtual const SectionAddressMap& sectionDefaultAddressMap() const;

    // Throws QLException "invalid module id" for a module without a valid id
    // and "duplicate module id: <id>" when another module holds an equal id;
    // registering the same module again does nothing.
    static void registerModule(const boost::shared_ptr<QLModule>& module);
    // A copy of the registered pointer, or an empty one.
    static boost::shared_ptr<QLModule> moduleWithId(const QLModuleId& id);
    static void flushRegisteredModules();

protected:
    const QLModuleId* moduleId_;
    std::string name_;
    Sections sections_;
    SectionOffsetMap sectionModuleOffsetMap_;
    SectionAddressMap sectionDefaultAddressMap_;
};

}  // namespace Quellora

#endif
