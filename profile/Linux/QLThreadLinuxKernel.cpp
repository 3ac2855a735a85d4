/*
 * Kernel threads described by their ids alone: process id 0 gets the idle type, any other the
 * kernel type.
 */
#include "QLProfile/QLThreadLinuxKernel.h"

#include "QLCore/QLSystemId.h"

namespace Quellora {

QLThreadLinuxKernel::QLThreadLinuxKernel(const QLThreadId& id) : QLThread(id) {
    properties_.setStringForKey(id.asProcessId().nativeIdentifier() != 0 ? VAL_THREAD_KERNEL : VAL_THREAD_KERNEL_IDLE,
                                PROPERTY_THREAD_TYPE);
}

QLThreadLinuxKernel::~QLThreadLinuxKernel() = default;

bool QLThreadLinuxKernel::isRunning() const {
    return threadId().asProcessId().asSystemId() == QLSystemId::currentSystemId();
}

// No task is looked at, so no exit time is set here.
void QLThreadLinuxKernel::_updateThreadTimeInfo() const {}

}  // namespace Quellora
