/*
 * Reads and changes one processor's frequency scaling through the text files of its cpufreq
 * directory in sysfs. The constructor looks for the directory, loads the governor and frequency
 * lists and saves the settings found; without the directory there is no filesystem object, and the
 * readers answer 0 or "unknown". A setter first checks the wanted value, then leaves the file
 * alone if the value is already in force, and writes it otherwise. Switching the governor reloads
 * the frequency list, so callers choose the governor before a frequency.
 */
#include "QLProfile/QLCpuFreqDriverLinux.h"

#include <cstdlib>

#include "QLCore/Internal/QLTextScanner.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"

namespace Quellora {

// Read once, during static initialisation: setting the variable later has no effect, and even an
// empty value turns the messages on.
bool QLCpuFreqDriverLinux::debug_ = std::getenv("QL_DEBUG_CPUFREQ_DRIVER_LINUX") != nullptr;

namespace {

const char* const Userspace = "userspace";

// The leading decimal digits of a kernel value after optional white space;
// 0 when there are none or they do not fit (never a frequency).
uint64_t leadingNumber(const std::string& text) {
    QLTextScanner scanner(text);
    uint64_t value = 0;
    return scanner.number(value) ? value : 0;
}

// The kernel ends its values with a newline: "performance\n" must become "performance" or the
// comparisons with governor names would fail. Text of nothing but white space gives an empty
// string.
std::string trimmed(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && QLTextScanner::isSpace(text[begin])) ++begin;
    while (end > begin && QLTextScanner::isSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

}  // namespace

QLCpuFreqDriverLinux::QLCpuFreqDriverLinux(uint64_t processor) : processor_(processor) {
    const std::string directory = "/sys/devices/system/cpu/cpu" + std::to_string(processor) + "/cpufreq";
    // Without the directory the constructor stops here with filesystem_ null, which is why the
    // methods below test it before use.
    available_ = FileExists(directory);
    if (!available_) return;
    filesystem_.reset(new QLDriverFilesystem(directory));
    _updateAvailableGovernors();
    _updateAvailableFrequencies();
    save();
}

QLCpuFreqDriverLinux::~QLCpuFreqDriverLinux() = default;

uint64_t QLCpuFreqDriverLinux::readFrequency(const char* name) const {
    if (!filesystem_) return 0;
    std::string text;
    if (!filesystem_->readString(name, text)) return 0;
    return leadingNumber(text);
}

std::string QLCpuFreqDriverLinux::governor() const {
    if (!filesystem_) return "unknown";
    std::string text;
    filesystem_->readString("scaling_governor", text);
    return trimmed(text);
}

uint64_t QLCpuFreqDriverLinux::userScalingFrequency() const {
    // Under another governor the current speed is the kernel's choice, not a user setting, so the
    // answer is 0.
    if (!filesystem_ || governor() != Userspace) return 0;
    return readFrequency("scaling_cur_freq");
}

uint64_t QLCpuFreqDriverLinux::minScalingFrequency() const { return readFrequency("scaling_min_freq"); }

uint64_t QLCpuFreqDriverLinux::maxScalingFrequency() const { return readFrequency("scaling_max_freq"); }

bool QLCpuFreqDriverLinux::setGovernor(const std::string& name) {
    if (!isValidGovernor(name)) {
        QL_LOG_ERROR("CPU" << processor_ << ": governor '" << name << "' is not available");
        return false;
    }
    if (governor() == name) {
        if (debug_) QL_LOG_DEBUG("CPU" << processor_ << ": leaving governor as '" << name << "'");
        return true;
    }
    // The governor is read back after the write: the switch counts only when the file then names
    // the wanted governor.
    if (!filesystem_ || !filesystem_->writeString("scaling_governor", name) || governor() != name) {
        QL_LOG_ERROR("CPU" << processor_ << ": failed to switch to '" << name << "' governor");
        return false;
    }
    if (debug_) QL_LOG_DEBUG("CPU" << processor_ << ": switched to '" << name << "' governor");
    // A governor may accept other frequencies than the one before it.
    _updateAvailableFrequencies();
    return true;
}

// The caller decides `inForce`, since each limit is compared with a different reading; `which`
// serves the messages only. Unlike setGovernor, success here means that the write succeeded,
// without reading the value back.
bool QLCpuFreqDriverLinux::setLimit(const char* name, const char* which, bool inForce, const uint64_t& frequency) {
    if (inForce) {
        if (debug_) QL_LOG_DEBUG("CPU" << processor_ << ": leaving " << which << " scaling frequency as " << frequency);
        return true;
    }
    if (!filesystem_ || !filesystem_->writeString(name, std::to_string(frequency))) {
        QL_LOG_ERROR("CPU" << processor_ << ": failed to switch " << which << " scaling frequency to " << frequency);
        return false;
    }
    if (debug_) QL_LOG_DEBUG("CPU" << processor_ << ": switched " << which << " scaling frequency to " << frequency);
    return true;
}

bool QLCpuFreqDriverLinux::acceptedFrequency(const uint64_t& frequency) const {
    if (isValidFrequency(frequency)) return true;
    QL_LOG_ERROR("CPU" << processor_ << ": frequency '" << frequency << "' is not available");
    return false;
}

bool QLCpuFreqDriverLinux::setMaxScalingFrequency(const uint64_t& frequency) {
    if (!acceptedFrequency(frequency)) return false;
    return setLimit("scaling_max_freq", "max", maxScalingFrequency() == frequency, frequency);
}

bool QLCpuFreqDriverLinux::setMinScalingFrequency(const uint64_t& frequency) {
    if (!acceptedFrequency(frequency)) return false;
    return setLimit("scaling_min_freq", "min", minScalingFrequency() == frequency, frequency);
}

bool QLCpuFreqDriverLinux::setUserScalingFrequency(const uint64_t& frequency) {
    if (!acceptedFrequency(frequency)) return false;
    // A match also implies the userspace governor: userScalingFrequency() gives 0 under any other,
    // and 0 never enters the frequency list.
    const bool inForce = userScalingFrequency() == frequency;
    // The speed file takes a value only under the userspace governor.
    if (!inForce && governor() != Userspace) return false;
    return setLimit("scaling_setspeed", "user", inForce, frequency);
}

void QLCpuFreqDriverLinux::_updateAvailableGovernors() {
    std::string text;
    if (filesystem_) filesystem_->readString("scaling_available_governors", text);
    // Cleared before the scan, so a reload replaces the old names. "performance powersave\n" then
    // leaves two entries.
    availableGovernors_.clear();
    QLTextScanner scanner(text);
    for (std::string_view token = scanner.word(); !token.empty(); token = scanner.word()) {
        availableGovernors_.insert(std::string(token));
        if (debug_) QL_LOG_DEBUG("CPU" << processor_ << ": added governor " << token);
    }
}

void QLCpuFreqDriverLinux::_updateAvailableFrequencies() {
    std::string text;
    if (filesystem_) filesystem_->readString("scaling_available_frequencies", text);
    // Runs again after each governor switch, so frequencies of the former governor must go first.
    // "2400000 1200000" leaves both numbers in the list, while empty text leaves none.
    availableFrequencies_.clear();
    QLTextScanner scanner(text);
    for (std::string_view token = scanner.word(); !token.empty(); token = scanner.word()) {
        // A token without a number is no frequency: taken as 0 it would let a
        // limit of 0 through as accepted.
        const uint64_t frequency = leadingNumber(std::string(token));
        if (frequency == 0) continue;
        availableFrequencies_.insert(frequency);
        if (debug_) QL_LOG_DEBUG("CPU" << processor_ << ": added frequency " << frequency);
    }
}

}  // namespace Quellora
