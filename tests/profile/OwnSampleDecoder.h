// The own-driver sampler with its decoder opened up for the tests: window
// files written from word streams, the store, start tick, word width and
// final adapt factor set by hand, and the recording's warnings read back.
#ifndef QLTESTS_OWNSAMPLEDECODER_H
#define QLTESTS_OWNSAMPLEDECODER_H

#include <deque>
#include <string>

#include <boost/make_shared.hpp>

#include "DriverWordStream.h"
#include "QLProfile/QLDriverBufferWindow.h"
#include "QLProfile/QLSamplerLinuxQLProfile.h"
#include "QLProfile/QLSessionConfig.h"
#include "QLProfile/QLUniqueCallStackTenureArchiver.h"
#include "Files.h"
#include "TempDir.h"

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

// Window files of the test, in a directory of their own.
class WindowFiles {
public:
    // A file of the stream's words, counted as `samples` samples.
    QLFileBufferId add(const WordStream& stream, uint64_t samples = 0) {
        QLFileBufferId file;
        file.path = dir_.file("window" + std::to_string(files_.size()));
        qltest::writeFile(file.path, stream.bytes());
        file.recordCount = stream.words();
        file.sampleCount = samples;
        files_.push_back(file);
        return file;
    }
    std::deque<QLFileBufferId>& files() { return files_; }
    const std::string& directory() const { return dir_.path(); }

private:
    qltest::TempDir dir_;
    std::deque<QLFileBufferId> files_;
};

}  // namespace standin

#endif
