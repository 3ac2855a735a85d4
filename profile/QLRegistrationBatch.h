// Look-up and registration of many processes or threads at once, as the
// task-exit records bring them: each registry's lock is taken once per batch
// of records rather than once per record, and a registry grows once for all
// the records it is given.
#ifndef QLPROFILE_QLREGISTRATIONBATCH_H
#define QLPROFILE_QLREGISTRATIONBATCH_H

#include <vector>

#include "QLCore/QLBoostConfig.h"
#include <boost/shared_ptr.hpp>

namespace Quellora {

class QLProcess;
class QLProcessId;
class QLThread;
class QLThreadId;

class QLRegistrationBatch {
public:
    // Appends, for each id, the registered process or an empty pointer.
    static void findProcesses(const std::vector<const QLProcessId*>& ids,
                              std::vector<boost::shared_ptr<QLProcess>>& found);
    // Registers each process unless a process holds its id (then that one
    // stays); empty pointers are passed over. The pointers are taken over and
    // the vector left empty. Throws QLException "invalid process id" for an
    // invalid id, the processes before it registered.
    static void addProcesses(std::vector<boost::shared_ptr<QLProcess>>&& processes);
    // The same for threads.
    static void findThreads(const std::vector<const QLThreadId*>& ids, std::vector<boost::shared_ptr<QLThread>>& found);
    static void addThreads(std::vector<boost::shared_ptr<QLThread>>&& threads);
};

}  // namespace Quellora

#endif
