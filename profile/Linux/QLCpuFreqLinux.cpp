/*
 * Holds the processors at their top frequency and puts the earlier settings back afterwards. The
 * constructor makes one driver per processor, start() pins those with frequency scaling, and
 * stop(), which the destructor also calls, restores them. Both go on to the next processor after a
 * failure and return false if one of them failed.
 */
#include "QLProfile/QLCpuFreqLinux.h"

#include <string>

#include "QLCore/QLFormat.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"

namespace Quellora {

namespace {

// The kilohertz of the scaling files as a readable speed.
std::string speed(uint64_t kilohertz) { return FormatFrequencyHz(kilohertz * 1000); }

}  // namespace

// The static pointer shares ownership with the callers, so the object outlives them and its
// destructor restores the settings no earlier than normal program exit.
boost::shared_ptr<QLCpuFreqLinux> QLCpuFreqLinux::defaultCpuFreq() {
    static boost::shared_ptr<QLCpuFreqLinux> kept;
    if (!kept) kept.reset(new QLCpuFreqLinux());
    return kept;
}

QLCpuFreqLinux::QLCpuFreqLinux() {
    const uint32_t count = LocalMachineProcessorCount();
    drivers_.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        drivers_.push_back(QLCpuFreqDriverLinux(i));
        drivers_.back().save();
    }
}

QLCpuFreqLinux::~QLCpuFreqLinux() { stop(); }

bool QLCpuFreqLinux::start() {
    bool result = true;
    for (size_t i = 0; i < drivers_.size(); ++i) {
        QLCpuFreqDriverLinux& driver = drivers_[i];
        if (!driver.isAvailable()) continue;
        // Picked before the governor switch, which reloads the frequency list; the setters below
        // check it against the reloaded one.
        const uint64_t target = driver.maxValidFrequency();
        if (driver.setGovernor("performance")) {
            // The upper limit first: both end on the top frequency, and the
            // lower one never stands above the upper one on the way.
            if (!driver.setMaxScalingFrequency(target)) {
                QL_LOG_WARNING("CPU" << i << ": unable to set maximum scaling frequency to " << speed(target));
                result = false;
            }
            // Tried even when the upper limit failed. With limits of 800000 and 2000000 and a
            // target of 3000000, the first write gives 800000 to 3000000 and this one 3000000 to
            // 3000000.
            if (!driver.setMinScalingFrequency(target)) {
                QL_LOG_WARNING("CPU" << i << ": unable to set minimum scaling frequency to " << speed(target));
                result = false;
            }
        } else if (driver.setGovernor("userspace")) {
            // The fallback has no limits to move: it sets the speed itself, which needs the
            // userspace governor just put in force.
            if (!driver.setUserScalingFrequency(target)) {
                QL_LOG_WARNING("CPU" << i << ": unable to set user scaling frequency to " << speed(target));
                result = false;
            }
        } else {
            QL_LOG_ERROR("CPU" << i << ": unable to switch to 'performance' or 'userspace' governor");
            result = false;
        }
    }
    return result;
}

bool QLCpuFreqLinux::stop() {
    bool result = true;
    for (size_t i = 0; i < drivers_.size(); ++i) {
        QLCpuFreqDriverLinux& driver = drivers_[i];
        if (!driver.isAvailable()) continue;
        if (!driver.restore()) {
            QL_LOG_WARNING("CPU" << i << ": failed to restore cpu frequency settings");
            // Pinned and never put back: the processor keeps running flat out.
            const std::string governor = driver.governor();
            // Only a governor that differs from the saved one earns this second warning; a failure
            // that left the governor right gives just the first.
            if (governor != driver.savedGovernor())
                QL_LOG_WARNING("CPU" << i << ": governor '" << governor << "' is still in force instead of '"
                                     << driver.savedGovernor() << "'");
            result = false;
        }
    }
    return result;
}

}  // namespace Quellora
