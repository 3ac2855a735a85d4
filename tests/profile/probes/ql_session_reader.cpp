// Probe: reads a session document into a fresh process and prints what a
// client sees of it: the sample and identifier counts, the configuration and
// every sample's stack as the symbols its frames resolve to.
//   usage: ql_session_reader FILE
#include <iostream>
#include <vector>

#include "QLCore/QLException.h"
#include "QLProfile/QLAbstractCallFrame.h"
#include "QLProfile/QLAbstractCallStackTenure.h"
#include "QLProfile/QLSessionConfig.h"
#include "QLProfile/QLSessionDataCallStackTenures.h"
#include "QLProfile/QLSessionProfile.h"
#include "QLSymbol/QLSymbol.h"
#include "SessionDocument.h"

using namespace Quellora;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    try {
        QLSessionProfile profile;
        qltest::readSessionDocument(argv[1], profile);
        const auto& data = profile.callStackData();
        std::cout << "samples=" << (data ? data->size() : 0) << "\n";
        std::cout << "threads=" << profile.threadIds().size() << "\n";
        std::cout << "contexts=" << profile.contexts().size() << "\n";
        std::cout << "config=" << profile.config() << "\n";
        if (data) {
            std::vector<const QLAbstractCallFrame*> frames;
            for (const auto& sample : data->samples()) {
                sample->getFrames(frames);
                std::cout << "stack";
                for (const QLAbstractCallFrame* frame : frames) {
                    QLRange<unsigned long> range;
                    const boost::shared_ptr<QLSymbol>& symbol = frame->symbol(range);
                    std::cout << " " << (symbol ? symbol->mangledName() : std::string("?"));
                }
                std::cout << "\n";
            }
        }
    } catch (const QLException& e) {
        std::cout << "exception=" << e.message << "\n";
        return 1;
    }
    return 0;
}
