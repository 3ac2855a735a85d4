#include "QLProfile/QLCpuFreqDriver.h"

namespace Quellora {

QLCpuFreqDriver::QLCpuFreqDriver()
    : savedMinFrequency_(0), savedMaxFrequency_(0), savedUserFrequency_(0), available_(false) {}

QLCpuFreqDriver::~QLCpuFreqDriver() = default;

bool QLCpuFreqDriver::isAvailable() const { return available_; }

bool QLCpuFreqDriver::isValidGovernor(const std::string& name) const { return availableGovernors_.count(name) != 0; }

bool QLCpuFreqDriver::isValidFrequency(const uint64_t& frequency) const {
    return availableFrequencies_.count(frequency) != 0;
}

uint64_t QLCpuFreqDriver::minValidFrequency() const {
    for (uint64_t frequency : availableFrequencies_)
        if (frequency != 0) return frequency;
    return 0;
}

uint64_t QLCpuFreqDriver::maxValidFrequency() const {
    return availableFrequencies_.empty() ? 0 : *availableFrequencies_.rbegin();
}

bool QLCpuFreqDriver::save() {
    savedGovernor_ = governor();
    savedMaxFrequency_ = maxScalingFrequency();
    savedMinFrequency_ = minScalingFrequency();
    savedUserFrequency_ = userScalingFrequency();
    return true;
}

bool QLCpuFreqDriver::restore() {
    bool result = true;
    if (isValidGovernor(savedGovernor_)) result = setGovernor(savedGovernor_);

    const auto restoreMax = [this, &result] {
        if (isValidFrequency(savedMaxFrequency_)) result = setMaxScalingFrequency(savedMaxFrequency_) && result;
    };
    const auto restoreMin = [this, &result] {
        if (isValidFrequency(savedMinFrequency_)) result = setMinScalingFrequency(savedMinFrequency_) && result;
    };
    // A kernel refuses an upper limit below the lower limit in force: after
    // pinning both limits to the top, the saved upper limit can only go back
    // once the lower one has come down.
    if (isValidFrequency(savedMaxFrequency_) && savedMaxFrequency_ < minScalingFrequency()) {
        restoreMin();
        restoreMax();
    } else {
        restoreMax();
        restoreMin();
    }
    if (isValidFrequency(savedUserFrequency_)) result = setUserScalingFrequency(savedUserFrequency_) && result;

    // A limit write the kernel took but did not apply, or a setting that
    // could not be saved (a governor not listed, a limit unread) and was
    // changed since, leaves the processor off its snapshot: that is no
    // success. Governor and limits are settings and read back as written
    // (unlike the current frequency, a measurement).
    if (isAvailable() && (governor() != savedGovernor_ || maxScalingFrequency() != savedMaxFrequency_ ||
                          minScalingFrequency() != savedMinFrequency_))
        result = false;
    return result;
}

}  // namespace Quellora
