// Reads a session document in a process of its own, as a client would, and
// prints the number of call-stack samples read and the process's peak
// resident size.
//   usage: ql_session_read FILE
#include <sys/resource.h>

#include <fstream>
#include <iostream>

#include "QLCore/QLException.h"
#include "QLCore/QLUnarchiver.h"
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
        std::cout << "samples=" << (profile.callStackData() ? profile.callStackData()->size() : 0) << "\n";
    } catch (const QLException& e) {
        std::cerr << "failed: " << e.message << "\n";
        return 1;
    }
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::cout << "maxrss_kb=" << usage.ru_maxrss << "\n";
    return 0;
}
