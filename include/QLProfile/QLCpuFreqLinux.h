// Frequency pinning over the kernel's per-processor scaling files: one
// frequency controller per logical processor, each holding the snapshot
// taken when the object was made. `start` pins every processor that has a
// scaling directory to its highest listed frequency (the "performance"
// governor with both limits there, else the "userspace" governor at that
// speed); `stop`, which any number of runs and the destructor make, returns
// each to its snapshot.
#ifndef QLPROFILE_QLCPUFREQLINUX_H
#define QLPROFILE_QLCPUFREQLINUX_H

#include "QLProfile/QLProfileExport.h"

#include <vector>

#include <boost/shared_ptr.hpp>

#include "QLProfile/QLCpuFreq.h"
#include "QLProfile/QLCpuFreqDriverLinux.h"

namespace Quellora {

class QLPROFILE_EXPORT QLCpuFreqLinux : public QLCpuFreq {
public:
    // Made on the first call that finds none; the same object as
    // QLCpuFreq::defaultCpuFreq gives.
    static boost::shared_ptr<QLCpuFreqLinux> defaultCpuFreq();

    // One controller per processor of the machine's description; throws the
    // QLException of a machine without one.
    QLCpuFreqLinux();
    // Runs stop first, so the processors get their snapshot back.
    ~QLCpuFreqLinux() override;

    bool start() override;
    bool stop() override;

protected:
    std::vector<QLCpuFreqDriverLinux> drivers_;  // element i controls processor i
};

}  // namespace Quellora

#endif
