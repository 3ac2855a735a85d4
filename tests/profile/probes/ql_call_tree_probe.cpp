// Probe: reads a session document into a fresh process and prints the call
// trees of its call-stack samples as a client would: the summary and the
// full text of the top-down and the bottom-up tree by symbol.
//   usage: ql_call_tree_probe FILE
#include <iostream>

#include "QLCore/QLException.h"
#include "QLProfile/QLCallTree.h"
#include "QLProfile/QLSessionDataCallStackTenures.h"
#include "QLProfile/QLSessionProfile.h"
#include "SessionDocument.h"

using namespace Quellora;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    try {
        QLSessionProfile profile;
        qltest::readSessionDocument(argv[1], profile);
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
