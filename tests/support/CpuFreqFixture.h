// The scaling files of one processor in the fake cpufreq trees the tests and
// the benchmark lay over /sys/devices/system/cpu: an "ondemand" processor
// with four speeds from 1.2 to 2.4 GHz, running at 1.6 GHz.
#ifndef QLTEST_CPUFREQFIXTURE_H
#define QLTEST_CPUFREQFIXTURE_H

#include <map>
#include <string>

namespace qltest {

// File name in cpu<N>/cpufreq -> its first line.
inline std::map<std::string, std::string> cpuFreqScalingFiles(unsigned cpu) {
    return {{"affected_cpus", std::to_string(cpu)},
            {"cpuinfo_max_freq", "2400000"},
            {"cpuinfo_min_freq", "1200000"},
            {"related_cpus", std::to_string(cpu)},
            {"scaling_available_frequencies", "2400000 2000000 1600000 1200000 "},
            {"scaling_available_governors", "conservative ondemand userspace powersave performance schedutil"},
            {"scaling_cur_freq", "1600000"},
            {"scaling_driver", "acpi-cpufreq"},
            {"scaling_governor", "ondemand"},
            {"scaling_max_freq", "2400000"},
            {"scaling_min_freq", "1200000"},
            {"scaling_setspeed", "<unsupported>"}};
}

}  // namespace qltest

#endif
