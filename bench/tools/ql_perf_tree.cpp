// A perf.data reader as a program of its own: decodes one call-stack
// recording of `perf record -g` through the perf recorder's collect, names
// every frame and prints the top-down call tree by symbol, the way a user
// reads a recording:
//   ql_perf_tree <perf.data>
// The file itself is left in place (collect reads a hard link beside it).
// Like a compiler, it leaves what it made to the end of the process instead
// of taking the tree and the recording's objects apart one by one, and it
// keeps its heap on huge pages.
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "QLProfile/QLPerfTraceRecorderLinux.h"
#include "QLCore/QLLogging.h"
#include "QLProfile/QLCallTree.h"
#include "QLProfile/QLSessionConfig.h"
#include "QLProfile/QLSessionDataCallStackTenures.h"
#include "QLProfile/QLSessionProfile.h"
#include "QLProfile/QLUniqueCallStackTenureArchiver.h"

using namespace Quellora;

namespace {

class TreeReader : public QLPerfTraceRecorderLinux {
public:
    using QLPerfTraceRecorderLinux::QLPerfTraceRecorderLinux;

    int print(const std::string& path) {
        const std::string link = path + ".ql_perf_tree";
        ::unlink(link.c_str());
        if (::link(path.c_str(), link.c_str()) != 0) {
            std::fprintf(stderr, "ql_perf_tree: cannot link %s beside it\n", path.c_str());
            return 3;
        }
        sampleDataPath = link;
        profile_.reset(new QLSessionProfile(config_, startTime_, endTime_, false, true));
        const bool collected = _collect();
        ::unlink(link.c_str());
        if (!collected || !store_) {
            std::fprintf(stderr, "ql_perf_tree: cannot read %s\n", path.c_str());
            return 4;
        }
        const QLCallTree& tree =
            *new QLCallTree(store_->samples(), QLCallTree::TopologyTree, QLCallTree::GranularitySymbol);
        tree.getDescription(std::cout);
        std::cout.flush();
        return std::cout ? 0 : 5;
    }
};

// Puts the C library's heap on transparent huge pages, as its tunable
// glibc.malloc.hugetlb=1 would, for a process that only grows it: the
// reading makes about 20 MiB of heap blocks (modules' symbol tables and
// address indexes, the tries' children), and here a fresh 4 KiB page costs
// a fault of its own. The heap is grown at once by a pad that holds them,
// never trimmed, blocks below 32 MiB come from it rather than from mappings
// of their own, and the pad is advised onto huge pages. Nothing is advised
// unless the heap grew by the pad in one piece (another allocator, or a heap
// that could not grow in place, is left as it is).
void heapOnHugePages() {
    const std::size_t kHugePage = std::size_t(2) << 20;
    const std::size_t kPad = std::size_t(128) << 20;
    if (::mallopt(M_TRIM_THRESHOLD, 1 << 30) != 1 || ::mallopt(M_MMAP_THRESHOLD, 32 << 20) != 1 ||
        ::mallopt(M_TOP_PAD, static_cast<int>(kPad)) != 1)
        return;
    const uintptr_t before = reinterpret_cast<uintptr_t>(::sbrk(0));
    // Larger than the heap's first growth: the pad comes with it.
    const std::size_t kProbe = std::size_t(1) << 20;
    void* const probe = std::malloc(kProbe);
    if (!probe) return;
    const uintptr_t after = reinterpret_cast<uintptr_t>(::sbrk(0));
    const uintptr_t at = reinterpret_cast<uintptr_t>(probe);
    // The probe reaches from the old top into the growth.
    if (after >= before + kPad && at + kProbe > before && at < after) {
        const uintptr_t from = (at + kHugePage - 1) & ~(uintptr_t(kHugePage) - 1);
        const uintptr_t to = after & ~(uintptr_t(kHugePage) - 1);
        if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    }
    std::free(probe);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ql_perf_tree <perf.data>\n");
        return 2;
    }
    heapOnHugePages();
    _QLLogWarning = _QLPrintWarning = false;
    const boost::shared_ptr<QLSessionConfig> config(new QLSessionConfig(QLSessionConfig::TRIGGER_TIMER_OS));
    TreeReader& reader = *new TreeReader(config);
    const int status = reader.print(argv[1]);
    std::fflush(nullptr);
    std::_Exit(status);
}
