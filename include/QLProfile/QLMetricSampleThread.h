// The metric values of one thread in one sampling step, with the interned
// identifier of that thread.
#ifndef QLPROFILE_QLMETRICSAMPLETHREAD_H
#define QLPROFILE_QLMETRICSAMPLETHREAD_H

#include "QLProfile/QLProfileExport.h"

#include <string>

#include "QLCore/QLThreadId.h"
#include "QLProfile/QLMetricSampleKind.h"

namespace Quellora {

class QLPROFILE_EXPORT QLMetricSampleThread : public QLMetricSampleKind<QLMetricSampleThread, QLThreadId> {
public:
    // No values; the invalid identifier: the object that decoding fills.
    QLMetricSampleThread();
    // No values; the interned identifier equal to id (interned now if need be).
    explicit QLMetricSampleThread(const QLThreadId& id);
    ~QLMetricSampleThread() override;

    const QLThreadId& threadId() const { return identifier(); }

    // The archive key of the identifier, "ThreadId".
    static const std::string& identifierKey();
    static const QLThreadId& internId(const QLThreadId& id);
    static const QLThreadId& invalidId();
};

}  // namespace Quellora

#endif
