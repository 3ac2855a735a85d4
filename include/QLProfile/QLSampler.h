// The recorder base of every back end that samples call stacks: the sample
// store of the current recording (made anew at each start), the sample limit
// of the configuration, the lost-sample count, the texts of the sampler ids
// and the hook that ends a recording at its sample limit.
#ifndef QLPROFILE_QLSAMPLER_H
#define QLPROFILE_QLSAMPLER_H

#include "QLProfile/QLProfileExport.h"

#include <cstdint>

#include "QLProfile/QLSessionRecorder.h"

namespace Quellora {

class QLUniqueCallStackTenureArchiver;

class QLPROFILE_EXPORT QLSampler : public QLSessionRecorder {
public:
    explicit QLSampler(const boost::shared_ptr<QLSessionConfig>& config);
    ~QLSampler() override;

    bool getErrorMessage(std::ostream& os, const std::string& errorId) const override;
    bool getWarningMessage(std::ostream& os, const std::string& warningId) const override;
    bool setConfig(const boost::shared_ptr<QLSessionConfig>& config) override;

protected:
    // A new, empty store; the lost-sample count back to 0.
    bool _start() override;
    bool _stop() override;
    // Releases the store.
    bool _abort() override;
    // Raises the buffer-overflow warning when samples were lost.
    bool _collect() override;
    // Ends an active recording with the sample-limit reason; never lets an
    // exception out (a failed stop becomes an abort).
    virtual void _sampleLimitInternal();

    boost::shared_ptr<QLUniqueCallStackTenureArchiver> store_;
    uint64_t lostSampleCount_;
    uint64_t sampleLimit_;
};

}  // namespace Quellora

#endif
