// The task-exit records the notify driver writes, read back from the file its
// buffer was copied into, and the registration of what they tell: every
// module an ended task had mapped, every ended process with where its
// modules and sections lay, and its threads, so that samples of tasks that
// no longer exist still resolve.
//
// A record is two marks (an all-ones escape word, then a tag) around its
// thread info (8 words: process id, task id, two unused, start and exit
// time as seconds and nanoseconds since boot) and its module lists (a count,
// then 5 words an entry: start, end, vm_flags, directory-entry cookie,
// unused). Records are kept by task id and start time, since a pid comes
// back within one recording.
//
// No lock of its own; the registries take theirs, and every identity switch
// holds the process-wide identity lock for its scope.
#ifndef QLPROFILE_LINUX_QLTASKEXITRECORDSLINUX_H
#define QLPROFILE_LINUX_QLTASKEXITRECORDSLINUX_H

#include <cstdint>
#include <string>

namespace Quellora {

class QLDriverFilesystem;
class QLErrorManager;

class QLTaskExitRecordsLinux {
public:
    enum Tag : uint64_t {
        RECORD_BEGIN = 1,
        THREAD_INFO_BEGIN = 2,
        THREAD_INFO_END = 3,
        MODULE_LIST_BEGIN = 4,
        MODULE_LIST_END = 5,
        RECORD_END = 6,
    };

    // Parses `count` words of `wordSize` bytes (8, else 4) in the file at
    // `path` and registers what the complete records hold; a corrupt stream
    // sets QLNotifyWarningBufferCorrupt in `errors` and ends the parse, the
    // records before it still registered. Cookies are resolved through
    // `filesystem`. Throws the cursor's QLException when the file cannot be
    // mapped, and passes on the registries' exceptions.
    static void process(const std::string& path, uint64_t count, uint64_t wordSize,
                        const QLDriverFilesystem& filesystem, QLErrorManager& errors);

    // The tag's name; any other value as "UNKNOWN (0x...)" in a buffer of
    // the calling thread, overwritten by its next unknown tag.
    static const char* tagName(uint64_t tag);
};

}  // namespace Quellora

#endif
