// Reads a session document in a process of its own, as a client would, and
// prints the number of call-stack samples read and the process's peak
// resident size.
//   usage: ql_session_read FILE
#include <sys/resource.h>

#include <iostream>

#include "QLCore/QLException.h"
#include "QLProfile/QLSessionDataCallStackTenures.h"
#include "QLProfile/QLSessionProfile.h"
#include "SessionDocument.h"

using namespace Quellora;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    try {
        QLSessionProfile profile;
        qltest::readSessionDocument(argv[1], profile);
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
