// The oprofile sampler opened up for the tests, the fuzz target and the
// benchmark: the store, the recording's ticks and start and end times and
// the word width set by hand, the cookie look-ups answered from a table
// (the kernel here has no dcookie look-up), the warnings read back.
#ifndef QLTESTS_OPROFILESAMPLEDECODER_H
#define QLTESTS_OPROFILESAMPLEDECODER_H

#include <atomic>
#include <map>
#include <string>

#include <boost/make_shared.hpp>

#include "QLProfile/QLDriverBufferWindow.h"
#include "QLProfile/QLDriverFilesystem.h"
#include "QLProfile/QLSamplerLinuxOprofile.h"
#include "QLProfile/QLSessionConfig.h"
#include "QLProfile/QLUniqueCallStackTenureArchiver.h"

namespace standin {

using namespace Quellora;

class OprofileSampleDecoder : public QLSamplerLinuxOprofile {
public:
    explicit OprofileSampleDecoder(const boost::shared_ptr<QLSessionConfig>& config, unsigned wordSize = 8)
        : QLSamplerLinuxOprofile(config) {
        store_ = boost::make_shared<QLUniqueCallStackTenureArchiver>();
        is64Bit = wordSize == 8;
    }
    ~OprofileSampleDecoder() override { useKernelLookups(); }

    // Cookie look-ups answered from `paths` (a cookie not in it fails),
    // each counted.
    void answerCookies(const std::map<uint64_t, std::string>& paths) {
        cookiePaths_ = paths;
        driver->filesystem()->setDcookieResolver([this](uint64_t cookie, std::string& path) {
            ++lookups_;
            const auto found = cookiePaths_.find(cookie);
            if (found == cookiePaths_.end()) return false;
            path = found->second;
            return true;
        });
    }
    // Back to the kernel's look-up.
    void useKernelLookups() { driver->filesystem()->setDcookieResolver(QLDriverFilesystem::DcookieResolver()); }
    int lookups() const { return lookups_; }

    void setTicks(uint64_t start, uint64_t end) {
        startTick_ = start;
        endTick_ = end;
    }
    void setTimes(const boost::posix_time::ptime& start, const boost::posix_time::ptime& end) {
        startTime_ = start;
        endTime_ = end;
    }
    void resetStore() { store_ = boost::make_shared<QLUniqueCallStackTenureArchiver>(); }
    void setWordSize(unsigned wordSize) { is64Bit = wordSize == 8; }
    void forgetCookies() { dcookiePaths.clear(); }
    QLUniqueCallStackTenureArchiver& store() { return *store_; }
    QLErrorManager& errors() { return sessionErrors_; }
    bool readThreadIsRunning() {
        boost::mutex::scoped_lock latch(readThreadMutex);
        return readThreadRunning;
    }
    bool hasReadThread() const { return static_cast<bool>(readThread); }
    QLDriverBufferWindow& windows() { return *buffer; }

private:
    std::map<uint64_t, std::string> cookiePaths_;
    std::atomic<int> lookups_{0};
};

}  // namespace standin

#endif
