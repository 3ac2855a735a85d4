#include "Linux/QLTaskExitRecordsLinux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "QLCore/Internal/QLPathText.h"
#include "QLCore/QLBoostConfig.h"
#include <boost/make_shared.hpp>
#include <boost/unordered_map.hpp>
#include <boost/unordered_set.hpp>

#include "Linux/QLDriverBufferCursor.h"
#include "Linux/QLTaskDescriptor.h"
#include "Linux/QLTaskIdentityLinux.h"
#include "QLCore/Internal/QLFileDescriptor.h"
#include "QLCore/Internal/QLMappedFile.h"
#include "QLCore/Internal/QLMappedPathLinux.h"
#include "QLCore/QLEffectiveUser.h"
#include "QLCore/QLErrorManager.h"
#include "QLCore/QLFileId.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLModuleId.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLProcessId.h"
#include "QLCore/QLSystemId.h"
#include "QLCore/QLThreadId.h"
#include "QLProfile/QLDebuggerLinux.h"
#include "QLProfile/QLDriverFilesystem.h"
#include "QLProfile/QLProfileErrorIds.h"
#include "QLProfile/QLThreadLinux.h"
#include "QLRegistrationArena.h"
#include "QLRegistrationBatch.h"
#include "QLSymbol/Elf/QLElfHeader.h"
#include "QLSymbol/Elf/QLModuleElf.h"
#include "QLSymbol/QLModule.h"
#include "QLSymbol/QLSection.h"

namespace Quellora {

namespace {

using boost::posix_time::ptime;

constexpr uint64_t VM_EXEC = 0x4;
constexpr uint64_t VM_EXECUTABLE = 0x1000;
constexpr uint32_t FileTypeMask = 0xf000;
constexpr uint32_t RegularFile = 0x8000;

// Records and their processes are told apart by task id and start time: a
// pid comes back within one recording.
struct TaskKey {
    uint32_t task;
    ptime start;
    bool operator<(const TaskKey& other) const {
        if (task != other.task) return task < other.task;
        // not-a-date-time sorts first, so that the order is total.
        if (start.is_not_a_date_time() || other.start.is_not_a_date_time())
            return start.is_not_a_date_time() && !other.start.is_not_a_date_time();
        return start < other.start;
    }
};

// Records by key, gathered in record order and put in key order, one a key,
// before registration; the records themselves are stored once.
typedef std::vector<std::pair<TaskKey, QLTaskDescriptor*>> TaskMap;

// In key order, with only the last record of each key: a later record of a
// key takes it over.
void keepLatest(TaskMap& tasks) {
    const auto byKey = [](const TaskMap::value_type& a, const TaskMap::value_type& b) { return a.first < b.first; };
    // Records mostly come in task order already.
    if (!std::is_sorted(tasks.begin(), tasks.end(), byKey)) std::stable_sort(tasks.begin(), tasks.end(), byKey);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        if (i + 1 < tasks.size() && !(tasks[i].first < tasks[i + 1].first)) continue;
        tasks[kept++] = tasks[i];
    }
    tasks.resize(kept);
}

// Whether no two of the ids are equal. Equal ids have one native id, and so
// one task (its low 32 bits, taskOf(k) for *ids[k]); the ids come in task
// order, so only the ids of one task are compared.
template <class Id, class TaskOf>
bool allDistinct(const std::vector<const Id*>& ids, TaskOf taskOf) {
    const auto less = [](const Id* a, const Id* b) { return *a < *b; };
    const auto equal = [](const Id* a, const Id* b) { return *a == *b; };
    std::vector<const Id*> group;
    for (std::size_t first = 0; first < ids.size();) {
        const uint32_t task = taskOf(first);
        std::size_t last = first + 1;
        while (last < ids.size() && taskOf(last) == task) ++last;
        if (last - first > 1) {
            group.assign(ids.begin() + static_cast<std::ptrdiff_t>(first),
                         ids.begin() + static_cast<std::ptrdiff_t>(last));
            std::sort(group.begin(), group.end(), less);
            if (std::adjacent_find(group.begin(), group.end(), equal) != group.end()) return false;
        }
        first = last;
    }
    return true;
}

// What became of one module-list entry's file.
enum class Found { Module, NextEntry, Missing };

// A module placed at its start address in a task's address space.
struct Placement {
    boost::shared_ptr<QLModule> module;
    uint64_t start;
    bool operator==(const Placement& other) const { return module == other.module && start == other.start; }
    bool operator<(const Placement& other) const {
        if (module != other.module) return module < other.module;
        return start < other.start;
    }
};
typedef std::vector<Placement> Layout;

class RecordParser {
public:
    RecordParser(QLDriverBufferCursorMapped& cursor, uint64_t wordSize, const QLDriverFilesystem& filesystem,
                 QLErrorManager& errors)
        : cursor_(cursor),
          escape_(wordSize == 8 ? ~uint64_t(0) : uint64_t(0xffffffffu)),
          filesystem_(filesystem),
          errors_(errors) {}

    void parse();
    void registerRecords();

private:
    bool next(uint64_t& word) { return cursor_.nextRecord(word); }
    void corrupt() { errors_.setWarningId(QLNotifyWarningBufferCorrupt); }
    bool readThreadInfo();
    bool readModuleList();
    void replayList();
    static bool debugLogging() { return _QLLogDebug || _QLPrintDebug; }
    // What a cookie's path comes to, worked out once a run: the name it gives
    // a process, whether and which file it places, and that file's module
    // once found by its name.
    struct CookieFile {
        enum Kind { Vdso, Ignored, NoPath, File };
        std::string path;  // empty while the cookie names no file
        std::string name;
        bool nameFailed = false;
        Kind kind = NoPath;
        std::string file;
        bool rewritten = false;
        boost::shared_ptr<QLModule> module;
    };

    void readModuleEntry(uint64_t start, uint64_t end, uint64_t flags, uint64_t cookie);
    CookieFile& cookieFile(uint64_t cookie);
    static void describe(CookieFile& file);
    ptime timeSinceBoot(uint64_t seconds, uint64_t nanoseconds);
    Found findModule(const std::string& file, bool rewritten, boost::shared_ptr<QLModule>& module);
    Found resolveModule(const std::string& file, boost::shared_ptr<QLModule>& module);
    Found attempt(const std::string& file, const QLModuleId& id, uint32_t uid, uint32_t gid,
                  boost::shared_ptr<QLModule>& module);
    Found findRewrittenModule(const std::string& file, boost::shared_ptr<QLModule>& module);
    void place(const boost::shared_ptr<QLModule>& module, uint64_t start);
    void buildSectionMap(QLProcess::SectionMap& map);
    QLProcessLinux::SharedModuleAddrMap buildModuleAddrMap() const;
    bool placesSection() const;
    void endRecord();
    void registerThread(const QLProcessId& process, const QLTaskDescriptor& thread);

    QLDriverBufferCursorMapped& cursor_;
    const uint64_t escape_;
    const QLDriverFilesystem& filesystem_;
    QLErrorManager& errors_;
    // Node-based: the files of the cookies stay where they are, for seen_.
    boost::unordered_map<uint64_t, CookieFile> cookies_;
    // The files the module list being read placed or tried to.
    std::unordered_set<std::string_view> seen_;
    // The records kept, in blocks that never move once made.
    std::vector<std::vector<QLTaskDescriptor>> records_;
    TaskMap processes_;
    TaskMap threads_;
    QLTaskDescriptor current_;
    // The current record's modules in the order they were placed; its section
    // map is built from them at its end, and only for a process's main thread.
    Layout layout_;
    // The section map and the module address map of each layout that places
    // a section, which every process record with that layout holds: the
    // threads of one process, and processes forked from one another, share a
    // layout.
    struct LayoutMaps {
        QLProcess::SharedSectionMap sections;
        QLProcessLinux::SharedModuleAddrMap modules;
    };
    typedef std::map<Layout, LayoutMaps> LayoutTable;
    LayoutTable layoutMaps_;
    // The entry of layoutMaps_ whose layout is the replayed placements, once
    // a record of them alone found or made it; and that entry while it stands
    // for the current record's layout, which a replayed first list then
    // leaves unbuilt (a later list of the record builds it).
    const LayoutTable::value_type* replayEntry_ = nullptr;
    const LayoutTable::value_type* pendingEntry_ = nullptr;
    boost::unordered_set<std::string> missing_;
    boost::unordered_map<std::string, boost::shared_ptr<QLModule>> modules_;
    // The entries of the module list being read, and of the last list read
    // entry by entry whose effect on its record a list of the same words
    // repeats: the name it gave the process, the modules it placed. Such a
    // list met every entry's file as a module already found by its name, or
    // left it out by its flags, range or kind.
    std::vector<uint64_t> listWords_;
    std::vector<uint64_t> replayWords_;
    bool replayable_ = false;
    bool named_ = false;
    bool replayNamed_ = false;
    const std::string* replayName_ = nullptr;
    const std::string* replayPath_ = nullptr;
    Layout replayPlacements_;
    bool inRecord_ = false;
    bool inThreadInfo_ = false;
    bool inModuleList_ = false;
    bool haveBootTime_ = false;
    ptime bootTime_;
    // The boot time's day and time of day in nanoseconds, when it is a
    // date-time and the clock counts nanoseconds.
    bool bootTicksExact_ = false;
    boost::gregorian::date bootDate_;
    int64_t bootTicks_ = 0;
    // The last day a time fell on, in days after the boot date.
    bool haveDay_ = false;
    int64_t day_ = 0;
    ptime::time_rep_type dayRep_{boost::gregorian::date(boost::date_time::not_a_date_time),
                                 boost::posix_time::time_duration(boost::date_time::not_a_date_time)};
};

void RecordParser::parse() {
    typedef QLTaskExitRecordsLinux T;
    // Room for as many records as the words can hold: a kept record takes
    // 26 words or more.
    const std::size_t most = static_cast<std::size_t>(cursor_.remaining() / 26);
    processes_.reserve(most);
    threads_.reserve(most);
    for (;;) {
        uint64_t word = 0;
        if (!next(word)) return;
        if (word != escape_) {
            QL_LOG_WARNING("[" << filesystem_.root() << "] buffer corrupted - unexpected value during buffer parse: 0x"
                               << std::hex << word);
            corrupt();
            return;
        }
        uint64_t tag = 0;
        if (!next(tag)) {
            QL_LOG_WARNING("buffer corrupted - incomplete escape code sequence");
            corrupt();
            return;
        }
        const bool outside = !inThreadInfo_ && !inModuleList_;
        bool allowed = false;
        if (tag == T::RECORD_BEGIN) {
            allowed = !inRecord_ && outside;
            if (allowed) inRecord_ = true;
        } else if (tag == T::THREAD_INFO_BEGIN) {
            allowed = inRecord_ && outside;
            if (allowed) {
                inThreadInfo_ = true;
                if (!readThreadInfo()) {
                    QL_LOG_WARNING("unable to process event buffer - incomplete thread info");
                    corrupt();
                    return;
                }
            }
        } else if (tag == T::THREAD_INFO_END) {
            allowed = inRecord_ && inThreadInfo_ && !inModuleList_;
            if (allowed) inThreadInfo_ = false;
        } else if (tag == T::MODULE_LIST_BEGIN) {
            allowed = inRecord_ && outside;
            if (allowed) {
                inModuleList_ = true;
                if (!readModuleList()) return;
            }
        } else if (tag == T::MODULE_LIST_END) {
            allowed = inRecord_ && !inThreadInfo_ && inModuleList_;
            if (allowed) inModuleList_ = false;
        } else if (tag == T::RECORD_END) {
            allowed = inRecord_ && outside;
            if (allowed) {
                inRecord_ = false;
                endRecord();
            }
        }
        if (!allowed) {
            QL_LOG_WARNING("buffer corrupted (" << T::tagName(tag) << ") - record:" << inRecord_
                                                << " info:" << inThreadInfo_ << " moduleList:" << inModuleList_);
            corrupt();
            return;
        }
    }
}

ptime RecordParser::timeSinceBoot(uint64_t seconds, uint64_t nanoseconds) {
    using boost::posix_time::time_duration;
    constexpr int64_t kTicksPerSecond = 1000000000;
    constexpr int64_t kTicksPerDay = 86400 * kTicksPerSecond;
    // Nanosecond counts up to this far either way add up without overflow.
    constexpr int64_t kNanosecondLimit = 1000000000000000000;
    if (!haveBootTime_) {
        bootTime_ = LocalMachineBootTime();
        haveBootTime_ = true;
        bootTicksExact_ = !bootTime_.is_special() && time_duration::ticks_per_second() == kTicksPerSecond;
        if (bootTicksExact_) {
            bootDate_ = bootTime_.date();
            bootTicks_ = bootTime_.time_of_day().ticks();
        }
    }
    // Only the low 32 bits of the seconds count, as a signed number.
    const int32_t wholeSeconds = static_cast<int32_t>(static_cast<uint32_t>(seconds));
    const int64_t ticks = static_cast<int64_t>(nanoseconds);
    if (bootTicksExact_ && ticks > -kNanosecondLimit && ticks < kNanosecondLimit) {
        // The sum the date-time types make, in whole days and the time of
        // day, worked out in integers.
        const int64_t total = bootTicks_ + wholeSeconds * kTicksPerSecond + ticks;
        int64_t days = total / kTicksPerDay;
        int64_t timeOfDay = total % kTicksPerDay;
        if (timeOfDay < 0) {
            timeOfDay += kTicksPerDay;
            --days;
        }
        // The day's representation, made once for the tasks of one day,
        // takes the time of day as is: within a day, it needs no carrying.
        if (!haveDay_ || days != day_) {
            const boost::gregorian::date date = bootDate_ + boost::gregorian::date_duration(days);
            if (date.is_special()) return ptime(date, time_duration(0, 0, 0, timeOfDay));
            dayRep_ = ptime::time_rep_type(date, time_duration(0, 0, 0, 0));
            day_ = days;
            haveDay_ = true;
        }
        ptime::time_rep_type rep = dayRep_;
        rep.time_of_day = time_duration(0, 0, 0, timeOfDay);
        return ptime(rep);
    }
    return bootTime_ + boost::posix_time::seconds(wholeSeconds) + boost::posix_time::nanoseconds(ticks);
}

bool RecordParser::readThreadInfo() {
    uint64_t words[8];
    if (cursor_.nextRecords(words, 8) != 8) return false;
    current_.processId = words[0];
    current_.threadId = words[1];
    current_.startTime = timeSinceBoot(words[4], words[5]);
    current_.exitTime = timeSinceBoot(words[6], words[7]);
    return true;
}

bool RecordParser::readModuleList() {
    uint64_t countWord = 0;
    next(countWord);  // a file ending here ends the list with no entries
    const int32_t count = static_cast<int32_t>(static_cast<uint32_t>(countWord));
    // The entries are read first: the processes of one program, and the
    // threads of one process, mostly carry the same list word for word, and
    // such a list does again what the last one did.
    if (pendingEntry_) {
        layout_ = pendingEntry_->first;
        pendingEntry_ = nullptr;
    }
    // Read at once, as far as the file goes.
    const uint64_t wanted = count > 0 ? static_cast<uint64_t>(count) * 5 : 0;
    listWords_.resize(static_cast<std::size_t>(std::min(wanted, cursor_.remaining())));
    const std::size_t read = cursor_.nextRecords(listWords_.data(), listWords_.size());
    const bool truncated = read < wanted;
    const int32_t complete = static_cast<int32_t>(read / 5);
    listWords_.resize(static_cast<std::size_t>(complete) * 5);
    if (!truncated && replayable_ && listWords_ == replayWords_ && !debugLogging()) {
        replayList();
        return true;
    }
    seen_.clear();
    replayable_ = true;
    const std::size_t firstPlacement = layout_.size();
    named_ = false;
    for (int32_t i = 0; i < complete; ++i) {
        const uint64_t* entry = &listWords_[static_cast<std::size_t>(i) * 5];
        readModuleEntry(entry[0], entry[1], entry[2], entry[3]);
    }
    if (truncated) {
        replayable_ = false;
        QL_LOG_WARNING("unable to process event buffer - incomplete module info (" << complete << " of " << count
                                                                                   << ")");
        corrupt();
        return false;
    }
    if (replayable_) {
        replayEntry_ = nullptr;
        replayWords_.swap(listWords_);
        replayPlacements_.assign(layout_.begin() + static_cast<std::ptrdiff_t>(firstPlacement), layout_.end());
        if (named_) {
            replayName_ = current_.name;
            replayPath_ = current_.executablePath;
        }
        replayNamed_ = named_;
    }
    return true;
}

void RecordParser::replayList() {
    if (replayNamed_) {
        current_.name = replayName_;
        current_.executablePath = replayPath_;
    }
    if (layout_.empty() && replayEntry_) {
        pendingEntry_ = replayEntry_;
        return;
    }
    for (const Placement& placement : replayPlacements_) place(placement.module, placement.start);
}

RecordParser::CookieFile& RecordParser::cookieFile(uint64_t cookie) {
    CookieFile& file = cookies_[cookie];
    if (!file.path.empty()) return file;
    // A cookie that names no file is asked again when it comes back.
    if (!filesystem_.lookupDcookie(cookie, file.path)) file.path.clear();
    if (file.path.empty()) replayable_ = false;
    describe(file);
    return file;
}

void RecordParser::describe(CookieFile& file) {
    const std::string& path = file.path;
    try {
        file.name = QLPathText::fileName(path);
        file.nameFailed = false;
    } catch (...) {
        file.nameFailed = true;
    }
    file.rewritten = false;
    file.file.clear();
    if (path.find("[vdso]") != std::string::npos) {
        file.kind = CookieFile::Vdso;
        return;
    }
    if (path.compare(0, 11, "anon_inode:") == 0) {
        file.kind = CookieFile::Ignored;
        return;
    }
    const std::string::size_type slash = path.find('/');
    if (slash == std::string::npos) {
        file.kind = CookieFile::NoPath;
        return;
    }
    file.file = path.substr(slash);
    if (file.file.compare(0, 5, "/dev/") == 0 || file.file.compare(0, 13, "/SYSV00000000") == 0) {
        file.kind = CookieFile::Ignored;
        return;
    }
    file.kind = CookieFile::File;
    // The name the kernel or prelink gave a file that was replaced: what
    // stands at the original name now is not necessarily the mapped file.
    if (QLMappedPathLinux::hasDeletedSuffix(file.file)) {
        file.file.erase(file.file.size() - QLMappedPathLinux::kDeletedSuffix.size());
        file.rewritten = true;
    }
    if (QLMappedPathLinux::cutPrelinkSuffix(file.file)) file.rewritten = true;
}

void RecordParser::readModuleEntry(uint64_t start, uint64_t end, uint64_t flags, uint64_t cookie) {
    CookieFile& mapped = cookieFile(cookie);
    const std::string& path = mapped.path;
    if (flags & VM_EXECUTABLE) {
        if (mapped.nameFailed) {
            replayable_ = false;
            QL_LOG_WARNING("unable to construct path " << path);
            return;
        }
        // A file's name and path stay as they are once its cookie names it;
        // a cookie naming none gives empty ones.
        if (path.empty()) {
            current_.name = current_.executablePath = &QLTaskDescriptor::unnamed();
        } else {
            current_.name = &mapped.name;
            current_.executablePath = &path;
        }
        named_ = true;
    }
    // A module is placed by its executable segment, whose address its base
    // address is: the program's other mappings (read-only data before the
    // code, in the layout linkers give today) only name the process.
    if (!(flags & VM_EXEC)) {
        QL_LOG_DEBUG("skipping non-executable module (vm_flags=0x" << std::hex << flags << "): " << path);
        return;
    }
    if (start >= end) {
        QL_LOG_DEBUG("skipping module with invalid address range 0x"
                     << std::hex << start << "..0x" << end << " for module " << path << " in " << *current_.name);
        return;
    }
    switch (mapped.kind) {
        case CookieFile::Vdso: {
            const boost::shared_ptr<QLModule>& vdso = QLDebuggerLinux::vdsoModule();
            if (!vdso) {
                replayable_ = false;
                QL_LOG_WARNING("found vdso entry in " << path << " but null module");
                return;
            }
            if (seen_.insert("[vdso]").second) place(vdso, start);
            return;
        }
        case CookieFile::Ignored: return;
        case CookieFile::NoPath:
            replayable_ = false;
            QL_LOG_WARNING("skipping module without valid path: " << path << " in " << *current_.name);
            return;
        case CookieFile::File: break;
    }
    const std::string& file = mapped.file;
    if (!seen_.insert(file).second) return;
    // The module of a file found by its name is found again by it.
    if (mapped.module) {
        place(mapped.module, start);
        return;
    }
    boost::shared_ptr<QLModule> module;
    const Found found = findModule(file, mapped.rewritten, module);
    // A file under a rewritten name is opened each time, a missing one
    // looked for again.
    if (mapped.rewritten || found != Found::Module) replayable_ = false;
    if (found == Found::Module) {
        if (!mapped.rewritten) mapped.module = module;
        place(module, start);
    } else if (found == Found::Missing && missing_.insert(file).second) {
        QL_LOG_WARNING("unable to find module: " << file);
    }
}

Found RecordParser::findModule(const std::string& file, bool rewritten, boost::shared_ptr<QLModule>& module) {
    if (rewritten) return findRewrittenModule(file, module);
    // Ended processes map the same few files: each is resolved once a run.
    const auto known = modules_.find(file);
    if (known != modules_.end()) {
        module = known->second;
        return Found::Module;
    }
    const Found found = resolveModule(file, module);
    if (found == Found::Module) modules_.emplace(file, module);
    return found;
}

Found RecordParser::resolveModule(const std::string& file, boost::shared_ptr<QLModule>& module) {
    QLArchitecture architecture = QLArchitectureUnknown;
    {
        QLEffectiveUser root(0, 0);
        const QLElfHeader header(file, 0);
        if (header.isElf()) architecture = header.architecture();
    }
    if (architecture == QLArchitectureUnknown) {
        QLEffectiveUser user(QLEffectiveUser::ORIGINAL_RUID, QLEffectiveUser::ORIGINAL_RGID);
        const QLElfHeader header(file, 0);
        if (header.isElf()) architecture = header.architecture();
    }
    if (architecture == QLArchitectureUnknown) return Found::NextEntry;
    const QLModuleId& id = QLModuleId::uniqueModuleId(QLFileId::uniqueFileId(file), architecture);
    module = QLModule::moduleWithId(id);
    if (module) return Found::Module;
    Found found = attempt(file, id, 0, 0, module);
    if (found == Found::Missing)
        found = attempt(file, id, QLEffectiveUser::ORIGINAL_RUID, QLEffectiveUser::ORIGINAL_RGID, module);
    return found;
}

// One try at making the module of `file`, acting as the given user: only a
// regular file (or one the user cannot examine) that the user can read.
Found RecordParser::attempt(const std::string& file, const QLModuleId& id, uint32_t uid, uint32_t gid,
                            boost::shared_ptr<QLModule>& module) {
    QLEffectiveUser user(uid, gid);
    const uint32_t mode = FileModeFlags(file);
    if (mode != 0 && (mode & FileTypeMask) != RegularFile) {
        QL_LOG_DEBUG("skipping non-regular file " << file << " mode:" << std::oct << mode);
        return Found::Missing;
    }
    if (!FileCanRead(file)) return Found::Missing;
    if (!QLElfHeader::isElf(file, 0)) {
        QL_LOG_DEBUG("skipping non-ELF file " << file << " in process " << current_.processId);
        return Found::NextEntry;
    }
    module.reset(new QLModuleElf(id, std::string(), 0, std::string()));
    QLModule::registerModule(module);
    return Found::Module;
}

// A file under a rewritten name is opened without following a final link,
// as a regular file only, first as the user who started the profiler.
Found RecordParser::findRewrittenModule(const std::string& file, boost::shared_ptr<QLModule>& module) {
    QLFileDescriptor fd;
    const uint32_t users[2][2] = {{QLEffectiveUser::ORIGINAL_RUID, QLEffectiveUser::ORIGINAL_RGID}, {0, 0}};
    for (const auto& who : users) {
        QLEffectiveUser user(who[0], who[1]);
        fd = QLFileDescriptor::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (!fd.isOpen()) continue;
        struct stat info;
        if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode)) break;
        QL_LOG_DEBUG("skipping non-regular file " << file << " mode:" << std::oct << info.st_mode);
        return Found::Missing;
    }
    if (!fd.isOpen()) return Found::Missing;
    unsigned char bytes[64];
    const std::size_t size = QLMappedFile::readAt(fd.get(), bytes, sizeof bytes, 0);
    const QLElfHeader header(bytes, size, 0);
    if (!header.isElf()) {
        QL_LOG_DEBUG("skipping non-ELF file " << file << " in process " << current_.processId);
        return Found::NextEntry;
    }
    const QLArchitecture architecture = header.architecture();
    if (architecture == QLArchitectureUnknown) return Found::NextEntry;
    const QLModuleId& id = QLModuleId::uniqueModuleId(QLFileId::uniqueFileId(file), architecture);
    module = QLModule::moduleWithId(id);
    if (module) return Found::Module;
    module.reset(new QLModuleElf(id, fd.get(), std::string(), 0, std::string()));
    QLModule::registerModule(module);
    return Found::Module;
}

void RecordParser::place(const boost::shared_ptr<QLModule>& module, uint64_t start) {
    layout_.push_back({module, start});
}

// Where each module of the layout starts; a module placed again starts where
// it was placed last.
QLProcessLinux::SharedModuleAddrMap RecordParser::buildModuleAddrMap() const {
    const boost::shared_ptr<QLProcessLinux::ModuleAddrMap> map = boost::make_shared<QLProcessLinux::ModuleAddrMap>();
    for (const Placement& placement : layout_) (*map)[placement.module->moduleId()] = placement.start;
    return map;
}

// Every allocated section with a size, moved by its module's load bias, in
// the order the modules were placed: a later one cuts what it overlaps.
void RecordParser::buildSectionMap(QLProcess::SectionMap& map) {
    for (const Placement& placement : layout_) {
        const unsigned long bias = static_cast<unsigned long>(placement.start) - placement.module->baseAddress();
        for (const boost::shared_ptr<QLSection>& section : placement.module->sections()) {
            const QLRange<unsigned long>& range = section->addressRange();
            if (!(section->attributes() & 1) || range.length() == 0) continue;
            map.setValueForRange(section, QLRange<unsigned long>(range.location() + bias, range.length()));
        }
    }
}

// Whether the layout sets any range in a section map: each allocated section
// with a size that stays within the address space does.
bool RecordParser::placesSection() const {
    for (const Placement& placement : layout_) {
        const unsigned long bias = static_cast<unsigned long>(placement.start) - placement.module->baseAddress();
        for (const boost::shared_ptr<QLSection>& section : placement.module->sections()) {
            const QLRange<unsigned long>& range = section->addressRange();
            if (!(section->attributes() & 1) || range.length() == 0) continue;
            const unsigned long start = range.location() + bias;
            if (start < start + range.length()) return true;
        }
    }
    return false;
}

void RecordParser::endRecord() {
    // Only a process's record needs its section map; another thread's record
    // is kept when its map would hold a range.
    const bool isProcess = current_.processId == current_.threadId;
    const LayoutTable::value_type* entry = pendingEntry_;
    pendingEntry_ = nullptr;
    bool placed = false;
    if (current_.processId != 0 && current_.threadId != 0 && (entry || !layout_.empty())) {
        if (!entry) {
            const LayoutTable::const_iterator known = layoutMaps_.find(layout_);
            if (known != layoutMaps_.end()) {
                entry = &*known;
            } else if (!isProcess) {
                placed = placesSection();
            } else {
                QLProcess::SectionMap built;
                buildSectionMap(built);
                if (!built.isEmpty()) {
                    // Kept as a copy, entries inserted in location order: the
                    // tree a process's own copy of it has, so that look-ups
                    // between two sections answer as from such a copy.
                    const QLProcess::SharedSectionMap map = boost::make_shared<const QLProcess::SectionMap>(built);
                    entry = &*layoutMaps_.emplace(std::move(layout_), LayoutMaps{map, buildModuleAddrMap()}).first;
                }
            }
            // Later records whose list replays these placements alone take
            // the entry as they are.
            if (entry && !replayEntry_ && entry->first == replayPlacements_) replayEntry_ = entry;
        }
        if (entry) placed = true;
    }
    if (placed) {
        // Kept once, without copying its maps; a later record of the same
        // key takes the key over.
        if (isProcess) {
            current_.moduleAddrMap = entry->second.modules;
            current_.sectionMap = entry->second.sections;
        }
        if (records_.empty() || records_.back().size() == records_.back().capacity()) {
            // Each block twice the last, up to a limit.
            const std::size_t size =
                records_.empty() ? 16 : std::min<std::size_t>(records_.back().capacity() * 2, 1024);
            records_.emplace_back();
            records_.back().reserve(size);
        }
        records_.back().push_back(std::move(current_));
        QLTaskDescriptor* const kept = &records_.back().back();
        const TaskKey key = {static_cast<uint32_t>(kept->threadId), kept->startTime};
        if (isProcess) processes_.emplace_back(key, kept);
        threads_.emplace_back(key, kept);
    }
    layout_.clear();
    // As a new descriptor is, without making its times afresh.
    static const boost::posix_time::ptime unknownTime;
    current_.processId = 0;
    current_.threadId = 0;
    current_.name = current_.executablePath = &QLTaskDescriptor::unnamed();
    current_.startTime = unknownTime;
    current_.exitTime = unknownTime;
    current_.moduleAddrMap.reset();
    current_.sectionMap.reset();
    current_.registered = false;
}

// A thread of a process no record of this run made: registered when new.
void RecordParser::registerThread(const QLProcessId& process, const QLTaskDescriptor& thread) {
    const QLThreadId& id = QLThreadId::uniqueThreadId(process, static_cast<long>(thread.threadId), thread.startTime);
    if (!id.isValid() || QLThread::threadWithId(id, false, false)) return;
    QLThread::registerThread(boost::make_shared<QLThreadLinux>(id, thread.startTime, thread.exitTime));
    QL_LOG_DEBUG("registered exited thread: " << id);
}

void RecordParser::registerRecords() {
    // Whether each task is gone from /proc, which the process and thread
    // objects ask as they are made, looked up for all of them at once.
    // Both maps are in task order: merged, the list mostly needs no sort.
    keepLatest(processes_);
    keepLatest(threads_);
    std::vector<int> processTasks, threadTasks, tasks;
    processTasks.reserve(processes_.size());
    for (const TaskMap::value_type& entry : processes_)
        processTasks.push_back(static_cast<int32_t>(static_cast<uint32_t>(entry.second->processId)));
    threadTasks.reserve(threads_.size());
    for (const TaskMap::value_type& entry : threads_)
        threadTasks.push_back(static_cast<int>(static_cast<long>(entry.second->threadId)));
    tasks.resize(processTasks.size() + threadTasks.size());
    std::merge(processTasks.begin(), processTasks.end(), threadTasks.begin(), threadTasks.end(), tasks.begin());
    const QLTaskIdentityLinux::LookupBatch gone(std::move(tasks));
    // The processes and threads made here come from blocks, each sized for
    // about 80 of them, or for all when fewer.
    QLRegistrationArena arena(std::min<std::size_t>(64 << 10, (processes_.size() + threads_.size()) * 800));

    // The processes are looked up and registered together, each registry's
    // lock taken once for all of them, unless two records name one process:
    // then one by one, so that the later record finds what the earlier one
    // registered. A process another thread registers in between keeps its
    // place, and the one made here goes.
    // The ids are looked up as made: each is interned once, by the process
    // made for it.
    std::vector<QLProcessId> processValues;
    std::vector<const QLProcessId*> processIds;
    std::vector<std::size_t> processEntries;
    processValues.reserve(processes_.size());
    processIds.reserve(processes_.size());
    processEntries.reserve(processes_.size());
    const QLSystemId& system = QLSystemId::currentSystemId();
    for (std::size_t i = 0; i < processes_.size(); ++i) {
        const QLTaskDescriptor& record = *processes_[i].second;
        processValues.emplace_back(system, static_cast<int32_t>(static_cast<uint32_t>(record.processId)),
                                   record.startTime);
        // A pid word of all ones makes no process id: nothing to register.
        if (!processValues.back().isValid()) {
            processValues.pop_back();
            continue;
        }
        processIds.push_back(&processValues.back());
        processEntries.push_back(i);
    }
    const bool processBatch =
        allDistinct(processIds, [&](std::size_t k) { return processes_[processEntries[k]].first.task; });
    std::vector<boost::shared_ptr<QLProcess>> knownProcesses, madeProcesses;
    if (processBatch) {
        knownProcesses.reserve(processIds.size());
        madeProcesses.reserve(processIds.size());
        QLRegistrationBatch::findProcesses(processIds, knownProcesses);
    }
    // Each thread belongs to the process record of its pid that started
    // last, but not after the thread itself.
    typedef std::vector<std::pair<TaskKey, const QLProcessId*>> Owners;
    Owners owners;
    owners.reserve(processIds.size());
    for (std::size_t k = 0; k < processIds.size(); ++k) {
        const TaskMap::value_type& entry = processes_[processEntries[k]];
        QLTaskDescriptor& record = *entry.second;
        const QLProcessId& id = *processIds[k];
        boost::shared_ptr<QLProcess> process =
            processBatch ? knownProcesses[k] : QLProcess::processWithId(id, false, false);
        // The interned id, which the process holds.
        const QLProcessId* interned = nullptr;
        if (!process) {
            // The record's maps are held, not copied.
            process = boost::allocate_shared<QLProcessLinux>(QLRegistrationArena::Allocator<QLProcessLinux>(arena), id,
                                                             *record.name, *record.executablePath, record.startTime,
                                                             record.exitTime, record.moduleAddrMap, record.sectionMap);
            QL_LOG_DEBUG("registered exited process: " << *record.name << " - " << id);
            interned = &process->processId();
            if (processBatch)
                madeProcesses.push_back(std::move(process));
            else
                QLProcess::registerProcess(process);
        } else {
            interned = &process->processId();
            // A record without the executable's mapping does not know the
            // name: what is known already stays.
            if (!record.name->empty() || process->name().empty()) process->setName(*record.name);
            if (!record.executablePath->empty() || process->executablePath().empty())
                process->setExecutablePath(*record.executablePath);
            process->setStartTime(record.startTime);
            process->setExitTime(record.exitTime);
            if (QLProcessLinux* linux = dynamic_cast<QLProcessLinux*>(process.get()))
                linux->shareModuleAddrMap(record.moduleAddrMap);
            process->shareSectionMap(record.sectionMap);
        }
        owners.push_back(std::make_pair(entry.first, interned));
    }
    QLRegistrationBatch::addProcesses(std::move(madeProcesses));

    // The threads of those processes alike.
    std::vector<QLThreadId> threadValues;
    std::vector<const QLThreadId*> threadIds;
    std::vector<const QLTaskDescriptor*> threadRecords;
    std::vector<uint32_t> idTasks;
    threadValues.reserve(threads_.size());
    threadIds.reserve(threads_.size());
    threadRecords.reserve(threads_.size());
    idTasks.reserve(threads_.size());
    Owners::const_iterator bound = owners.begin();
    for (const TaskMap::value_type& entry : threads_) {
        QLTaskDescriptor& thread = *entry.second;
        const TaskKey probe = {static_cast<uint32_t>(thread.processId), thread.startTime};
        // The owners are in key order: the last one not after the probe. The
        // threads mostly come in their owners' order, so the bound found for
        // the thread before, or the next one, is tried first.
        const auto boundsProbe = [&](Owners::const_iterator at) {
            return (at == owners.begin() || !(probe < (at - 1)->first)) && (at == owners.end() || probe < at->first);
        };
        if (!boundsProbe(bound)) {
            if (bound != owners.end() && boundsProbe(bound + 1))
                ++bound;
            else
                bound = std::upper_bound(owners.begin(), owners.end(), probe,
                                         [](const TaskKey& key, const Owners::value_type& o) { return key < o.first; });
        }
        Owners::const_iterator owner = bound;
        if (owner == owners.begin()) continue;
        --owner;
        if (owner->first.task != probe.task) continue;
        thread.registered = true;
        threadValues.emplace_back(*owner->second, static_cast<long>(thread.threadId), thread.startTime);
        if (!threadValues.back().isValid()) {
            threadValues.pop_back();
            continue;
        }
        threadIds.push_back(&threadValues.back());
        threadRecords.push_back(&thread);
        idTasks.push_back(entry.first.task);
    }
    const bool threadBatch = allDistinct(threadIds, [&](std::size_t k) { return idTasks[k]; });
    std::vector<boost::shared_ptr<QLThread>> knownThreads, madeThreads;
    if (threadBatch) {
        knownThreads.reserve(threadIds.size());
        madeThreads.reserve(threadIds.size());
        QLRegistrationBatch::findThreads(threadIds, knownThreads);
    }
    for (std::size_t k = 0; k < threadIds.size(); ++k) {
        const QLThreadId& id = *threadIds[k];
        const QLTaskDescriptor& thread = *threadRecords[k];
        const boost::shared_ptr<QLThread> known =
            threadBatch ? knownThreads[k] : QLThread::threadWithId(id, false, false);
        if (!known) {
            boost::shared_ptr<QLThread> made = boost::allocate_shared<QLThreadLinux>(
                QLRegistrationArena::Allocator<QLThreadLinux>(arena), id, thread.startTime, thread.exitTime);
            if (threadBatch)
                madeThreads.push_back(std::move(made));
            else
                QLThread::registerThread(made);
            QL_LOG_DEBUG("registered exited thread: " << id);
        } else {
            known->setStartTime(thread.startTime);
            known->setExitTime(thread.exitTime);
        }
    }
    QLRegistrationBatch::addThreads(std::move(madeThreads));
    for (const TaskMap::value_type& entry : threads_) {
        QLTaskDescriptor& thread = *entry.second;
        if (thread.registered) continue;
        const QLProcessId& id =
            QLProcessIdFromNativeIdentifier(static_cast<int32_t>(static_cast<uint32_t>(thread.processId)));
        const boost::shared_ptr<QLProcess> process =
            id.isValid() ? QLProcess::processWithId(id, false, false) : boost::shared_ptr<QLProcess>();
        if (!process || thread.startTime < process->startTime()) {
            QL_LOG_WARNING("unable to associate exited thread " << thread.threadId << " with a process");
            continue;
        }
        registerThread(id, thread);
    }
}

}  // namespace

void QLTaskExitRecordsLinux::process(const std::string& path, uint64_t count, uint64_t wordSize,
                                     const QLDriverFilesystem& filesystem, QLErrorManager& errors) {
    if (count == 0) return;
    QLDriverBufferCursorMapped cursor(path, count, wordSize);
    QL_LOG_DEBUG("opened " << path << " for reading - " << count << " records");
    RecordParser parser(cursor, wordSize, filesystem, errors);
    parser.parse();
    parser.registerRecords();
}

const char* QLTaskExitRecordsLinux::tagName(uint64_t tag) {
    static const char* const names[] = {"RECORD_BEGIN",      "THREAD_INFO_BEGIN", "THREAD_INFO_END",
                                        "MODULE_LIST_BEGIN", "MODULE_LIST_END",   "RECORD_END"};
    if (tag >= RECORD_BEGIN && tag <= RECORD_END) return names[tag - RECORD_BEGIN];
    thread_local char unknown[256];
    std::snprintf(unknown, sizeof unknown, "UNKNOWN (0x%llx)", static_cast<unsigned long long>(tag));
    return unknown;
}

}  // namespace Quellora
