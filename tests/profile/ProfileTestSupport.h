// Test support of the samples: ids of this machine and of another one.
#ifndef QLTESTS_PROFILETESTSUPPORT_H
#define QLTESTS_PROFILETESTSUPPORT_H

#include <sstream>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "QLCore/QLContext.h"
#include "QLCore/QLProcessId.h"
#include "QLCore/QLSystemId.h"
#include "QLCore/QLThreadId.h"

namespace ProfileTest {

using namespace Quellora;

inline const QLSystemId& ThisSystem() {
    return QLSystemId::currentSystemId();
}

// A machine that is not this one, booted at second 1000.
inline const QLSystemId& OtherSystem() {
    return QLSystemId::uniqueSystemId("other-machine", 1000ul);
}

inline const QLProcessId& ProcessId(int pid, unsigned long order = 5000, const QLSystemId& system = ThisSystem()) {
    return QLProcessId::uniqueProcessId(system, pid, order);
}

inline const QLThreadId& ThreadId(const QLProcessId& process, long tid, unsigned long order = 5000) {
    return QLThreadId::uniqueThreadId(process, tid, order);
}

// The text of a stream expression.
template <class T>
std::string Text(const T& value) {
    std::ostringstream os;
    os << value;
    return os.str();
}

}  // namespace ProfileTest

#endif
