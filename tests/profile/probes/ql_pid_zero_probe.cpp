// Test probe: asks for native pid 0 before this run's kernel process exists
// (by native id, by the kernel's process id and by name), then makes the
// kernel process with its symbols, and last tries every signal operation on
// process objects of pids at or below 0. Run in its own process group under
// strace, so a test sees every signal it sends.
//   usage: ql_pid_zero_probe
// Output lines:
//   native-before null|kernel|user    processWithNativeIdentifier(0, true)
//   id-before null|kernel|user        processWithId(kernel id, true)
//   name-before N                     getProcessesWithName("0") count
//   kernel TYPE SECTIONS              the kernel process made with load true
//   native-after null|kernel|user
//   signals PID N                     how many signal operations answered true
#include <iostream>
#include <string>
#include <vector>

#include "QLCore/QLPlatform.h"
#include "QLCore/QLSystemId.h"
#include "QLProfile/QLDebugger.h"
#include "QLProfile/QLProcessLinux.h"

using namespace Quellora;

namespace {

std::string kind(const boost::shared_ptr<QLProcess>& process) {
    if (!process) return "null";
    return process->properties().stringForKey(QLProcess::PROPERTY_PROCESS_TYPE);
}

}  // namespace

int main() {
    const QLSystemId& system = QLSystemId::currentSystemId();
    const QLProcessId& kernelId = QLProcessId::uniqueProcessId(system, 0, LocalMachineBootTime());
    std::cout << "native-before " << kind(QLProcess::processWithNativeIdentifier(0, true, true)) << std::endl;
    std::cout << "id-before " << kind(QLProcess::processWithId(kernelId, true, true)) << std::endl;
    std::vector<boost::shared_ptr<QLProcess>> named;
    QLProcess::getProcessesWithName("0", named, true, false);
    std::cout << "name-before " << named.size() << std::endl;

    const boost::shared_ptr<QLProcess> kernel = QLProcess::kernelProcessForSystem(system, true);
    std::cout << "kernel " << kind(kernel) << " " << (kernel ? kernel->sectionMap().size() : 0) << std::endl;
    std::cout << "native-after " << kind(QLProcess::processWithNativeIdentifier(0, true, false)) << std::endl;

    for (int pid : {0, -1, -7}) {
        // Objects no refresh would make, as a recorder could.
        QLProcessLinux process(QLProcessId(system, pid, LocalMachineBootTime()), "pid", "");
        QLDebugger& debugger = *process.debugger();
        const QLThreadId thread(process.processId(), pid, LocalMachineBootTime());
        const int sent = debugger.suspendProcess() + debugger.resumeProcess() + debugger.isProcessRunning() +
                         debugger.terminateProcess() + debugger.suspendThread(thread) + debugger.resumeThread(thread) +
                         debugger.terminateThread(thread);
        std::cout << "signals " << pid << " " << sent << std::endl;
    }
    return 0;
}
