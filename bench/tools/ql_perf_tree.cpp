// A perf.data reader as a program of its own: decodes one call-stack
// recording of `perf record -g` through the perf recorder's collect, names
// every frame and prints the top-down call tree by symbol, the way a user
// reads a recording:
//   ql_perf_tree <perf.data>
// The file itself is left in place (collect reads a hard link beside it).
// Like a compiler, it leaves what it made to the end of the process instead
// of taking the tree and the recording's objects apart one by one.
#include <unistd.h>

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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ql_perf_tree <perf.data>\n");
        return 2;
    }
    _QLLogWarning = _QLPrintWarning = false;
    const boost::shared_ptr<QLSessionConfig> config(new QLSessionConfig(QLSessionConfig::TRIGGER_TIMER_OS));
    TreeReader& reader = *new TreeReader(config);
    const int status = reader.print(argv[1]);
    std::fflush(nullptr);
    std::_Exit(status);
}
