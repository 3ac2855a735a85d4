/*
 * Hands out one shared Linux frequency object, fetched on first request; a null result is asked
 * for again next time.
 */
#include "QLProfile/QLCpuFreq.h"

#include "QLProfile/QLCpuFreqLinux.h"

namespace Quellora {

boost::shared_ptr<QLCpuFreq> QLCpuFreq::defaultCpuFreq() {
    static boost::shared_ptr<QLCpuFreq> kept;
    if (!kept) kept = QLCpuFreqLinux::defaultCpuFreq();
    return kept;
}

QLCpuFreq::~QLCpuFreq() = default;

}  // namespace Quellora
