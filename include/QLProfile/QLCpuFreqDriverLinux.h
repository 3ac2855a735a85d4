// The frequency controller of one logical processor over the kernel's
// scaling files in /sys/devices/system/cpu/cpu<N>/cpufreq, read and written
// as root through the control-directory accessor. A processor without that
// directory is not controllable: its reads answer "unknown" or 0 and every
// setter answers false.
//
// Copyable: a copy keeps the lists and the snapshot and shares the accessor.
// Destroying a driver changes nothing on the machine.
#ifndef QLPROFILE_QLCPUFREQDRIVERLINUX_H
#define QLPROFILE_QLCPUFREQDRIVERLINUX_H

#include "QLProfile/QLProfileExport.h"

#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "QLProfile/QLCpuFreqDriver.h"
#include "QLProfile/QLDriverFilesystem.h"

namespace Quellora {

class QLPROFILE_EXPORT QLCpuFreqDriverLinux : public QLCpuFreqDriver {
public:
    // Set when the library loads from the presence of
    // QL_DEBUG_CPUFREQ_DRIVER_LINUX (any value): the DEBUG entries are made.
    static bool debug_;

    // Reads the accepted governors and frequencies and takes the snapshot
    // when the processor's scaling directory exists (tested as the effective
    // user of the moment).
    explicit QLCpuFreqDriverLinux(uint64_t processor);
    ~QLCpuFreqDriverLinux() override;

    // "unknown" without a scaling directory; the trimmed first line of
    // scaling_governor otherwise (empty when it cannot be read).
    std::string governor() const override;
    // The current frequency under the "userspace" governor, else 0.
    uint64_t userScalingFrequency() const override;
    uint64_t minScalingFrequency() const override;
    uint64_t maxScalingFrequency() const override;
    // A governor switch is confirmed by reading it back and re-reads the
    // accepted frequencies; a setting already in force is left unwritten.
    bool setGovernor(const std::string& name) override;
    // Only under the "userspace" governor.
    bool setUserScalingFrequency(const uint64_t& frequency) override;
    bool setMinScalingFrequency(const uint64_t& frequency) override;
    bool setMaxScalingFrequency(const uint64_t& frequency) override;

protected:
    // Refill the two lists from scaling_available_governors and
    // scaling_available_frequencies.
    void _updateAvailableGovernors();
    void _updateAvailableFrequencies();

    uint64_t processor_;
    boost::shared_ptr<QLDriverFilesystem> filesystem_;  // null without a scaling directory

private:
    uint64_t readFrequency(const char* name) const;
    // Whether the processor lists the frequency; logged when it does not.
    bool acceptedFrequency(const uint64_t& frequency) const;
    // Writes one frequency file unless the value is in force already.
    bool setLimit(const char* name, const char* which, bool inForce, const uint64_t& frequency);
};

}  // namespace Quellora

#endif
