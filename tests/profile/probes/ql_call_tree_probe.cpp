// Probe: reads a session document into a fresh process and prints the call
// trees of its call-stack samples as a client would: the summary and the
// full text of the top-down and the bottom-up tree by symbol.
//   usage: ql_call_tree_probe FILE
#include <fstream>
#include <iostream>

#include "QLCore/QLException.h"
#include "QLCore/QLUnarchiver.h"
#include "QLProfile/QLCallTree.h"
#include "QLProfile/QLSessionDataCallStackTenures.h"
#include "QLProfile/QLSessionProfile.h"

using namespace Quellora;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::ifstream in(argv[1]);
    try {
        boost::shared_ptr<QLUnarchiver> unarchiver = QLUnarchiver::createUnarchiver(in);
        QLSessionProfile profile;
        unarchiver->decodeObjectForKey("Session", static_cast<QLUnarchivable*>(&profile));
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
