// The system-wide call-stack recorder over the oprofile kernel driver
// (/dev/oprofile): start sets the driver up, opens its windowed buffer and
// enables sampling once the read thread runs; stop disables it and lets the
// read thread drain what is left; collect decodes the window files into the
// recording's unique call-stack store. Oprofile names a user-space sample by
// a file offset inside the module its last directory-entry cookie names and
// sends no time stamps: the decoder resolves cookies to modules, tasks to
// threads and processes (placeholders for tasks nobody registered), offsets
// to addresses, and spreads each processor's samples evenly over the
// recording's duration in nanoseconds.
//
// The life cycle runs under the recorder lock (see QLSamplerLinux for the
// read thread); the decoder runs on the collecting thread once the read
// thread has ended and takes no lock of its own (the registries it fills
// take theirs).
#ifndef QLPROFILE_QLSAMPLERLINUXOPROFILE_H
#define QLPROFILE_QLSAMPLERLINUXOPROFILE_H

#include "QLProfile/QLProfileExport.h"

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

#include <boost/shared_ptr.hpp>

#include "QLCore/QLModuleId.h"
#include "QLCore/QLThreadId.h"
#include "QLProfile/QLFileBufferId.h"
#include "QLProfile/QLProfileDriverLinuxOprofile.h"
#include "QLProfile/QLSamplerLinux.h"

namespace Quellora {

class QLProcess;

class QLPROFILE_EXPORT QLSamplerLinuxOprofile : public QLSamplerLinux {
public:
    // Set when the library loads from the presence of QL_DEBUG_OPROFILE (any
    // value, the empty one included): the decoder logs every record.
    static bool debug_;

    // Over the process's oprofile driver object, which gets the
    // configuration too; call stacks and kernel symbols on.
    explicit QLSamplerLinuxOprofile(const boost::shared_ptr<QLSessionConfig>& config);
    // Aborts a recording still running, ends the read thread and deletes
    // the buffer (its window files with it, except corrupted ones).
    ~QLSamplerLinuxOprofile() override;

    // Decodes the window files, in order, into the store. A file that ends
    // inside a record or holds an unknown code is abandoned, marked
    // corrupted (so that it stays on disk) and reported; later files are
    // still decoded. An offset that cannot be mapped keeps its raw word.
    // Throws the cursor's QLException for a file that cannot be mapped.
    void _processSamples(std::deque<QLFileBufferId>& files);

    // The path behind a cookie: "NO_COOKIE" for 0, "INVALID_COOKIE" for all
    // ones, else the driver's answer, kept until the next start; empty
    // when the driver cannot tell (asked again next time).
    const std::string& _dcookieToModulePath(uint64_t cookie);
    // The address of a file offset inside the module in the process: the
    // module's start there plus the offset past its base file offset; 0
    // when the process, thread, module or start address is unknown.
    uint64_t _fileOffsetToAddress(const boost::shared_ptr<QLProcess>& process, const QLThreadId& threadId,
                                  const QLModuleId& moduleId, uint64_t cookie, int64_t offset);
    // Places the module into a process that no longer runs, at the next
    // free 4 GiB slot, with its allocated sections in the section map.
    void _addModuleToSectionMap(const boost::shared_ptr<QLProcess>& process, const QLModuleId& moduleId);

protected:
    bool _start() override;
    // Throws QLException "failed to disable sampling" when the driver cannot
    // be disabled, after everything else of the stop has run.
    bool _stop() override;
    bool _abort() override;
    // False with QLSamplerErrorInsufficientSamples when the driver sent 9
    // words or fewer; the call-stack block is attached in any case.
    bool _collect() override;

    // The module of the file a cookie names, registered when new; the
    // invalid id when the path is no absolute path or the file is no
    // readable regular ELF file. `index` is the word index for the texts.
    const QLModuleId& _moduleForCookie(uint64_t cookie, uint64_t index);

    boost::shared_ptr<QLProfileDriverLinuxOprofile> driver;
    std::unordered_map<uint64_t, std::string> dcookiePaths;

private:
    // The state of one _processSamples, with its steps.
    class EventDecoder;
};

}  // namespace Quellora

#endif
