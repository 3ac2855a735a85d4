#include "QLModule.h"

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/unordered_map.hpp>

#include "QLCore/QLException.h"

namespace Quellora {

namespace {

typedef boost::unordered_map<QLModuleId, boost::shared_ptr<QLModule>> Registry;

// Never destroyed, so that the registry outlives code running at exit.
struct RegistryState {
    Registry modules{11};
    boost::recursive_mutex lock;
};

RegistryState& registry() {
    static RegistryState& state = *new RegistryState();
    return state;
}

const bool kRegistryMade = (registry(), true);

}  // namespace

QLModule::QLModule() : moduleId_(&QLModuleId::invalidModuleId()) {}

QLModule::~QLModule() = default;

const QLModuleId& QLModule::moduleId() const {
    return *moduleId_;
}

const std::string& QLModule::name() const {
    return name_;
}

const QLModule::Sections& QLModule::sections() const {
    return sections_;
}

void QLModule::setSections(const Sections& sections) {
    sections_ = sections;
    sectionModuleOffsetMap_.clear();
    sectionDefaultAddressMap_.clear();
    for (const boost::shared_ptr<QLSection>& section : sections_) {
        if (!section) continue;
        if (section->fileOffsetRange().length() > 0)
            sectionModuleOffsetMap_.setValueForRange(section, section->fileOffsetRange());
        if (section->addressRange().length() != 0)
            sectionDefaultAddressMap_.setValueForRange(section, section->addressRange());
    }
}

const QLModule::SectionOffsetMap& QLModule::sectionModuleOffsetMap() const {
    return sectionModuleOffsetMap_;
}

const QLModule::SectionAddressMap& QLModule::sectionDefaultAddressMap() const {
    return sectionDefaultAddressMap_;
}

void QLModule::registerModule(const boost::shared_ptr<QLModule>& module) {
    if (!module) QL_THROW("invalid_argument: null object pointer");
    RegistryState& state = registry();
    boost::lock_guard<boost::recursive_mutex> lock(state.lock);
    const QLModuleId& id = module->moduleId();
    if (!id.isValid()) QL_THROW("invalid module id");
    const Registry::const_iterator found = state.modules.find(id);
    if (found != state.modules.end()) {
        if (found->second == module) return;
        QL_THROW("duplicate module id: " << id);
    }
    state.modules.emplace(id, module);
}

boost::shared_ptr<QLModule> QLModule::moduleWithId(const QLModuleId& id) {
    RegistryState& state = registry();
    boost::lock_guard<boost::recursive_mutex> lock(state.lock);
    const Registry::const_iterator found = state.modules.find(id);
    return found == state.modules.end() ? boost::shared_ptr<QLModule>() : found->second;
}

void QLModule::flushRegisteredModules() {
    Registry dropped;
    {
        RegistryState& state = registry();
        boost::lock_guard<boost::recursive_mutex> lock(state.lock);
        dropped.swap(state.modules);
        state.modules.rehash(11);
    }
    // Modules whose last reference was the registry's go here, outside the
    // lock.
}

}  // namespace Quellora
