// Probe: reads session documents into a fresh process, in the order given,
// and prints the call trees of the last one's call-stack samples as a client
// would: the summary and the full text of the top-down and the bottom-up tree
// by symbol. A document before the last that cannot be read is reported on
// standard error, and the probe goes on.
//   usage: ql_call_tree_probe [EARLIER...] FILE
#include <iostream>

#include "QLCore/QLException.h"
#include "QLProfile/QLCallTree.h"
#include "QLProfile/QLSessionDataCallStackTenures.h"
#include "QLProfile/QLSessionProfile.h"
#include "SessionDocument.h"

using namespace Quellora;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    for (int i = 1; i + 1 < argc; ++i) {
        try {
            QLSessionProfile earlier;
            qltest::readSessionDocument(argv[i], earlier);
            std::cerr << "read " << argv[i] << "\n";
        } catch (const QLException& e) {
            std::cerr << "refused " << argv[i] << ": " << e.message << "\n";
        }
    }
    try {
        QLSessionProfile profile;
        qltest::readSessionDocument(argv[argc - 1], profile);
        if (!profile.callStackData()) return 3;
        for (QLCallTree::Topology topology : {QLCallTree::TopologyTree, QLCallTree::TopologyLeaf}) {
            const QLCallTree tree(profile.callStackData()->samples(), topology, QLCallTree::GranularitySymbol);
            tree.getSummaryDescription(std::cout);
            tree.getDescription(std::cout);
        }
    } catch (const QLException& e) {
        std::cout << "exception=" << e.message << "\n";
        return 1;
    }
    return 0;
}
