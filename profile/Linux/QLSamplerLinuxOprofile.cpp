#include "QLProfile/QLSamplerLinuxOprofile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Linux/QLDriverBufferCursor.h"
#include "Linux/QLDriverEventStream.h"
#include "QLCore/Internal/QLPathText.h"
#include "QLCore/Internal/QLMappedFile.h"
#include "QLCore/QLContext.h"
#include "QLCore/QLEffectiveUser.h"
#include "QLCore/QLException.h"
#include "QLCore/QLFileId.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLSystemId.h"
#include "QLProfile/QLDriverBufferWindow.h"
#include "QLProfile/QLProcess.h"
#include "QLProfile/QLProcessLinux.h"
#include "QLProfile/QLProfileErrorIds.h"
#include "QLProfile/QLSessionConfig.h"
#include "QLProfile/QLSessionDataCallStackTenures.h"
#include "QLProfile/QLSessionProfile.h"
#include "QLProfile/QLThread.h"
#include "QLProfile/QLThreadLinux.h"
#include "QLProfile/QLUniqueCallStackTenureArchiver.h"
#include "QLSymbol/Elf/QLElfHeader.h"
#include "QLSymbol/Elf/QLModuleElf.h"
#include "QLSymbol/QLModule.h"
#include "QLSymbol/QLSection.h"

namespace Quellora {

bool QLSamplerLinuxOprofile::debug_ = std::getenv("QL_DEBUG_OPROFILE") != nullptr;

namespace {

typedef std::lock_guard<std::recursive_timed_mutex> Guard;
typedef QLDriverEventStream Stream;

const uint64_t AllOnes = ~uint64_t(0);

const std::string& NoCookiePath() {
    static const std::string* const text = new std::string("NO_COOKIE");
    return *text;
}
const std::string& InvalidCookiePath() {
    static const std::string* const text = new std::string("INVALID_COOKIE");
    return *text;
}

struct ThreadKey {
    int32_t tgid;
    int64_t tid;
    bool operator==(const ThreadKey& other) const { return tgid == other.tgid && tid == other.tid; }
};
struct ThreadKeyHash {
    size_t operator()(const ThreadKey& key) const {
        return std::hash<uint64_t>()(static_cast<uint64_t>(key.tid) * 0x9e3779b97f4a7c15ull ^
                                     static_cast<uint32_t>(key.tgid));
    }
};

// Interned contexts of the samples, looked up once per (thread, processor,
// mode): interning takes a lock, a sample should not.
struct ContextKey {
    const QLThreadId* thread;
    uint64_t processorAndState;
    bool operator==(const ContextKey& other) const {
        return thread == other.thread && processorAndState == other.processorAndState;
    }
};
struct ContextKeyHash {
    size_t operator()(const ContextKey& key) const {
        return std::hash<uint64_t>()(reinterpret_cast<uintptr_t>(key.thread) * 0x9e3779b97f4a7c15ull ^
                                     key.processorAndState);
    }
};

// A module entered into a process, by the addresses of both.
struct EnteredKey {
    const QLProcess* process;
    const QLModuleId* module;
    bool operator==(const EnteredKey& other) const { return process == other.process && module == other.module; }
};
struct EnteredKeyHash {
    size_t operator()(const EnteredKey& key) const {
        return std::hash<uint64_t>()(reinterpret_cast<uintptr_t>(key.process) * 0x9e3779b97f4a7c15ull ^
                                     reinterpret_cast<uintptr_t>(key.module));
    }
};

// What a cookie resolved to during one decode: its module, the process it
// was last entered into and the offset-to-address delta of the process it
// was last mapped in, so that a switch back to a known cookie and its
// samples skip the maps.
struct CookieModule {
    explicit CookieModule(const QLModuleId* module) : module(module), valid(module->isValid()) {}
    const QLModuleId* module;
    bool valid;
    bool entered = false;
    const QLProcess* enteredIn = nullptr;
    bool mapped = false;
    const QLProcess* mappedIn = nullptr;
    uint64_t delta = 0;
};

// The path as the kernel names the file: from its first "/", without the
// marks of a file deleted or replaced by prelinking since it was mapped.
std::string CleanModulePath(const std::string& path) {
    std::string clean = path.substr(path.find('/'));
    const size_t deleted = clean.rfind(" (deleted)");
    if (deleted != std::string::npos) clean.erase(deleted);
    const size_t prelink = clean.rfind(".#prelink#");
    if (prelink != std::string::npos) clean.erase(prelink);
    return clean;
}

// Whether a file's directories can be changed by root alone: each one up to
// "/" is owned by root and writable by neither group nor others. Only then
// is a file there opened as root: in a directory someone else may change,
// that someone decides what a root open reaches.
bool DirectoriesOnlyRootChanges(const std::string& directory) {
    char* real = ::realpath(directory.c_str(), nullptr);
    if (!real) return false;
    std::string path(real);
    std::free(real);
    for (;;) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 ||
            (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return false;
        if (path == "/") return true;
        const size_t slash = path.rfind('/');
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
}

// Opens the module file once, for reading, without waiting on it and
// without following a final symbolic link: first as the user the program
// started as, then, when that is refused and only root can change the
// file's directories, as root. The directory is resolved first and the
// file opened inside the resolved directory, so that the directories
// checked are the ones opened through.
QLFileDescriptor OpenModuleFile(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string directory = slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = path.substr(slash + 1);
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC;
    {
        QLEffectiveUser user(QLEffectiveUser::ORIGINAL_RUID, QLEffectiveUser::ORIGINAL_RGID);
        if (!user.failed()) {
            QLFileDescriptor file = QLFileDescriptor::open(path.c_str(), flags);
            if (file.isOpen() || (errno != EACCES && errno != EPERM)) return file;
        }
    }
    if (name.empty()) return QLFileDescriptor();
    char* real = ::realpath(directory.c_str(), nullptr);
    if (!real) return QLFileDescriptor();
    std::string resolved(real);
    std::free(real);
    if (!DirectoriesOnlyRootChanges(resolved)) {
        errno = EACCES;
        return QLFileDescriptor();
    }
    QLEffectiveUser root(0, 0);
    if (root.failed()) return QLFileDescriptor();
    return QLFileDescriptor::open((resolved == "/" ? "/" + name : resolved + "/" + name).c_str(), flags);
}

}  // namespace

QLSamplerLinuxOprofile::QLSamplerLinuxOprofile(const boost::shared_ptr<QLSessionConfig>& config)
    : QLSamplerLinux(config), driver(QLProfileDriverLinuxOprofile::defaultDriver()), dcookiePaths(11) {
    setCollectCallStacks(true);
    setGatherKernelSymbols(true);
    setConfig(config_);
    buffer = new QLDriverBufferWindow(driver->filesystem());
    is64Bit = buffer->is64Bit;
}

QLSamplerLinuxOprofile::~QLSamplerLinuxOprofile() { _abortAndDeleteBuffer(); }

bool QLSamplerLinuxOprofile::setConfig(const boost::shared_ptr<QLSessionConfig>& config) {
    Guard guard(lock_);
    if (active_) return false;
    if (!QLSampler::setConfig(config)) return false;
    driver->setConfig(config);
    return true;
}

bool QLSamplerLinuxOprofile::getErrorMessage(std::ostream& os, const std::string& errorId) const {
    if (QLSamplerLinux::getErrorMessage(os, errorId)) return true;
    return driver && driver->getErrorMessage(os, errorId);
}

bool QLSamplerLinuxOprofile::_start() {
    if (!QLSampler::_start()) return false;
    // A read thread kept from the last recording goes before the buffer is
    // opened again.
    if (!_finishReadThread()) return false;
    dcookiePaths.clear();

    const bool wanted = collectCallStacks_;
    driver->setCollectCallstacks(wanted);
    if (driver->collectCallstacks() != wanted)
        QL_LOG_WARNING("failed to " << (wanted ? "enable" : "disable") << " callstack collection.");
    // Without a driver nothing can be set up: the session says so.
    if (!driver->isLoaded()) {
        QL_LOG_ERROR("profile driver is not loaded");
        sessionErrors_.setErrorId(QLProfileDriverErrorNoDriver);
        return false;
    }
    if (!driver->setup()) {
        QL_LOG_ERROR("failed to setup profile driver");
        return false;
    }
    if (!buffer->open(driver->config())) {
        QL_LOG_ERROR("failed to open event buffer");
        return false;
    }
    _startReadThread();
    QLThread::updateThreadList(false);
    startTime_ = _now();
    startTick_ = TimeNanos();
    if (!driver->filesystem()->writeInt<int32_t>("enable", 1)) {
        QL_LOG_ERROR("failed to enable sampling");
        return false;
    }
    return true;
}

bool QLSamplerLinuxOprofile::_stop() {
    const bool result = QLSampler::_stop();
    // A driver that cannot be disabled still gets the rest of the stop, so
    // that the read thread ends and the buffer holds what was recorded; the
    // failure is reported at the end.
    const bool disabled = driver->filesystem()->writeInt<int32_t>("enable", 0);
    endTick_ = TimeNanos();
    endTime_ = _now();
    buffer->dump();
    if (!driver->shutdown()) QL_LOG_WARNING("failed to shutdown profile driver");
    _joinReadThread();
    QLThread::updateThreadList(false);
    if (!disabled) {
        sessionErrors_.setErrorId(QLSamplerLinuxErrorFailedToStop);
        QL_THROW("failed to disable sampling");
    }
    return result;
}

bool QLSamplerLinuxOprofile::_abort() {
    const bool result = QLSampler::_abort();
    _endAbortedRecording(*driver);
    store_.reset();
    return result;
}

bool QLSamplerLinuxOprofile::_collect() {
    bool result = QLSampler::_collect();
    // Nothing is decoded or closed while a read thread may still read.
    if (!_finishReadThread()) return false;
    // A recording aborted before collect has no store left: its block is
    // empty.
    if (!store_) store_.reset(new QLUniqueCallStackTenureArchiver());

    if (!_checkDrainedBuffer(*driver)) result = false;
    if (result) _processSamples(buffer->getFileBuffers());
    buffer->close();

    boost::shared_ptr<QLSessionDataCallStackTenures> data(
        new QLSessionDataCallStackTenures(startTime_, endTime_, 0, endTick_ - startTick_, store_));
    profile_->setCallStackData(data);
    return result;
}

const std::string& QLSamplerLinuxOprofile::_dcookieToModulePath(uint64_t cookie) {
    if (cookie == AllOnes) return InvalidCookiePath();
    if (cookie == 0) return NoCookiePath();
    std::string& entry = dcookiePaths[cookie];
    if (!entry.empty()) return entry;
    if (driver->filesystem()->lookupDcookie(cookie, entry)) return entry;
    QL_LOG_DEBUG("failed to lookup dcookie 0x" << std::hex << cookie);
    entry.clear();
    return entry;
}

const QLModuleId& QLSamplerLinuxOprofile::_moduleForCookie(uint64_t cookie, uint64_t index) {
    const std::string& path = _dcookieToModulePath(cookie);
    if (cookie == 0 || cookie == AllOnes) return QLModuleId::invalidModuleId();
    if (path.find('/') == std::string::npos) {
        if (debug_)
            QL_LOG_DEBUG("[" << index << "] OP_COOKIE_SWITCH_CODE - skipping module without valid path: " << path);
        return QLModuleId::invalidModuleId();
    }
    const std::string clean = CleanModulePath(path);

    // One descriptor for everything read of the file: its kind, its header
    // and the module are all of the one file opened.
    const QLFileDescriptor file = OpenModuleFile(clean);
    struct stat info;
    if (file.isOpen() && ::fstat(file.get(), &info) == 0 && !S_ISREG(info.st_mode)) {
        QL_LOG_DEBUG("[" << index << "] skipping non-regular file " << clean << " mode:" << std::oct
                         << (info.st_mode & 07777777) << std::dec);
        return QLModuleId::invalidModuleId();
    }
    QLArchitecture architecture = QLArchitectureUnknown;
    if (file.isOpen()) {
        unsigned char bytes[QLElfHeader::HEADER_SIZE];
        const size_t read = QLMappedFile::readAt(file.get(), bytes, sizeof bytes, 0);
        const QLElfHeader header(bytes, read, 0);
        if (header.isElf()) architecture = header.architecture();
    }
    if (architecture == QLArchitectureUnknown) {
        if (debug_)
            QL_LOG_DEBUG("[" << index
                             << "] OP_COOKIE_SWITCH_CODE - unable to determine architecture of module: " << path);
        return QLModuleId::invalidModuleId();
    }
    const QLModuleId& moduleId = QLModuleId::uniqueModuleId(QLFileId::uniqueFileId(clean), architecture);
    if (!moduleId.isValid()) return QLModuleId::invalidModuleId();
    if (!QLModule::moduleWithId(moduleId)) {
        try {
            const boost::shared_ptr<QLModule> module(new QLModuleElf(moduleId, file.get(), std::string(), 0, ""));
            QLModule::registerOrGetModule(module);
        } catch (const std::exception& e) {
            QL_LOG_DEBUG("[" << index << "] OP_COOKIE_SWITCH_CODE - unable to read module " << clean << ": "
                             << e.what());
        }
    }
    if (!QLModule::moduleWithId(moduleId)) return QLModuleId::invalidModuleId();
    return moduleId;
}

uint64_t QLSamplerLinuxOprofile::_fileOffsetToAddress(const boost::shared_ptr<QLProcess>& process,
                                                      const QLThreadId& threadId, const QLModuleId& moduleId,
                                                      uint64_t cookie, int64_t offset) {
    const char* refusal = nullptr;
    uint64_t start = 0;
    QLProcessLinux* linuxProcess = process ? dynamic_cast<QLProcessLinux*>(process.get()) : nullptr;
    if (!process)
        refusal = "invalid process";
    else if (!threadId.isValid())
        refusal = "invalid thread id";
    else if (!moduleId.isValid())
        refusal = "invalid module id";
    else if (!linuxProcess || (start = linuxProcess->moduleStartAddress(moduleId)) == 0)
        refusal = "invalid module start address";
    const boost::shared_ptr<QLModule> module =
        refusal ? boost::shared_ptr<QLModule>() : QLModule::moduleWithId(moduleId);
    if (!refusal && !module) refusal = "invalid module id";
    if (refusal) {
        QL_LOG_DEBUG(refusal << " - unable to map file offset 0x" << std::hex << offset << std::dec
                             << " to address for process: " << process << " thread: " << threadId
                             << " module: " << moduleId << " cookie: 0x" << std::hex << cookie);
        return 0;
    }
    return static_cast<uint64_t>(offset) - static_cast<uint64_t>(module->baseFileOffset()) + start;
}

void QLSamplerLinuxOprofile::_addModuleToSectionMap(const boost::shared_ptr<QLProcess>& process,
                                                    const QLModuleId& moduleId) {
    if (!process || process->isRunning()) return;
    QLProcessLinux* linuxProcess = dynamic_cast<QLProcessLinux*>(process.get());
    if (!linuxProcess) return;
    if (linuxProcess->moduleStartAddress(moduleId) != 0) return;
    const boost::shared_ptr<QLModule> module = QLModule::moduleWithId(moduleId);
    if (!module) {
        QL_LOG_WARNING("unable to add module " << moduleId << " to process " << process);
        return;
    }
    QLProcess::SectionMap& map = process->mutableSectionMap();
    const uint64_t start = (static_cast<uint64_t>(linuxProcess->moduleAddrMap().size()) + 1) << 32;
    const uint64_t delta = start - static_cast<uint64_t>(module->baseAddress());
    linuxProcess->setModuleStartAddress(moduleId, start);
    if (debug_)
        QL_LOG_DEBUG("added module " << moduleId << " to dead process " << process << " at address 0x" << std::hex
                                     << start);
    for (const boost::shared_ptr<QLSection>& section : module->sections()) {
        if (!section || (section->attributes() & QLSection::ATTRIBUTE_ALLOCATED) == 0) continue;
        const QLRange<unsigned long>& range = section->addressRange();
        map.setValueForRange(section, QLRange<unsigned long>(range.location() + delta, range.length()));
    }
}

void QLSamplerLinuxOprofile::_processSamples(std::deque<QLFileBufferId>& files) {
    if (!store_) return;
    QLUniqueCallStackTenureArchiver& store = *store_;
    const bool trace = debug_ && (_QLLogDebug || _QLPrintDebug);

    // The kernel's idle context (tgid 0, tid 0) is the kernel's thread.
    std::unordered_map<ThreadKey, const QLThreadId*, ThreadKeyHash> threads(11);
    const boost::shared_ptr<QLProcess> kernel =
        QLProcess::kernelProcessForSystem(QLSystemId::currentSystemId(), gatherKernelSymbols_);
    if (kernel) {
        std::vector<boost::shared_ptr<QLThread>> kernelThreads;
        kernel->getThreads(kernelThreads, false, true);
        threads[ThreadKey{0, 0}] = kernelThreads.empty()
                                       ? &QLThreadId::invalidThreadId()
                                       : &QLThreadId::uniqueThreadId(kernelThreads.front()->threadId());
    }
    std::unordered_map<ContextKey, const QLContext*, ContextKeyHash> contexts;
    // Per call: the module each cookie resolved to, so that a file is opened
    // once however often the driver switches to it, and the modules already
    // entered into each process.
    std::unordered_map<uint64_t, CookieModule> cookieModules;
    std::unordered_set<EnteredKey, EnteredKeyHash> entered;
    // The entry of the current cookie; null when its look-up failed.
    CookieModule* cookieEntry = nullptr;

    const boost::shared_ptr<QLSessionConfig> driverConfig = driver->config() ? driver->config() : config_;
    const bool limitEnabled = driverConfig && driverConfig->sampleLimitEnable;
    const uint64_t limit = driverConfig ? driverConfig->sampleLimit : 0;
    _reserveSamples(store, files, limitEnabled, limit);

    // A machine whose processor count is unknown still gets one entry: all
    // its samples count on processor 0.
    const uint32_t processorCount = LocalMachineProcessorCount();
    std::vector<uint64_t> counts(processorCount > 0 ? processorCount : 1, 0);

    const QLThreadId* current = &QLThreadId::invalidThreadId();
    boost::shared_ptr<QLProcess> process;
    uint64_t appTid = 0;
    uint64_t appCookie = 0;
    uint64_t cookie = AllOnes;
    const QLModuleId* moduleId = &QLModuleId::invalidModuleId();
    bool moduleEntered = false;
    uint32_t processor = 0;
    bool kernelMode = false;
    int traceState = 0;
    const QLContext* pending = nullptr;
    // The context of the last sample: consecutive samples of one thread on
    // one processor skip the map.
    ContextKey lastContextKey{nullptr, 0};
    const QLContext* lastContext = nullptr;
    std::vector<uint64_t> frames;
    frames.reserve(64);

    // Offset-to-address deltas of the (process, module) pairs mapped so far:
    // a module's start in a process does not move while one recording is
    // decoded, and later samples skip the registries.
    std::unordered_map<EnteredKey, uint64_t, EnteredKeyHash> deltas;

    const uint64_t wordSize = is64Bit ? 8 : 4;
    const uint64_t escape = is64Bit ? AllOnes : 0xffffffffull;

    // Samples of one frame wait in a short queue before they are filed,
    // the memory of their look-up fetched meanwhile, so that filing one
    // rarely waits for it. The order is kept: anything else filed goes
    // after the queue, which is emptied before each file and at the end.
    struct Deferred {
        const QLContext* context;
        uint64_t frame;
    };
    const size_t kDeferred = 16;
    Deferred deferred[kDeferred];
    size_t deferredHead = 0;
    size_t deferredCount = 0;
    std::vector<uint64_t> oneFrame(1);
    auto fileOldest = [&] {
        const Deferred& oldest = deferred[deferredHead];
        oneFrame[0] = oldest.frame;
        store.archive(*oldest.context, 0, 0, oneFrame);
        deferredHead = (deferredHead + 1) % kDeferred;
        --deferredCount;
    };
    auto fileDeferred = [&] {
        while (deferredCount > 0) fileOldest();
    };
    auto stored = [&] { return store.size() + deferredCount; };

    auto storePending = [&] {
        if (!pending) return;
        if (frames.size() == 1) {
            if (deferredCount == kDeferred) fileOldest();
            deferred[(deferredHead + deferredCount) % kDeferred] = Deferred{pending, frames[0]};
            ++deferredCount;
            store.prefetch(*pending, frames[0]);
        } else {
            fileDeferred();
            store.archive(*pending, 0, 0, frames);
        }
        pending = nullptr;
        frames.clear();
    };

    bool limitReached = false;
    for (QLFileBufferId& file : files) {
        if (debug_ && _QLPrintDebug) _PRINT(std::string(80, '-'), false);
        QL_LOG_DEBUG("processing file buffer " << file.path << " consisting of " << file.recordCount << " records, "
                                               << file.sampleCount << " samples");
        if (file.recordCount == 0) continue;
        if (limitReached || (limitEnabled && stored() >= limit)) break;
        fileDeferred();

        QLDriverBufferCursorMapped cursor(file.path, file.recordCount, wordSize);

        auto translate = [&](uint64_t pc) -> uint64_t {
            if (kernelMode) return pc;
            if (!moduleEntered) {
                if (moduleId->isValid() && entered.insert(EnteredKey{process.get(), moduleId}).second)
                    _addModuleToSectionMap(process, *moduleId);
                moduleEntered = true;
            }
            if (cookie == 0 || cookie == AllOnes) {
                if (trace)
                    QL_LOG_DEBUG("[" << cursor.index() << "] - " << (cookie == 0 ? "no cookie" : "invalid cookie")
                                     << " (0x" << std::hex << cookie << ") - assuming raw address 0x" << pc << std::dec
                                     << " in process " << process);
                return pc;
            }
            const EnteredKey key{process.get(), moduleId};
            const bool cached = key.process && current->isValid();
            if (cached) {
                if (cookieEntry && cookieEntry->mapped && cookieEntry->mappedIn == key.process)
                    return pc + cookieEntry->delta;
                const auto known = deltas.find(key);
                if (known != deltas.end()) {
                    if (cookieEntry) {
                        cookieEntry->mapped = true;
                        cookieEntry->mappedIn = key.process;
                        cookieEntry->delta = known->second;
                    }
                    return pc + known->second;
                }
            }
            const uint64_t address =
                _fileOffsetToAddress(process, *current, *moduleId, cookie, static_cast<int64_t>(pc));
            if (address == 0) {
                QL_LOG_WARNING("[" << cursor.index() << "] - failed to map file offset 0x" << std::hex << pc << std::dec
                                   << " to address for module: " << *moduleId << " cookie: 0x" << std::hex << cookie
                                   << std::dec << " in process " << process);
                return pc;
            }
            deltas.emplace(key, address - pc);
            if (cached && cookieEntry) {
                cookieEntry->mapped = true;
                cookieEntry->mappedIn = key.process;
                cookieEntry->delta = address - pc;
            }
            return address;
        };

        bool abandoned = false;
        bool endOfFile = false;
        uint64_t word = 0;
        while (!endOfFile && cursor.nextRecord(word)) {
            if (word != escape) {
                uint64_t event = 0;
                const bool hasEvent = cursor.nextRecord(event);
                if (traceState == 2) {
                    if (trace)
                        QL_LOG_DEBUG("[" << cursor.index() << "] FRAME - pc:0x" << std::hex << word << std::dec
                                         << " event:" << event);
                    if (hasEvent) frames.push_back(translate(word));
                    continue;
                }
                if (trace)
                    QL_LOG_DEBUG("[" << cursor.index() << "] SAMPLE - pc:0x" << std::hex << word << std::dec
                                     << " event:" << event);
                if (pending) {
                    storePending();
                    // The limit is reached: the rest of this file and every
                    // later one are left.
                    if (limitEnabled && stored() >= limit) {
                        limitReached = true;
                        break;
                    }
                }
                const QLContext::ThreadState state = kernelMode ? QLContext::SUPERVISOR : QLContext::USER;
                const ContextKey key{current, (uint64_t(processor) << 2) | uint64_t(state)};
                if (!lastContext || !(key == lastContextKey)) {
                    auto found = contexts.find(key);
                    if (found == contexts.end())
                        found = contexts.emplace(key, &QLContext::uniqueContext(*current, processor, state)).first;
                    lastContextKey = key;
                    lastContext = found->second;
                }
                pending = lastContext;
                frames.clear();
                ++counts[processor < counts.size() ? processor : 0];
                if (traceState == 1) traceState = 2;
                if (hasEvent) frames.push_back(translate(word));
                continue;
            }

            uint64_t codeWord = 0;
            if (!cursor.nextRecord(codeWord)) {
                QL_LOG_WARNING("[" << cursor.index() << "] unterminated escape code sequence");
                abandoned = true;
                break;
            }
            const uint32_t code = static_cast<uint32_t>(codeWord);
            switch (code) {
                case Stream::OP_CTX_SWITCH_CODE: {
                    uint64_t tid = 0, appCookieWord = 0;
                    if (!cursor.nextRecord(tid) || !cursor.nextRecord(appCookieWord)) {
                        QL_LOG_WARNING("[" << cursor.index() << "] OP_CTX_SWITCH_CODE: unterminated sequence");
                        abandoned = true;
                        break;
                    }
                    appTid = tid;
                    appCookie = appCookieWord;
                    if (trace)
                        QL_LOG_DEBUG("[" << cursor.index() << "] OP_CTX_SWITCH_CODE - appTid: " << appTid
                                         << " appCookie: 0x" << std::hex << appCookie << std::dec << " -> "
                                         << _dcookieToModulePath(appCookie));
                    process.reset();
                    current = &QLThreadId::invalidThreadId();
                    moduleEntered = false;
                    break;
                }
                case Stream::OP_CPU_SWITCH_CODE: {
                    uint64_t index = 0;
                    if (!cursor.nextRecord(index)) {
                        QL_LOG_WARNING("[" << cursor.index() << "] OP_CPU_SWITCH_CODE - unterminated sequence");
                        abandoned = true;
                        break;
                    }
                    const uint32_t cpu = static_cast<uint32_t>(index);
                    if (cpu < processorCount) {
                        if (trace) QL_LOG_DEBUG("[" << cursor.index() << "] OP_CPU_SWITCH_CODE - cpuIdx: " << cpu);
                        processor = cpu;
                    } else {
                        QL_LOG_WARNING("[" << cursor.index()
                                           << "] invalid cpu index in CPU_SWITCH_CODE, using cpu index 0 as default: "
                                           << cpu);
                        processor = 0;
                    }
                    cookie = AllOnes;
                    moduleId = &QLModuleId::invalidModuleId();
                    cookieEntry = nullptr;
                    break;
                }
                case Stream::OP_COOKIE_SWITCH_CODE: {
                    moduleId = &QLModuleId::invalidModuleId();
                    cookieEntry = nullptr;
                    uint64_t value = 0;
                    if (!cursor.nextRecord(value)) {
                        cookie = 0;
                        QL_LOG_WARNING("[" << cursor.index() << "] OP_COOKIE_SWITCH_CODE - unterminated sequence");
                        abandoned = true;
                        break;
                    }
                    cookie = value;
                    if (trace)
                        QL_LOG_DEBUG("[" << cursor.index() << "] OP_COOKIE_SWITCH_CODE - cookie: 0x" << std::hex
                                         << cookie << std::dec << " -> " << _dcookieToModulePath(cookie));
                    // A known cookie was named (its path stays until the next
                    // start): nothing is asked again.
                    auto known = cookieModules.find(cookie);
                    if (known != cookieModules.end()) {
                        cookieEntry = &known->second;
                        moduleId = cookieEntry->module;
                    } else {
                        moduleId = &_moduleForCookie(cookie, cursor.index());
                        const auto looked = dcookiePaths.find(cookie);
                        const bool named = cookie == 0 || cookie == AllOnes ||
                                           (looked != dcookiePaths.end() && !looked->second.empty());
                        // A failed look-up is asked again next time.
                        if (named) cookieEntry = &cookieModules.emplace(cookie, CookieModule(moduleId)).first->second;
                    }
                    if (cookieEntry ? cookieEntry->valid : moduleId->isValid()) {
                        if (!cookieEntry || !cookieEntry->entered || cookieEntry->enteredIn != process.get()) {
                            if (entered.insert(EnteredKey{process.get(), moduleId}).second)
                                _addModuleToSectionMap(process, *moduleId);
                            if (cookieEntry) {
                                cookieEntry->entered = true;
                                cookieEntry->enteredIn = process.get();
                            }
                        }
                        moduleEntered = true;
                    }
                    break;
                }
                case Stream::OP_KERNEL_ENTER_SWITCH_CODE:
                    if (trace) QL_LOG_DEBUG("[" << cursor.index() << "] OP_KERNEL_ENTER_SWITCH_CODE");
                    kernelMode = true;
                    break;
                case Stream::OP_KERNEL_EXIT_SWITCH_CODE:
                    if (trace) QL_LOG_DEBUG("[" << cursor.index() << "] OP_KERNEL_EXIT_SWITCH_CODE");
                    kernelMode = false;
                    break;
                case Stream::OP_MODULE_LOADED_CODE:
                    if (trace) QL_LOG_DEBUG("OP_MODULE_LOADED_CODE");
                    break;
                case Stream::OP_CTX_TGID_CODE: {
                    uint64_t tgid = 0;
                    if (!cursor.nextRecord(tgid)) {
                        QL_LOG_WARNING("[" << cursor.index() << "] OP_CTX_TGID_CODE - unterminated sequence");
                        abandoned = true;
                        break;
                    }
                    const int32_t g = static_cast<int32_t>(static_cast<uint32_t>(tgid));
                    if (debug_) QL_LOG_DEBUG("[" << cursor.index() << "] OP_CTX_TGID_CODE - tgid: " << g);
                    const ThreadKey key{g, static_cast<int64_t>(appTid)};
                    current = &QLThreadId::invalidThreadId();
                    auto cached = threads.find(key);
                    if (cached != threads.end()) {
                        current = cached->second;
                    } else {
                        const boost::shared_ptr<QLThread> thread =
                            QLThread::threadWithNativeIdentifier(g, key.tid, false, false);
                        if (thread) current = &QLThreadId::uniqueThreadId(thread->threadId());
                        if (current->isValid()) threads.emplace(key, current);
                    }
                    if (current->isValid()) {
                        const QLProcessId& processId = current->asProcessId();
                        if (processId.nativeIdentifier() == g) {
                            process = QLProcess::processWithId(processId, false, false);
                        } else {
                            QL_LOG_WARNING("[" << cursor.index() << "] OP_CTX_TGID_CODE - tgid (" << g
                                               << ") doesn't match process " << processId);
                            current = &QLThreadId::invalidThreadId();
                            process.reset();
                        }
                        break;
                    }
                    // A task the registries never saw: a placeholder process
                    // and thread stand for it, found again by the rest of
                    // this recording through their start time.
                    process = QLProcess::processWithNativeIdentifier(g, false, false);
                    if (!process) {
                        const QLProcessId& processId =
                            QLProcessId::uniqueProcessId(QLSystemId::currentSystemId(), g, startTime_);
                        process = QLProcess::processWithId(processId, false, false);
                        if (!process) {
                            // Without an app cookie the executable is
                            // unknown, not a file named after the cookie.
                            std::string path;
                            if (appCookie != 0 && appCookie != AllOnes) path = _dcookieToModulePath(appCookie);
                            std::string name;
                            if (path.empty()) {
                                path = name = "unknown";
                            } else {
                                try {
                                    name = QLPathText::fileName(path);
                                } catch (const std::exception& e) {
                                    QL_LOG_DEBUG("no file name in " << path << " - " << e.what());
                                }
                                if (name.empty()) {
                                    QL_LOG_WARNING("[" << cursor.index()
                                                       << "] OP_CTX_TGID_CODE - unable to construct path from "
                                                       << path);
                                    name = path;
                                }
                            }
                            const boost::shared_ptr<QLProcess> fake(
                                new QLProcessLinux(processId, name, path, startTime_, endTime_,
                                                   QLProcessLinux::ModuleAddrMap(), QLProcess::SectionMap()));
                            process = QLProcess::registerOrGetProcess(fake);
                            if (debug_)
                                QL_LOG_DEBUG("[" << cursor.index()
                                                 << "] OP_CTX_TGID_CODE - registered fake process: " << processId);
                        }
                    }
                    current = &QLThreadId::uniqueThreadId(process->processId(), static_cast<long>(appTid), startTime_);
                    if (!QLThread::threadWithId(*current, false, false)) {
                        const boost::shared_ptr<QLThread> fake(new QLThreadLinux(*current, startTime_, endTime_));
                        QLThread::registerOrGetThread(fake);
                        if (debug_)
                            QL_LOG_DEBUG("[" << cursor.index()
                                             << "] OP_CTX_TGID_CODE - registered fake thread: " << *current);
                        threads.emplace(key, current);
                    }
                    break;
                }
                case Stream::OP_TRACE_BEGIN_CODE:
                    if (trace) QL_LOG_DEBUG("[" << cursor.index() << "] OP_TRACE_BEGIN_CODE");
                    traceState = 1;
                    break;
                case Stream::OP_TRACE_END_CODE:
                    if (trace) QL_LOG_DEBUG("[" << cursor.index() << "] OP_TRACE_END_CODE");
                    traceState = 0;
                    break;
                case Stream::OP_XEN_ENTER_SWITCH_CODE:
                    if (trace) QL_LOG_DEBUG("OP_XEN_ENTER_SWITCH_CODE");
                    break;
                case Stream::OP_DOMAIN_SWITCH_CODE: {
                    if (trace) QL_LOG_DEBUG("[" << cursor.index() << "] OP_DOMAIN_SWITCH_CODE");
                    uint64_t domain = 0;
                    if (!cursor.nextRecord(domain)) {
                        QL_LOG_WARNING("[" << cursor.index() << "] OP_DOMAIN_SWITCH_CODE - unterminated sequence");
                        abandoned = true;
                    }
                    break;
                }
                case Stream::OP_IBS_FETCH_SAMPLE:
                    if (trace) QL_LOG_DEBUG("[" << cursor.index() << "] OP_IBS_FETCH_SAMPLE");
                    break;
                case Stream::OP_IBS_OP_SAMPLE:
                    if (trace) QL_LOG_DEBUG("[" << cursor.index() << "] OP_IBS_OP_SAMPLE");
                    break;
                default:
                    QL_LOG_WARNING("unknown escape code 0x" << std::hex << code);
                    abandoned = true;
                    break;
            }
            if (abandoned) break;
        }

        if (debug_ && _QLPrintDebug) _PRINT(std::string(80, '-'), false);
        if (limitReached) {
            pending = nullptr;
            frames.clear();
            break;
        }
        if (abandoned) {
            QL_LOG_WARNING("Processing of samples from " << file.path << " was aborted with " << cursor.index()
                                                         << " of " << file.recordCount
                                                         << " records processed.  Please send the contents of this "
                                                            "file to "
                                                         << SupportContactAddress() << ".");
            if (!file.corrupted || !sessionErrors_.testWarningId(QLSamplerWarningBufferCorrupt)) {
                QL_LOG_ERROR("inconsistent buffer corruption");
                file.corrupted = true;
                sessionErrors_.setWarningId(QLSamplerWarningBufferCorrupt);
            }
            continue;
        }
        QL_LOG_DEBUG("finished processing samples from " << file.path << " with " << cursor.index() << " of "
                                                         << file.recordCount << " records processed");
        storePending();
    }

    fileDeferred();
    // The driver sends no times: each processor's samples share the
    // recording's duration evenly, in the order they were taken.
    if (store.size() == 0) return;
    const uint64_t duration = endTick_ - startTick_;
    std::vector<uint64_t> steps(counts.size(), 0);
    std::vector<uint64_t> next(counts.size(), 0);
    for (size_t c = 0; c < counts.size(); ++c) steps[c] = counts[c] ? duration / counts[c] : 0;
    const QLUniqueCallStackTenureArchiver::Samples& samples = store.samples();
    for (size_t i = 0; i < samples.size(); ++i) {
        // The samples were written long before: those a few on are fetched
        // while this one is set.
        if (i + 8 < samples.size()) __builtin_prefetch(samples[i + 8].get(), 1);
        const auto& sample = samples[i];
        uint32_t c = sample->context().processorIndex();
        if (c >= counts.size()) c = 0;
        sample->setBeginTick(next[c]);
        next[c] += steps[c];
        sample->setEndTick(next[c]);
    }
}

}  // namespace Quellora
