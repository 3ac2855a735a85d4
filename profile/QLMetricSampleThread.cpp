/*
 * Gives a thread sample its identity: the id goes to the common sample base, and static hooks
 * supply the key name and ask QLThreadId for the shared or invalid id.
 */
#include "QLProfile/QLMetricSampleThread.h"

namespace Quellora {

QLMetricSampleThread::QLMetricSampleThread() = default;
QLMetricSampleThread::QLMetricSampleThread(const QLThreadId& id) : QLMetricSampleKind(id) {}
QLMetricSampleThread::~QLMetricSampleThread() = default;

const std::string& QLMetricSampleThread::identifierKey() {
    static const std::string key("ThreadId");
    return key;
}

const QLThreadId& QLMetricSampleThread::internId(const QLThreadId& id) { return QLThreadId::uniqueThreadId(id); }
const QLThreadId& QLMetricSampleThread::invalidId() { return QLThreadId::invalidThreadId(); }

}  // namespace Quellora
