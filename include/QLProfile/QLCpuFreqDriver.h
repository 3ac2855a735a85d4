// The controller of one logical processor's frequency scaling: the governor
// in force, the lower and upper scaling limits, the speed a user fixes under
// the "userspace" governor, the governors and frequencies the processor
// accepts, and a snapshot of the settings that `restore` returns to.
//
// Frequencies are in the unit of the kernel's scaling files (kilohertz) and
// pass through unconverted. No lock: one thread at a time uses an object.
#ifndef QLPROFILE_QLCPUFREQDRIVER_H
#define QLPROFILE_QLCPUFREQDRIVER_H

#include "QLProfile/QLProfileExport.h"

#include <cstdint>
#include <set>
#include <string>

namespace Quellora {

class QLPROFILE_EXPORT QLCpuFreqDriver {
public:
    QLCpuFreqDriver();
    virtual ~QLCpuFreqDriver();

    virtual bool isAvailable() const;
    // Exact, case-sensitive membership in the accepted governors.
    virtual bool isValidGovernor(const std::string& name) const;
    virtual bool isValidFrequency(const uint64_t& frequency) const;
    // The smallest non-zero accepted frequency; 0 when there is none.
    virtual uint64_t minValidFrequency() const;
    // The largest accepted frequency; 0 when none is listed.
    virtual uint64_t maxValidFrequency() const;

    virtual std::string governor() const = 0;
    virtual uint64_t userScalingFrequency() const = 0;
    virtual uint64_t minScalingFrequency() const = 0;
    virtual uint64_t maxScalingFrequency() const = 0;
    // Each true when the setting is in force afterwards.
    virtual bool setGovernor(const std::string& name) = 0;
    virtual bool setUserScalingFrequency(const uint64_t& frequency) = 0;
    virtual bool setMinScalingFrequency(const uint64_t& frequency) = 0;
    virtual bool setMaxScalingFrequency(const uint64_t& frequency) = 0;

    // Takes the snapshot: governor, upper limit, lower limit and user speed,
    // read in that order. Always true.
    virtual bool save();
    // Returns to the snapshot: the governor, both limits and the user speed,
    // each when the saved value is accepted by the processor now. True only
    // when every step succeeded and, on a controllable processor, the
    // governor and both limits read back as saved.
    virtual bool restore();
    // The governor of the snapshot.
    const std::string& savedGovernor() const { return savedGovernor_; }

protected:
    std::set<std::string> availableGovernors_;
    std::set<uint64_t> availableFrequencies_;
    std::string savedGovernor_;
    uint64_t savedMinFrequency_;
    uint64_t savedMaxFrequency_;
    uint64_t savedUserFrequency_;  // 0 unless the saved governor was "userspace"
    bool available_;
};

}  // namespace Quellora

#endif
