#include "Linux/QLPerfProcessMaps.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "QLCore/QLBoostConfig.h"
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "Linux/QLPerfTaskInfo.h"
#include "Linux/QLPerfTaskInfoManager.h"
#include "QLCore/Internal/QLMappedPathLinux.h"
#include "QLCore/QLEffectiveUser.h"
#include "QLCore/QLFileId.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLModuleId.h"
#include "QLCore/QLThreadId.h"
#include "QLProfile/QLDebuggerLinux.h"
#include "QLProfile/QLProcess.h"
#include "QLProfile/QLProcessLinux.h"
#include "QLSymbol/Elf/QLElfHeader.h"
#include "QLSymbol/Elf/QLModuleElf.h"
#include "QLSymbol/QLModule.h"
#include "QLSymbol/QLSection.h"

namespace Quellora {

namespace {

// The module of a mapped file: the one registered for it, else one made now
// from the file as it is (found as root); null for a file that is gone or
// not ELF.
boost::shared_ptr<QLModule> moduleOfFile(const std::string& path) {
    if (path == "[vdso]") return QLDebuggerLinux::vdsoModule();
    // Files only: anonymous memory, the heap and the like have no path.
    if (path.size() < 2 || path[0] != '/' || path[1] == '/') return boost::shared_ptr<QLModule>();
    std::string file = path;
    if (QLMappedPathLinux::hasDeletedSuffix(file)) file.erase(file.size() - QLMappedPathLinux::kDeletedSuffix.size());
    if (file.compare(0, 5, "/dev/") == 0) return boost::shared_ptr<QLModule>();
    const QLEffectiveUser root(0, 0);
    const QLElfHeader header(file, 0);
    if (!header.isElf() || header.architecture() == QLArchitectureUnknown) return boost::shared_ptr<QLModule>();
    const QLModuleId& id = QLModuleId::uniqueModuleId(QLFileId::uniqueFileId(file), header.architecture());
    boost::shared_ptr<QLModule> module = QLModule::moduleWithId(id);
    if (!module)
        module = QLModule::registerOrGetModule(
            boost::shared_ptr<QLModule>(new QLModuleElf(id, std::string(), 0, std::string())));
    return module;
}

}  // namespace

void QLPerfProcessMaps::addMapping(int32_t pid, uint64_t start, uint64_t length, uint64_t offset, std::string_view path,
                                   uint64_t time) {
    if (pid <= 0 || length == 0) return;
    records_.push_back({time, pid, 0, {start, length, offset, std::string(path)}});
}

void QLPerfProcessMaps::addFork(int32_t pid, int32_t parent, uint64_t time) {
    if (pid <= 0 || parent <= 0 || pid == parent) return;
    records_.push_back({time, pid, parent, {}});
}

void QLPerfProcessMaps::apply(int32_t pid, const Mapping& mapping) {
    std::vector<Mapping>& list = mappings_[pid];
    // The files of a recording tell the same mappings one after another.
    if (std::find(list.begin(), list.end(), mapping) == list.end()) list.push_back(mapping);
}

void QLPerfProcessMaps::settle() {
    if (records_.empty()) return;
    std::stable_sort(records_.begin(), records_.end(),
                     [](const Record& a, const Record& b) { return a.time < b.time; });
    for (const Record& record : records_) {
        if (record.parent == 0) {
            apply(record.pid, record.mapping);
            continue;
        }
        const auto found = mappings_.find(record.parent);
        if (found == mappings_.end()) continue;
        const std::vector<Mapping> inherited = found->second;
        for (const Mapping& mapping : inherited) apply(record.pid, mapping);
    }
    records_.clear();
}

void QLPerfProcessMaps::clear() {
    records_.clear();
    mappings_.clear();
}

const std::vector<QLPerfProcessMaps::Mapping>* QLPerfProcessMaps::mappingsOf(int32_t pid) {
    settle();
    const auto found = mappings_.find(pid);
    return found == mappings_.end() ? nullptr : &found->second;
}

void QLPerfProcessMaps::registerEndedProcesses(const QLPerfTaskInfoManager& tasks) {
    settle();
    // The processes the task records name, once each.
    std::map<QLProcessId, int32_t> processes;
    for (const auto& entry : tasks.idMap()) {
        const QLPerfTaskInfo& task = *entry.second;
        if (!task.threadId || !task.threadId->isValid() || task.pid <= 0) continue;
        if (mappings_.count(task.pid)) processes.emplace(task.threadId->asProcessId(), task.pid);
    }
    std::map<std::string, boost::shared_ptr<QLModule>> modules;
    // One process's sections, in the order they are set.
    std::vector<std::pair<QLRange<unsigned long>, boost::shared_ptr<QLSection>>> placing;
    for (const auto& entry : processes) {
        const boost::shared_ptr<QLProcess> process = QLProcess::processWithId(entry.first, false, false);
        if (!process || process->isRunning() || !process->sectionMap().isEmpty()) continue;
        // Every mapping placed in the order told, a later one cutting what it
        // overlaps: the images a process ran before its last exec keep the
        // addresses no later mapping took, so that their samples resolve
        // too. A module starts where it was mapped last. The sections are
        // set together, so that the map's nodes come in one kept block.
        QLProcessLinux::ModuleAddrMap starts;
        placing.clear();
        for (const Mapping& mapping : mappings_.at(entry.second)) {
            auto known = modules.find(mapping.path);
            if (known == modules.end()) known = modules.emplace(mapping.path, moduleOfFile(mapping.path)).first;
            const boost::shared_ptr<QLModule>& module = known->second;
            if (!module) continue;
            starts[module->moduleId()] = mapping.start;
            // The file's own address of the mapping's first byte: the base
            // segment's address moved by where in the file the mapping begins.
            const uint64_t mapped =
                uint64_t(module->baseAddress()) - uint64_t(module->baseFileOffset()) + mapping.offset;
            const uint64_t bias = mapping.start - mapped;
            for (const boost::shared_ptr<QLSection>& section : module->sections()) {
                if (!section || !(section->attributes() & QLSection::ATTRIBUTE_ALLOCATED)) continue;
                const QLRange<unsigned long>& range = section->addressRange();
                if (range.length() == 0) continue;
                placing.emplace_back(QLRange<unsigned long>(range.location() + bias, range.length()), section);
            }
        }
        if (placing.empty()) continue;
        const boost::shared_ptr<QLProcess::SectionMap> placed = boost::make_shared<QLProcess::SectionMap>();
        QLProcess::SectionMap& sections = *placed;
        sections.setValuesForRangesInOrder(placing);
        if (sections.isEmpty()) continue;
        // Held as it was placed, without a copy.
        process->shareSectionMap(placed);
        if (QLProcessLinux* linux = dynamic_cast<QLProcessLinux*>(process.get()))
            linux->shareModuleAddrMap(boost::make_shared<QLProcessLinux::ModuleAddrMap>(std::move(starts)));
        QL_LOG_DEBUG("placed the modules of ended process " << entry.first << " from perf's mapping records");
    }
}

}  // namespace Quellora
