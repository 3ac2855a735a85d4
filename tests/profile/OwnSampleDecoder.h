// The own-driver sampler opened up for the tests and the fuzz target: the
// store, start tick, word width and final adapt factor set by hand, the
// recording's warnings and the read thread's state read back.
#ifndef QLTESTS_OWNSAMPLEDECODER_H
#define QLTESTS_OWNSAMPLEDECODER_H

#include <boost/make_shared.hpp>

#include "QLProfile/QLDriverBufferWindow.h"
#include "QLProfile/QLSamplerLinuxQLProfile.h"
#include "QLProfile/QLSessionConfig.h"
#include "QLProfile/QLUniqueCallStackTenureArchiver.h"

namespace standin {

using namespace Quellora;

class OwnSampleDecoder : public QLSamplerLinuxQLProfile {
public:
    explicit OwnSampleDecoder(const boost::shared_ptr<QLSessionConfig>& config, unsigned wordSize = 8)
        : QLSamplerLinuxQLProfile(config) {
        store_ = boost::make_shared<QLUniqueCallStackTenureArchiver>();
        is64Bit = wordSize == 8;
    }

    void setStartTick(uint64_t tick) { startTick_ = tick; }
    void resetStore() { store_ = boost::make_shared<QLUniqueCallStackTenureArchiver>(); }
    void setWordSize(unsigned wordSize) { is64Bit = wordSize == 8; }
    void setAdaptFactor(int32_t factor) { buffer->adaptFactor = factor; }
    QLUniqueCallStackTenureArchiver& store() { return *store_; }
    QLErrorManager& errors() { return sessionErrors_; }
    bool readThreadIsRunning() {
        boost::mutex::scoped_lock latch(readThreadMutex);
        return readThreadRunning;
    }
    bool hasReadThread() const { return static_cast<bool>(readThread); }
    QLDriverBufferWindow& windows() { return *buffer; }
};

}  // namespace standin

#endif
