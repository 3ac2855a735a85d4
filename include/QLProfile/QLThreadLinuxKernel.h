// The one thread of the kernel pseudo-process: typed "idle" for the kernel
// process (native id 0), "kernel" otherwise, and running for as long as the
// program runs on its system.
#ifndef QLPROFILE_QLTHREADLINUXKERNEL_H
#define QLPROFILE_QLTHREADLINUXKERNEL_H

#include "QLProfile/QLProfileExport.h"

#include "QLProfile/QLThread.h"

namespace Quellora {

class QLPROFILE_EXPORT QLThreadLinuxKernel : public QLThread {
public:
    explicit QLThreadLinuxKernel(const QLThreadId& id);
    ~QLThreadLinuxKernel() override;

    // Whether the thread belongs to the current system.
    bool isRunning() const override;

protected:
    // The times stay as they were given.
    void _updateThreadTimeInfo() const override;
};

}  // namespace Quellora

#endif
