#include "QLProfile/QLSamplerLinuxOprofile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Linux/QLDriverBufferCursor.h"
#include "Linux/QLDriverSampleDecoder.h"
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

const uint64_t AllOnes = ~uint64_t(0);

const std::string& NoCookiePath() {
    static const std::string* const text = new std::string("NO_COOKIE");
    return *text;
}
const std::string& InvalidCookiePath() {
    static const std::string* const text = new std::string("INVALID_COOKIE");
    return *text;
}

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
    _attachDriver(*driver);
}

QLSamplerLinuxOprofile::~QLSamplerLinuxOprofile() { _abortAndDeleteBuffer(); }

bool QLSamplerLinuxOprofile::_start() {
    if (!QLSampler::_start()) return false;
    dcookiePaths.clear();
    return _startRecording(TimeNanos);
}

bool QLSamplerLinuxOprofile::_stop() { return _stopRecording(TimeNanos, SHUTDOWN_BEFORE_JOIN); }

bool QLSamplerLinuxOprofile::_abort() { return _abortRecording(); }

bool QLSamplerLinuxOprofile::_collect() {
    return _collectRecording([this](std::deque<QLFileBufferId>& files) { _processSamples(files); }, false);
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

// One decode of the window files, oldest first. The stream's state (task,
// process, cookie and module, processor, mode, trace state) carries over
// from one file to the next; a sample waits as `pending` until its frames
// have come. Cookies resolve to modules once per decode, (process, module)
// pairs to their load delta once.
class QLSamplerLinuxOprofile::EventDecoder : public QLDriverSampleDecoder<EventDecoder> {
public:
    EventDecoder(QLSamplerLinuxOprofile& sampler, QLUniqueCallStackTenureArchiver& store, bool limitEnabled,
                 uint64_t limit);

    // Decodes one file; false when the sample limit was reached, so that
    // no later file is read.
    bool decodeFile(QLFileBufferId& file);
    // Files what waits and spreads each processor's samples over the
    // recording: the driver sends no times.
    void finish();

private:
    friend class QLDriverSampleDecoder<EventDecoder>;

    // Samples of one frame wait in a short queue before they are filed,
    // the memory of their look-up fetched meanwhile, so that filing one
    // rarely waits for it. The order is kept: anything else filed goes
    // after the queue, which is emptied before each file and at the end.
    struct Deferred {
        const QLContext* context;
        uint64_t frame;
    };
    static const size_t kDeferred = 16;

    // A plain word pair: a frame of the open trace, or a sample. False when
    // storing the sample before it reached the sample limit.
    bool _wordPair(Cursor& cursor, uint64_t word);
    // A user-space word is a file offset in the current cookie's module:
    // its address in the current process, or the word itself when it
    // cannot be mapped.
    uint64_t _translate(const Cursor& cursor, uint64_t pc);
    // The module entered into the current process, once per pair.
    void _enterModule();
    // The escape codes only this driver writes.
    bool _driverRecord(Cursor& cursor, uint32_t code);
    bool _switchContext(Cursor& cursor);
    // A processor switch leaves the cookie invalid and the module unknown
    // until the next cookie record.
    bool _switchProcessorAndCookie(Cursor& cursor);
    bool _switchCookie(Cursor& cursor);
    bool _switchTgid(Cursor& cursor);
    // A task the registries never saw: a placeholder process and thread
    // stand for it, found again by the rest of this recording through
    // their start time.
    void _placeholderTask(int32_t tgid, const QLNativeThreadKey& key, uint64_t index);
    boost::shared_ptr<QLProcess> _placeholderProcess(const QLProcessId& processId, uint64_t index);
    bool _skipArgument(Cursor& cursor, const char* name);

    void _storePending();
    void _fileOldest();
    void _fileDeferred();
    size_t _stored() const { return store_.size() + deferredCount_; }
    bool _limitReached() const { return limitEnabled_ && _stored() >= limit_; }

    QLSamplerLinuxOprofile& sampler_;

    // Per decode: the module each cookie resolved to, so that a file is
    // opened once however often the driver switches to it, and the modules
    // already entered into each process.
    std::unordered_map<uint64_t, CookieModule> cookieModules_;
    std::unordered_set<EnteredKey, EnteredKeyHash> entered_;
    // The entry of the current cookie; null when its look-up failed.
    CookieModule* cookieEntry_ = nullptr;
    // Offset-to-address deltas of the (process, module) pairs mapped so
    // far: a module's start in a process does not move while one recording
    // is decoded, and later samples skip the registries.
    std::unordered_map<EnteredKey, uint64_t, EnteredKeyHash> deltas_;
    // Samples per processor; a machine whose processor count is unknown
    // still gets one entry: all its samples count on processor 0.
    std::vector<uint64_t> counts_;

    boost::shared_ptr<QLProcess> process_;
    uint64_t appTid_ = 0;
    uint64_t appCookie_ = 0;
    uint64_t cookie_ = AllOnes;
    const QLModuleId* moduleId_ = &QLModuleId::invalidModuleId();
    bool moduleEntered_ = false;
    bool limitReached_ = false;

    Deferred deferred_[kDeferred];
    size_t deferredHead_ = 0;
    size_t deferredCount_ = 0;
    std::vector<uint64_t> oneFrame_;
};

QLSamplerLinuxOprofile::EventDecoder::EventDecoder(QLSamplerLinuxOprofile& sampler,
                                                   QLUniqueCallStackTenureArchiver& store, bool limitEnabled,
                                                   uint64_t limit)
    : QLDriverSampleDecoder(store, sampler.sessionErrors_, QLSamplerLinuxOprofile::debug_, sampler.is64Bit,
                            LocalMachineProcessorCount(), limitEnabled, limit),
      sampler_(sampler),
      counts_(processors_ > 0 ? processors_ : 1, 0),
      oneFrame_(1) {
    // A kernel process without threads still takes the idle context's
    // entry, as the invalid id: its tgid records then ask no registry.
    const QLThreadId* kernel = nullptr;
    if (_kernelThread(sampler.gatherKernelSymbols_, kernel))
        threads_[QLNativeThreadKey{0, 0}] = kernel ? kernel : &QLThreadId::invalidThreadId();
}

bool QLSamplerLinuxOprofile::EventDecoder::decodeFile(QLFileBufferId& file) {
    if (!_announceFile(file)) return true;
    if (limitReached_ || _limitReached()) return false;
    _fileDeferred();

    Cursor cursor(file.path, file.recordCount, wordSize_);
    const Reading reading = _readRecords(cursor);

    if (debug_ && _QLPrintDebug) _PRINT(std::string(80, '-'), false);
    if (limitReached_) {
        pending_ = nullptr;
        frames_.clear();
        return false;
    }
    if (reading == ABANDONED) {
        _reportAbandoned(file, cursor);
        return true;
    }
    _reportFinished(file, cursor);
    _storePending();
    return true;
}

bool QLSamplerLinuxOprofile::EventDecoder::_wordPair(Cursor& cursor, uint64_t word) {
    uint64_t event = 0;
    const bool hasEvent = cursor.nextRecord(event);
    if (traceState_ == 2) {
        if (trace_)
            QL_LOG_DEBUG("[" << cursor.index() << "] FRAME - pc:0x" << std::hex << word << std::dec
                             << " event:" << event);
        if (hasEvent) frames_.push_back(_translate(cursor, word));
        return true;
    }
    if (trace_)
        QL_LOG_DEBUG("[" << cursor.index() << "] SAMPLE - pc:0x" << std::hex << word << std::dec << " event:" << event);
    if (pending_) {
        _storePending();
        if (_limitReached()) {
            limitReached_ = true;
            return false;
        }
    }
    pending_ = contexts_.context(current_, processor_, kernelMode_);
    frames_.clear();
    ++counts_[processor_ < counts_.size() ? processor_ : 0];
    if (traceState_ == 1) traceState_ = 2;
    if (hasEvent) frames_.push_back(_translate(cursor, word));
    return true;
}

uint64_t QLSamplerLinuxOprofile::EventDecoder::_translate(const Cursor& cursor, uint64_t pc) {
    if (kernelMode_) return pc;
    if (!moduleEntered_) {
        if (moduleId_->isValid() && entered_.insert(EnteredKey{process_.get(), moduleId_}).second)
            sampler_._addModuleToSectionMap(process_, *moduleId_);
        moduleEntered_ = true;
    }
    if (cookie_ == 0 || cookie_ == AllOnes) {
        if (trace_)
            QL_LOG_DEBUG("[" << cursor.index() << "] - " << (cookie_ == 0 ? "no cookie" : "invalid cookie") << " (0x"
                             << std::hex << cookie_ << ") - assuming raw address 0x" << pc << std::dec << " in process "
                             << process_);
        return pc;
    }
    const EnteredKey key{process_.get(), moduleId_};
    const bool cached = key.process && current_->isValid();
    if (cached) {
        if (cookieEntry_ && cookieEntry_->mapped && cookieEntry_->mappedIn == key.process)
            return pc + cookieEntry_->delta;
        const auto known = deltas_.find(key);
        if (known != deltas_.end()) {
            if (cookieEntry_) {
                cookieEntry_->mapped = true;
                cookieEntry_->mappedIn = key.process;
                cookieEntry_->delta = known->second;
            }
            return pc + known->second;
        }
    }
    const uint64_t address =
        sampler_._fileOffsetToAddress(process_, *current_, *moduleId_, cookie_, static_cast<int64_t>(pc));
    if (address == 0) {
        QL_LOG_WARNING("[" << cursor.index() << "] - failed to map file offset 0x" << std::hex << pc << std::dec
                           << " to address for module: " << *moduleId_ << " cookie: 0x" << std::hex << cookie_
                           << std::dec << " in process " << process_);
        return pc;
    }
    deltas_.emplace(key, address - pc);
    if (cached && cookieEntry_) {
        cookieEntry_->mapped = true;
        cookieEntry_->mappedIn = key.process;
        cookieEntry_->delta = address - pc;
    }
    return address;
}

bool QLSamplerLinuxOprofile::EventDecoder::_driverRecord(Cursor& cursor, uint32_t code) {
    switch (code) {
        case Stream::OP_CTX_SWITCH_CODE: return _switchContext(cursor);
        case Stream::OP_CPU_SWITCH_CODE: return _switchProcessorAndCookie(cursor);
        case Stream::OP_COOKIE_SWITCH_CODE: return _switchCookie(cursor);
        case Stream::OP_CTX_TGID_CODE: return _switchTgid(cursor);
        case Stream::OP_XEN_ENTER_SWITCH_CODE:
            if (trace_) QL_LOG_DEBUG("OP_XEN_ENTER_SWITCH_CODE");
            return true;
        case Stream::OP_DOMAIN_SWITCH_CODE:
            if (trace_) QL_LOG_DEBUG("[" << cursor.index() << "] OP_DOMAIN_SWITCH_CODE");
            return _skipArgument(cursor, "OP_DOMAIN_SWITCH_CODE");
        case Stream::OP_IBS_FETCH_SAMPLE:
            if (trace_) QL_LOG_DEBUG("[" << cursor.index() << "] OP_IBS_FETCH_SAMPLE");
            return true;
        case Stream::OP_IBS_OP_SAMPLE:
            if (trace_) QL_LOG_DEBUG("[" << cursor.index() << "] OP_IBS_OP_SAMPLE");
            return true;
        default: return _unknownCode(code);
    }
}

bool QLSamplerLinuxOprofile::EventDecoder::_switchContext(Cursor& cursor) {
    uint64_t tid = 0, appCookieWord = 0;
    if (!cursor.nextRecord(tid) || !cursor.nextRecord(appCookieWord)) {
        QL_LOG_WARNING("[" << cursor.index() << "] OP_CTX_SWITCH_CODE: unterminated sequence");
        return false;
    }
    appTid_ = tid;
    appCookie_ = appCookieWord;
    if (trace_)
        QL_LOG_DEBUG("[" << cursor.index() << "] OP_CTX_SWITCH_CODE - appTid: " << appTid_ << " appCookie: 0x"
                         << std::hex << appCookie_ << std::dec << " -> " << sampler_._dcookieToModulePath(appCookie_));
    process_.reset();
    current_ = &QLThreadId::invalidThreadId();
    moduleEntered_ = false;
    return true;
}

bool QLSamplerLinuxOprofile::EventDecoder::_switchProcessorAndCookie(Cursor& cursor) {
    if (!_switchProcessor(cursor)) return false;
    cookie_ = AllOnes;
    moduleId_ = &QLModuleId::invalidModuleId();
    cookieEntry_ = nullptr;
    return true;
}

bool QLSamplerLinuxOprofile::EventDecoder::_switchCookie(Cursor& cursor) {
    moduleId_ = &QLModuleId::invalidModuleId();
    cookieEntry_ = nullptr;
    uint64_t value = 0;
    if (!cursor.nextRecord(value)) {
        cookie_ = 0;
        QL_LOG_WARNING("[" << cursor.index() << "] OP_COOKIE_SWITCH_CODE - unterminated sequence");
        return false;
    }
    cookie_ = value;
    if (trace_)
        QL_LOG_DEBUG("[" << cursor.index() << "] OP_COOKIE_SWITCH_CODE - cookie: 0x" << std::hex << cookie_ << std::dec
                         << " -> " << sampler_._dcookieToModulePath(cookie_));
    // A known cookie was named (its path stays until the next start):
    // nothing is asked again.
    auto known = cookieModules_.find(cookie_);
    if (known != cookieModules_.end()) {
        cookieEntry_ = &known->second;
        moduleId_ = cookieEntry_->module;
    } else {
        moduleId_ = &sampler_._moduleForCookie(cookie_, cursor.index());
        const auto looked = sampler_.dcookiePaths.find(cookie_);
        const bool named =
            cookie_ == 0 || cookie_ == AllOnes || (looked != sampler_.dcookiePaths.end() && !looked->second.empty());
        // A failed look-up is asked again next time.
        if (named) cookieEntry_ = &cookieModules_.emplace(cookie_, CookieModule(moduleId_)).first->second;
    }
    if (cookieEntry_ ? cookieEntry_->valid : moduleId_->isValid()) _enterModule();
    return true;
}

void QLSamplerLinuxOprofile::EventDecoder::_enterModule() {
    if (!cookieEntry_ || !cookieEntry_->entered || cookieEntry_->enteredIn != process_.get()) {
        if (entered_.insert(EnteredKey{process_.get(), moduleId_}).second)
            sampler_._addModuleToSectionMap(process_, *moduleId_);
        if (cookieEntry_) {
            cookieEntry_->entered = true;
            cookieEntry_->enteredIn = process_.get();
        }
    }
    moduleEntered_ = true;
}

bool QLSamplerLinuxOprofile::EventDecoder::_switchTgid(Cursor& cursor) {
    uint64_t tgid = 0;
    if (!cursor.nextRecord(tgid)) {
        QL_LOG_WARNING("[" << cursor.index() << "] OP_CTX_TGID_CODE - unterminated sequence");
        return false;
    }
    const int32_t g = static_cast<int32_t>(static_cast<uint32_t>(tgid));
    if (debug_) QL_LOG_DEBUG("[" << cursor.index() << "] OP_CTX_TGID_CODE - tgid: " << g);
    const QLNativeThreadKey key{g, static_cast<int64_t>(appTid_)};
    current_ = &QLThreadId::invalidThreadId();
    auto cached = threads_.find(key);
    if (cached != threads_.end()) {
        current_ = cached->second;
    } else {
        const boost::shared_ptr<QLThread> thread = QLThread::threadWithNativeIdentifier(g, key.tid, false, false);
        if (thread) current_ = &QLThreadId::uniqueThreadId(thread->threadId());
        if (current_->isValid()) threads_.emplace(key, current_);
    }
    if (!current_->isValid()) {
        _placeholderTask(g, key, cursor.index());
        return true;
    }
    const QLProcessId& processId = current_->asProcessId();
    if (processId.nativeIdentifier() == g) {
        process_ = QLProcess::processWithId(processId, false, false);
    } else {
        QL_LOG_WARNING("[" << cursor.index() << "] OP_CTX_TGID_CODE - tgid (" << g << ") doesn't match process "
                           << processId);
        current_ = &QLThreadId::invalidThreadId();
        process_.reset();
    }
    return true;
}

void QLSamplerLinuxOprofile::EventDecoder::_placeholderTask(int32_t tgid, const QLNativeThreadKey& key,
                                                            uint64_t index) {
    process_ = QLProcess::processWithNativeIdentifier(tgid, false, false);
    if (!process_) {
        const QLProcessId& processId =
            QLProcessId::uniqueProcessId(QLSystemId::currentSystemId(), tgid, sampler_.startTime_);
        process_ = QLProcess::processWithId(processId, false, false);
        if (!process_) process_ = _placeholderProcess(processId, index);
    }
    current_ = &QLThreadId::uniqueThreadId(process_->processId(), static_cast<long>(appTid_), sampler_.startTime_);
    if (!QLThread::threadWithId(*current_, false, false)) {
        const boost::shared_ptr<QLThread> fake(new QLThreadLinux(*current_, sampler_.startTime_, sampler_.endTime_));
        QLThread::registerOrGetThread(fake);
        if (debug_) QL_LOG_DEBUG("[" << index << "] OP_CTX_TGID_CODE - registered fake thread: " << *current_);
        threads_.emplace(key, current_);
    }
}

boost::shared_ptr<QLProcess> QLSamplerLinuxOprofile::EventDecoder::_placeholderProcess(const QLProcessId& processId,
                                                                                       uint64_t index) {
    // Without an app cookie the executable is unknown, not a file named
    // after the cookie.
    std::string path;
    if (appCookie_ != 0 && appCookie_ != AllOnes) path = sampler_._dcookieToModulePath(appCookie_);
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
            QL_LOG_WARNING("[" << index << "] OP_CTX_TGID_CODE - unable to construct path from " << path);
            name = path;
        }
    }
    const boost::shared_ptr<QLProcess> fake(new QLProcessLinux(processId, name, path, sampler_.startTime_,
                                                               sampler_.endTime_, QLProcessLinux::ModuleAddrMap(),
                                                               QLProcess::SectionMap()));
    const boost::shared_ptr<QLProcess> process = QLProcess::registerOrGetProcess(fake);
    if (debug_) QL_LOG_DEBUG("[" << index << "] OP_CTX_TGID_CODE - registered fake process: " << processId);
    return process;
}

bool QLSamplerLinuxOprofile::EventDecoder::_skipArgument(Cursor& cursor, const char* name) {
    uint64_t argument = 0;
    return _argument(cursor, argument, name);
}

void QLSamplerLinuxOprofile::EventDecoder::_storePending() {
    if (!pending_) return;
    if (frames_.size() == 1) {
        if (deferredCount_ == kDeferred) _fileOldest();
        deferred_[(deferredHead_ + deferredCount_) % kDeferred] = Deferred{pending_, frames_[0]};
        ++deferredCount_;
        store_.prefetch(*pending_, frames_[0]);
    } else {
        _fileDeferred();
        store_.archive(*pending_, 0, 0, frames_);
    }
    pending_ = nullptr;
    frames_.clear();
}

void QLSamplerLinuxOprofile::EventDecoder::_fileOldest() {
    const Deferred& oldest = deferred_[deferredHead_];
    oneFrame_[0] = oldest.frame;
    store_.archive(*oldest.context, 0, 0, oneFrame_);
    deferredHead_ = (deferredHead_ + 1) % kDeferred;
    --deferredCount_;
}

void QLSamplerLinuxOprofile::EventDecoder::_fileDeferred() {
    while (deferredCount_ > 0) _fileOldest();
}

void QLSamplerLinuxOprofile::EventDecoder::finish() {
    _fileDeferred();
    if (store_.size() == 0) return;
    const uint64_t duration = sampler_.endTick_ - sampler_.startTick_;
    std::vector<uint64_t> steps(counts_.size(), 0);
    std::vector<uint64_t> next(counts_.size(), 0);
    for (size_t c = 0; c < counts_.size(); ++c) steps[c] = counts_[c] ? duration / counts_[c] : 0;
    const QLUniqueCallStackTenureArchiver::Samples& samples = store_.samples();
    for (size_t i = 0; i < samples.size(); ++i) {
        // The samples were written long before: those a few on are fetched
        // while this one is set.
        if (i + 8 < samples.size()) __builtin_prefetch(samples[i + 8].get(), 1);
        const auto& sample = samples[i];
        uint32_t c = sample->context().processorIndex();
        if (c >= counts_.size()) c = 0;
        sample->setBeginTick(next[c]);
        next[c] += steps[c];
        sample->setEndTick(next[c]);
    }
}

void QLSamplerLinuxOprofile::_processSamples(std::deque<QLFileBufferId>& files) {
    if (!store_) return;
    const boost::shared_ptr<QLSessionConfig> driverConfig = driver->config() ? driver->config() : config_;
    const bool limitEnabled = driverConfig && driverConfig->sampleLimitEnable;
    const uint64_t limit = driverConfig ? driverConfig->sampleLimit : 0;
    EventDecoder decoder(*this, *store_, limitEnabled, limit);
    _reserveSamples(*store_, files, limitEnabled, limit);
    for (QLFileBufferId& file : files)
        if (!decoder.decodeFile(file)) break;
    decoder.finish();
}

}  // namespace Quellora
