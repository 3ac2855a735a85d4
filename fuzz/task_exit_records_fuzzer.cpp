// Fuzz target: task-exit record streams parsed and registered. The input's
// first byte picks the word width (4 or 8 bytes); the rest is the file the
// notifier's buffer would have copied. Cookies resolve, by their value, to a
// few stand-in paths (a real program, the vDSO, a pseudo file, a device, a
// name without a directory, a removed file, a failed look-up). Whatever the
// words, the parse must end with at most a QLException of the registries and
// never read outside the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Linux/QLTaskExitRecordsLinux.h"
#include "QLCore/QLErrorManager.h"
#include "QLCore/QLException.h"
#include "QLCore/QLLogging.h"
#include "QLProfile/QLDriverFilesystem.h"
#include "QLProfile/QLProcess.h"
#include "QLProfile/QLThread.h"

namespace {

using namespace Quellora;

std::string gPath;
QLDriverFilesystem* gFilesystem;

bool Resolve(uint64_t cookie, std::string& path) {
    static const char* const paths[] = {"/usr/bin/sleep", "[vdso]",  "anon_inode:[eventfd]",
                                        "/dev/zero",      "noslash", "/no/such/file (deleted)"};
    const uint64_t index = cookie % 7;
    if (index == 6) return false;
    path = paths[index];
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    _QLLogError = _QLPrintError = _QLLogWarning = _QLPrintWarning = false;
    _QLLogDebug = _QLPrintDebug = false;
    char name[] = "/tmp/ql-task-exit-fuzz-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) std::abort();
    ::close(fd);
    gPath = name;
    gFilesystem = new QLDriverFilesystem("/nonexistent/qlnotify");
    gFilesystem->setDcookieResolver(Resolve);
    std::atexit([] { ::unlink(gPath.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint64_t width = (data[0] & 1) ? 8 : 4;
    std::FILE* out = std::fopen(gPath.c_str(), "wb");
    if (!out) std::abort();
    if (size > 1 && std::fwrite(data + 1, size - 1, 1, out) != 1) std::abort();
    std::fclose(out);
    QLErrorManager errors;
    try {
        QLTaskExitRecordsLinux::process(gPath, (size - 1) / width, width, *gFilesystem, errors);
    } catch (const QLException&) {
    }
    // Registered processes and threads would pile up across inputs.
    QLThread::flushRegisteredThreads();
    QLProcess::flushRegisteredProcesses();
    return 0;
}
