/*
 * Holds what one recording produced, namely its configuration, times, properties and up to three
 * kinds of sample data, and turns it into a session document and back. The identifiers found in
 * the sample data decide which source files, symbols, modules, systems, processes and threads are
 * written along with it. Reading registers those objects in their program-wide registries first
 * and takes the session info and the sample data afterwards. Both directions visit the elements in
 * the same order.
 */
#include "QLProfile/QLSessionProfile.h"

#include <vector>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLException.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLSystem.h"
#include "QLCore/QLUnarchiver.h"
#include "QLProfile/QLProcess.h"
#include "QLProfile/QLSessionConfig.h"
#include "QLProfile/QLSessionDataCallStackTenures.h"
#include "QLProfile/QLSessionDataSystemCallTenures.h"
#include "QLProfile/QLSessionDataThreadTenures.h"
#include "QLProfile/QLThread.h"
#include "QLSymbol/QLModule.h"
#include "QLSymbol/QLSourceFile.h"
#include "QLSymbol/QLSymbol.h"

namespace Quellora {

const std::string QLSessionProfile::KeyCollectCallStacks("collect_callstacks");
const std::string QLSessionProfile::KeyMonitorProcessExits("monitor_proc_exits");
const std::string QLSessionProfile::KeyAllowPowerManagement("allow_power_mgmt");
const std::string QLSessionProfile::KeyGatherKernelSymbols("gather_kernel_symbols");
const std::string QLSessionProfile::KeyProfileCpuBufferSize("profile_cpu_buffer_size");
const std::string QLSessionProfile::KeyProfileBufferMultiple("profile_buffer_multiple");
const std::string QLSessionProfile::KeyProfileBufferWatershedPercent("profile_buffer_watershed_percent");
const std::string QLSessionProfile::KeyNotifyBufferSize("notify_buffer_size");
const std::string QLSessionProfile::KeyNotifyBufferWatershedPercent("notify_buffer_watershed_percent");
const std::string QLSessionProfile::KeyProfileDriverName("profile_driver");
const std::string QLSessionProfile::KeyProfileDriverIdentifier("profile_driver_id");
const std::string QLSessionProfile::KeyNotifyDriverName("notify_driver");
const std::string QLSessionProfile::KeyNotifyDriverIdentifier("notify_driver_id");

namespace {

// Element and value names of the document, shared by encoding and decoding. Changing one changes
// the format: a document written under the old name no longer matches what decoding looks for.
const std::string kSourceFiles("SourceFiles");
const std::string kSourceFile("SourceFile");
const std::string kSymbols("Symbols");
const std::string kSymbol("Symbol");
const std::string kModules("Modules");
const std::string kModule("Module");
const std::string kSystems("Systems");
const std::string kSystem("System");
const std::string kProcesses("Processes");
const std::string kProcess("Process");
const std::string kThreads("Threads");
const std::string kThread("Thread");
const std::string kSessionInfo("SessionInfo");
const std::string kConfig("Config");
const std::string kStartTime("StartTime");
const std::string kEndTime("EndTime");
const std::string kProperties("Properties");
const std::string kNotes("Notes");
const std::string kSessionData("SessionData");
const std::string kCallStackData("CallStackData");
const std::string kSysCallData("SysCallData");
const std::string kThreadTenureData("ThreadTenureData");

// The project's own namespace of session documents, the same in every one.
const char* const kNameSpace = "urn:quellora:session";
const char* const kSchemaInstance = "http://www.w3.org/2001/XMLSchema-instance";
const char* const kSchemaLocation = "VeskFileFormat.xsd";

// One object list: the registered object of each identifier, or an ERROR for
// an identifier whose object is not registered.
template <class Set, class Lookup>
void encodeObjects(QLArchiver* archiver, const Set& ids, const std::string& list, const std::string& item,
                   const char* missing, Lookup lookup) {
    // The list element is written even when there are no ids, because decodeObjects enters it
    // without asking whether it is there.
    archiver->beginElementWithName(list);
    for (const auto& id : ids) {
        const auto object = lookup(id);
        // An unregistered id costs only its own entry. With ids 3 and 7 and only 7 registered, the
        // list gets one item and the log names 3.
        if (object)
            archiver->encodeObjectForKey(object.get(), item);
        else
            QL_LOG_ERROR(missing << id);
    }
    archiver->endElementWithName(list);
}

// One object list read whole.
template <class T>
std::vector<boost::shared_ptr<T>> decodeObjects(QLUnarchiver* unarchiver, const std::string& list,
                                                const std::string& item) {
    unarchiver->enterElementWithName(list);
    std::vector<boost::shared_ptr<T>> objects;
    // The loop relies on each decodeObjectForKey moving past the item it read, so that
    // hasValueForKey turns false after the last one. An empty list gives an empty vector. A
    // pointer the read leaves null is kept in the vector, which is why the check functions test
    // for null.
    while (unarchiver->hasValueForKey(item)) {
        boost::shared_ptr<T> object;
        unarchiver->decodeObjectForKey(item, object);
        objects.push_back(object);
    }
    unarchiver->exitElementWithName(list);
    return objects;
}

// Registered in document order; a second read of a document takes the
// objects already registered.
template <class T, class Register>
void registerObjects(const std::vector<boost::shared_ptr<T>>& objects, Register reg) {
    for (const boost::shared_ptr<T>& object : objects) reg(object);
}

// A document whose objects contradict its own identifiers is refused before
// its objects are registered: registered, they would stand for the
// identifiers in every later document of the same program.

// Every symbol the document lists comes with its object (or is known
// already): a symbol missing here would be registered nameless with the
// modules that hold it.
void checkSymbols(const QLSession::SymbolIdSet& listed, const std::vector<boost::shared_ptr<QLSymbol>>& symbols) {
    // The ids that came with an object are collected first, so that each listed id then needs one
    // set lookup. The registry is asked only for ids not in that set, and the first id found in
    // neither place ends the decoding. With 4 and 9 listed, an object for 4 alone and 9
    // unregistered, the exception names 9.
    QLSession::SymbolIdSet held;
    for (const boost::shared_ptr<QLSymbol>& symbol : symbols)
        if (symbol) held.insert(symbol->symbolId());
    for (const QLSymbolId& id : listed)
        if (!held.count(id) && !QLSymbol::symbolWithId(id))
            QL_THROW("damaged session document: symbol " << id << " is listed without its object");
}

// A module's sections are found by position: the section at position i
// carries the module's id and index i.
void checkModules(const std::vector<boost::shared_ptr<QLModule>>& modules) {
    for (const boost::shared_ptr<QLModule>& module : modules) {
        if (!module) continue;
        const QLModule::Sections& sections = module->sections();
        for (std::size_t i = 0; i < sections.size(); ++i) {
            // An empty position is allowed and skipped; the sections after it must still carry
            // their own position, not a count of the sections present.
            if (!sections[i]) continue;
            const QLSectionId& id = sections[i]->sectionId();
            // At position 2 a section with index 2 passes, while one with index 3, or one with
            // another module's id, is refused. The test for a negative index comes before the
            // cast, so the comparison with i sees only non-negative values.
            if (!(id.asModuleId() == module->moduleId()) || id.index() < 0 || static_cast<std::size_t>(id.index()) != i)
                QL_THROW("damaged session document: module " << module->name() << " holds section " << id
                                                             << " at position " << i);
        }
    }
}

}  // namespace

// Meant to be filled by decodeWithUnarchiver: until then there is no configuration and the times
// are not valid dates, which is the default state of a ptime.
QLSessionProfile::QLSessionProfile() : QLSession(false, true) {}

QLSessionProfile::QLSessionProfile(const boost::shared_ptr<QLSessionConfig>& config,
                                   const boost::posix_time::ptime& beginTime, const boost::posix_time::ptime& endTime,
                                   bool prettyPrint, bool objectUniquing)
    : QLSession(prettyPrint, objectUniquing), config_(config), beginTime_(beginTime), endTime_(endTime) {}

QLSessionProfile::~QLSessionProfile() {}

std::string QLSessionProfile::schemaNameSpace() const { return kNameSpace; }
std::string QLSessionProfile::schemaInstance() const { return kSchemaInstance; }
std::string QLSessionProfile::schemaLocation() const { return kSchemaLocation; }

const boost::shared_ptr<QLSessionConfig>& QLSessionProfile::config() const { return config_; }
void QLSessionProfile::setBeginTime(const boost::posix_time::ptime& time) { beginTime_ = time; }
const boost::posix_time::ptime& QLSessionProfile::beginTime() const { return beginTime_; }
void QLSessionProfile::setEndTime(const boost::posix_time::ptime& time) { endTime_ = time; }
const boost::posix_time::ptime& QLSessionProfile::endTime() const { return endTime_; }
const QLPropertyMap& QLSessionProfile::properties() const { return properties_; }
// Writing through this reference does not invalidate the identifiers, and need not:
// gatherIdentifiers looks at the sample data only.
QLPropertyMap& QLSessionProfile::mutableProperties() { return properties_; }

void QLSessionProfile::setCallStackData(const boost::shared_ptr<QLSessionDataCallStackTenures>& data) {
    callStackData_ = data;
    // The identifiers are derived from the sample data, so each of the three data setters
    // invalidates them once its pointer is replaced. Without this, ids gathered from the previous
    // data could be taken for those of the new data. A null pointer is accepted and leaves that
    // kind of data out of both gathering and encoding.
    _invalidateIdentifiers();
}

const boost::shared_ptr<QLSessionDataCallStackTenures>& QLSessionProfile::callStackData() const {
    return callStackData_;
}

void QLSessionProfile::setSystemCallData(const boost::shared_ptr<QLSessionDataSystemCallTenures>& data) {
    systemCallData_ = data;
    _invalidateIdentifiers();
}

const boost::shared_ptr<QLSessionDataSystemCallTenures>& QLSessionProfile::systemCallData() const {
    return systemCallData_;
}

void QLSessionProfile::setThreadTenureData(const boost::shared_ptr<QLSessionDataThreadTenures>& data) {
    threadTenureData_ = data;
    _invalidateIdentifiers();
}

const boost::shared_ptr<QLSessionDataThreadTenures>& QLSessionProfile::threadTenureData() const {
    return threadTenureData_;
}

void QLSessionProfile::gatherIdentifiers() const {
    // The sets are emptied once and then passed to each kind of data in turn, so they end up with
    // the union: a thread that appears in both call stacks and thread tenures is listed once. The
    // method is const but rewrites these members and takes no lock itself, so two threads must not
    // run it on the same profile at once.
    systemIds_.clear();
    processIds_.clear();
    threadIds_.clear();
    contexts_.clear();
    moduleIds_.clear();
    sectionIds_.clear();
    symbolIds_.clear();
    sourceFileIds_.clear();
    // Data without a store adds no identifiers. encodeWithArchiver still writes such data, since
    // it tests only the data pointer.
    if (callStackData_ && callStackData_->store())
        callStackData_->getIdentifiers(systemIds_, processIds_, threadIds_, contexts_, moduleIds_, sectionIds_,
                                       symbolIds_, sourceFileIds_);
    if (threadTenureData_ && threadTenureData_->store())
        threadTenureData_->getIdentifiers(systemIds_, processIds_, threadIds_, contexts_, moduleIds_, sectionIds_,
                                          symbolIds_, sourceFileIds_);
    if (systemCallData_ && systemCallData_->store())
        systemCallData_->getIdentifiers(systemIds_, processIds_, threadIds_, contexts_, moduleIds_, sectionIds_,
                                        symbolIds_, sourceFileIds_);
}

void QLSessionProfile::encodeWithArchiver(QLArchiver* archiver) const {
    // The base part goes first. The lists below use the id sets as they stand when it returns;
    // nothing later in this method gathers them.
    QLSession::encodeWithArchiver(archiver);

    encodeObjects(archiver, sourceFileIds_, kSourceFiles, kSourceFile, "failed to lookup source file: ",
                  [](const QLFileId& id) { return QLSourceFile::sourceFileWithId(id); });
    // Symbols are written ahead of modules because decodeWithUnarchiver reads the lists in this
    // order and needs the symbols registered before it reads a module.
    encodeObjects(archiver, symbolIds_, kSymbols, kSymbol,
                  "failed to lookup symbol: ", [](const QLSymbolId& id) { return QLSymbol::symbolWithId(id); });
    encodeObjects(archiver, moduleIds_, kModules, kModule,
                  "failed to lookup module: ", [](const QLModuleId& id) { return QLModule::moduleWithId(id); });
    encodeObjects(archiver, systemIds_, kSystems, kSystem,
                  "failed to lookup system: ", [](const QLSystemId& id) { return QLSystem::systemWithId(id); });
    encodeObjects(archiver, processIds_, kProcesses, kProcess, "failed to lookup process: ", [](const QLProcessId& id) {
        return QLProcess::processWithId(id, false, false);
    });
    encodeObjects(archiver, threadIds_, kThreads, kThread, "failed to lookup thread: ", [](const QLThreadId& id) {
        return QLThread::threadWithId(id, false, false);
    });

    archiver->beginElementWithName(kSessionInfo);
    archiver->encodeObjectForKey(config_.get(), kConfig);
    archiver->encodeTimeForKey(beginTime_, kStartTime);
    archiver->encodeTimeForKey(endTime_, kEndTime);
    archiver->encodeObjectForKey(&properties_, kProperties);
    archiver->encodeStringForKey(notes, kNotes);
    archiver->endElementWithName(kSessionInfo);

    archiver->beginElementWithName(kSessionData);
    // The surrounding element is always written, but each kind of data appears in it only when
    // set. Decoding therefore enters the element unconditionally and asks hasValueForKey for each
    // kind.
    if (callStackData_) archiver->encodeObjectForKey(callStackData_.get(), kCallStackData);
    if (threadTenureData_) archiver->encodeObjectForKey(threadTenureData_.get(), kThreadTenureData);
    if (systemCallData_) archiver->encodeObjectForKey(systemCallData_.get(), kSysCallData);
    archiver->endElementWithName(kSessionData);
}

void QLSessionProfile::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    QLSession::decodeWithUnarchiver(unarchiver);

    // Sections take their symbols from the registry as they are read, so
    // symbols are registered before modules are read.
    const auto sourceFiles = decodeObjects<QLSourceFile>(unarchiver, kSourceFiles, kSourceFile);
    const auto symbols = decodeObjects<QLSymbol>(unarchiver, kSymbols, kSymbol);
    // Both lists are read completely before either is registered, so an exception from this check
    // comes before this method has registered anything. symbolIds_ is used here as the base
    // decoding left it, ahead of the data setters below, which invalidate the identifiers.
    checkSymbols(symbolIds_, symbols);
    registerObjects(sourceFiles, QLSourceFile::registerOrGetSourceFile);
    registerObjects(symbols, QLSymbol::registerOrGetSymbol);
    const auto modules = decodeObjects<QLModule>(unarchiver, kModules, kModule);
    // This has to stand between reading and registering the modules. It cannot move up to the
    // symbol check, because the modules can be read only once the symbols are registered.
    checkModules(modules);
    registerObjects(modules, QLModule::registerOrGetModule);
    // No check applies to the remaining lists, so each is read whole and registered in one step.
    registerObjects(decodeObjects<QLSystem>(unarchiver, kSystems, kSystem), QLSystem::registerOrGetSystem);
    registerObjects(decodeObjects<QLProcess>(unarchiver, kProcesses, kProcess), QLProcess::registerOrGetProcess);
    registerObjects(decodeObjects<QLThread>(unarchiver, kThreads, kThread), QLThread::registerOrGetThread);

    unarchiver->enterElementWithName(kSessionInfo);
    // Read into a local pointer, so config_ keeps its old value until the read has returned.
    boost::shared_ptr<QLSessionConfig> config;
    unarchiver->decodeObjectForKey(kConfig, config);
    config_ = config;
    unarchiver->decodeTimeForKey(kStartTime, beginTime_);
    unarchiver->decodeTimeForKey(kEndTime, endTime_);
    // The cast selects the overload that takes a plain object pointer, so properties_ is filled in
    // place, whereas the configuration arrives as a new shared object.
    unarchiver->decodeObjectForKey(kProperties, static_cast<QLUnarchivable*>(&properties_));
    // Notes are optional in a document; when they are absent, the member keeps the value it had.
    if (unarchiver->hasValueForKey(kNotes)) unarchiver->decodeStringForKey(kNotes, notes);
    unarchiver->exitElementWithName(kSessionInfo);

    unarchiver->enterElementWithName(kSessionData);
    if (unarchiver->hasValueForKey(kCallStackData)) {
        boost::shared_ptr<QLSessionDataCallStackTenures> data;
        unarchiver->decodeObjectForKey(kCallStackData, data);
        // Stored through the setter so that the identifiers are invalidated too. A kind of data
        // that the document lacks leaves its member untouched, which matters when decoding into a
        // profile that already holds data.
        setCallStackData(data);
    }
    if (unarchiver->hasValueForKey(kThreadTenureData)) {
        boost::shared_ptr<QLSessionDataThreadTenures> data;
        unarchiver->decodeObjectForKey(kThreadTenureData, data);
        setThreadTenureData(data);
    }
    if (unarchiver->hasValueForKey(kSysCallData)) {
        boost::shared_ptr<QLSessionDataSystemCallTenures> data;
        unarchiver->decodeObjectForKey(kSysCallData, data);
        setSystemCallData(data);
    }
    unarchiver->exitElementWithName(kSessionData);
}

}  // namespace Quellora
