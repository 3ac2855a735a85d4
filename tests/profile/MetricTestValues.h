// Identifiers of every kind on one made-up machine, and the document
// helpers the metric tests share.
#ifndef QLTESTS_METRICTESTVALUES_H
#define QLTESTS_METRICTESTVALUES_H

#include <string>

#include "QLCore/QLDiskId.h"
#include "QLCore/QLNetworkId.h"
#include "QLCore/QLProcessId.h"
#include "QLCore/QLProcessorId.h"
#include "QLCore/QLSystemId.h"
#include "QLCore/QLThreadId.h"

namespace qltest {

struct MetricIds {
    Quellora::QLSystemId system{"metric-test-machine", 1700000000UL};
    Quellora::QLProcessId process{system, 4242, 1700000100UL};
    Quellora::QLThreadId thread{process, 4243, 1700000101UL};
    Quellora::QLProcessorId processor{system, 3};
    Quellora::QLDiskId disk{system, "sdb"};
    Quellora::QLNetworkId network{system, "eth7"};
};

}  // namespace qltest

#endif
