/*
 * Builds one record for each processor block of /proc/cpuinfo, all of it during construction.
 * parseProcessors() walks the lines, gathers a block's fields in locals and turns them into a
 * QLProcessorInfo when the block ends. Lines outside a block are added to the processors recorded
 * up to then, so the order of lines in the file matters.
 */
#include "QLCore/QLHardwareInfoLinux.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

#include <boost/algorithm/string/erase.hpp>
#include <boost/make_shared.hpp>

#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/Internal/QLProcFileReader.h"

namespace Quellora {

namespace {

const char* const kBlanks = " \t\n\r\v\f";

std::string trimBlanks(const std::string& text) {
    const std::string::size_type first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos) return std::string();
    const std::string::size_type last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// "cpu MHz" value in Hz, truncated; 0 for text that is no positive number.
uint64_t megahertzToHertz(const std::string& value) {
    // strtod() gives 0 for text without a leading number; "2400.5" becomes 2400500000.
    const double hz = std::strtod(value.c_str(), nullptr) * 1000000.0;
    // The negated test also catches NaN, which compares false with everything. The upper bound is
    // 2^64: converting a double that does not fit the integer type is undefined.
    if (!(hz > 0.0) || hz >= 18446744073709551616.0) return 0;
    return static_cast<uint64_t>(hz);
}

}  // namespace

QLHardwareInfoLinux::QLHardwareInfoLinux() { parseProcessors(); }

QLHardwareInfoLinux::~QLHardwareInfoLinux() = default;

void QLHardwareInfoLinux::parseProcessors() {
    QLProcFileReader in("/proc/cpuinfo");
    // Without the file processors_ stays empty; the constructor does not fail.
    if (!in.isOpen()) {
        QL_LOG_ERROR("failed to open /proc/cpuinfo for reading");
        return;
    }
    const QLProcessor type = currentProcessorType();
    // cpufreq files hold kilohertz, hence the factor 1000. The limit of cpu0 is read once and used
    // for every processor; 0 makes each block fall back on its own "cpu MHz".
    const uint64_t maxRate = _maxProcessorFrequencyFile("/sys/devices/system/cpu/cpu0/cpufreq/scaling_max_freq", 1000);

    std::string name, version;
    QLPropertyMap pending;
    uint64_t rate = 0;
    bool inside = false;

    std::string_view text;
    while (in.nextLine(text)) {
        const std::string line(text);
        std::string key, value;
        const std::string::size_type colon = line.find(':');
        if (colon != std::string::npos) {
            key = trimBlanks(line.substr(0, colon));
            value = trimBlanks(line.substr(colon + 1));
        }

        // A block ends at a line without a key, or at a last line that has
        // no line feed (before that line is looked at).
        if (inside && (key.empty() || !in.lineEnded())) {
            auto info = boost::make_shared<QLProcessorInfo>(type, name, version,
                                                            static_cast<unsigned long>(maxRate != 0 ? maxRate : rate));
            info->mutableProperties() += pending;
            processors_.push_back(info);
        }

        // A line without a colon leaves the key empty too, so it closes a block just as a blank
        // line does.
        if (key.empty()) {
            inside = false;
            continue;
        }
        if (!inside) {
            if (key == "processor") {
                // Everything gathered for the previous block is dropped here, so a field absent
                // from the new block cannot carry over.
                name.clear();
                version.clear();
                pending.clear();
                rate = 0;
                inside = true;
            } else {
                // A machine-wide line: every processor recorded so far gets it.
                for (const auto& processor : processors_) processor->mutableProperties().setStringForKey(value, key);
            }
            continue;
        }
        // Properties keep the value as read; the edits below touch only name, rate and version.
        // The "processor" line itself does not get here.
        pending.setStringForKey(value, key);
        if (key == "model name") {
            name = value;
            boost::algorithm::erase_all(name, "(R)");
            boost::algorithm::erase_all(name, "(TM)");
        } else if (key == "cpu MHz") {
            rate = megahertzToHertz(value);
        } else if (key == "family" || key == "cpu family") {
            // The version text grows in the order of the lines: family 6, model 158 and stepping
            // 10 give "family 6, model 158, stepping 10".
            version += "family " + value;
        } else if (key == "model") {
            version += ", model " + value;
        } else if (key == "stepping") {
            version += ", stepping " + value;
        }
    }
}

uint64_t QLHardwareInfoLinux::_maxProcessorFrequencyFile(const std::string& path, unsigned long multiplier) const {
    // A missing file is an ordinary case and passes silently, while a file that exists but cannot
    // be read is logged. Both give 0, which the caller takes as no known limit.
    if (!FileExists(path)) return 0;
    uint64_t value = 0;
    if (!FileReadInteger(path, value)) {
        QL_LOG_WARNING("failed to read CPU max frequency from " << path);
        return 0;
    }
    return value * multiplier;
}

}  // namespace Quellora
