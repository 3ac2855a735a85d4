/*
 * Holds the settings of a profiling session: time and sample limits, the trigger, and
 * sub-configurations for timer, events, scheduler tracing and system call tracing. Both
 * constructors create all four sub-configurations, and the other methods dereference them without
 * a check, so none of the pointers may become null. The trigger decides whether the timer or the
 * event settings count when configurations are printed, described or compared. Enumerations are
 * archived as words, through pairs of conversion functions that have to stay in step.
 */
#include "QLProfile/QLSessionConfig.h"

#include <sstream>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLFormat.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLUnarchiver.h"

namespace Quellora {

namespace {
const std::string KeyTimeLimitEnable("TimeLimitEnable");
const std::string KeyTimeLimit("TimeLimit");
const std::string KeySampleLimitEnable("SampleLimitEnable");
const std::string KeySampleLimit("SampleLimit");
const std::string KeySampleLimitAction("SampleLimitAction");
// This key and the next are only skipped on reading; encodeWithArchiver does not write them.
const std::string KeySampleWindowEnable("SampleWindowEnable");
const std::string KeySampleWindow("SampleWindow");
const std::string KeyAdaptiveEnable("AdaptiveEnable");
const std::string KeyAdaptiveThreshold("AdaptiveThreshold");
const std::string KeyTrigger("Trigger");
const std::string KeyEventConfig("EventConfig");
const std::string KeyTimerConfig("TimerConfig");
const std::string KeySchedTraceConfig("SchedTraceConfig");
const std::string KeySyscallTraceConfig("SyscallTraceConfig");

// The three timer triggers share timerConfig, so printing and comparing treat them alike.
bool isTimerTrigger(QLSessionConfig::Trigger trigger) {
    return trigger == QLSessionConfig::TRIGGER_TIMER || trigger == QLSessionConfig::TRIGGER_TIMER_OS ||
           trigger == QLSessionConfig::TRIGGER_TIMER_USER;
}

// Makes the words read from an archive independent of case and surrounding blanks: " TimerOS "
// becomes "timeros".
std::string normalizedName(const std::string& text) {
    return boost::algorithm::trim_copy(boost::algorithm::to_lower_copy(text));
}

// Reads the sub-configuration under key into a new object and puts it in
// place only once it is read whole, so the pointer is never left empty.
template <class Config>
void decodeSubConfig(QLUnarchiver* unarchiver, const std::string& key, boost::shared_ptr<Config>& config) {
    boost::shared_ptr<Config> decoded;
    unarchiver->decodeObjectForKey(key, decoded);
    // Replaces the pointer, not the object's content: whoever else holds the old object keeps the
    // old settings, and if decoding throws, config still points to it.
    config = decoded;
}
}  // namespace

// Both limits start switched off but with values behind them, 30 seconds and 1000000 samples,
// which take effect once the matching flag is set. The timer interval of 0.001 seconds is one
// millisecond. All sub-configurations are made whatever the trigger is, so the trigger can be
// changed later without creating anything.
QLSessionConfig::QLSessionConfig(const Trigger& trigger)
    : QLConfig("config", std::string()),
      timeLimitEnable(false),
      timeLimit(30.0),
      sampleLimitEnable(false),
      sampleLimit(1000000),
      sampleLimitAction(SAMPLE_LIMIT_ACTION_STOP),
      adaptiveEnable(true),
      adaptiveThreshold(1000000),
      trigger(trigger),
      timerConfig(new QLTimeProfileConfig(0.001)),
      eventConfig(new QLEventProfileConfig()),
      schedTraceConfig(new QLSchedulerTraceConfig()),
      syscallTraceConfig(new QLSystemCallTraceConfig()) {}

// Makes a deep copy: each sub-configuration becomes a new object, so calling scale() on the copy
// leaves the original's interval and trigger count alone. The qualified call to
// QLConfig::description() takes the text stored in the base instead of generating a new one. other
// must not be null.
QLSessionConfig::QLSessionConfig(const boost::shared_ptr<QLSessionConfig>& other)
    : QLConfig(other->QLConfig::name(), other->QLConfig::description()),
      timeLimitEnable(other->timeLimitEnable),
      timeLimit(other->timeLimit),
      sampleLimitEnable(other->sampleLimitEnable),
      sampleLimit(other->sampleLimit),
      sampleLimitAction(other->sampleLimitAction),
      adaptiveEnable(other->adaptiveEnable),
      adaptiveThreshold(other->adaptiveThreshold),
      trigger(other->trigger),
      timerConfig(new QLTimeProfileConfig(other->timerConfig)),
      eventConfig(new QLEventProfileConfig(other->eventConfig)),
      schedTraceConfig(new QLSchedulerTraceConfig(other->schedTraceConfig)),
      syscallTraceConfig(new QLSystemCallTraceConfig(other->syscallTraceConfig)),
      generatedDescription_(other->generatedDescription_) {}

QLSessionConfig::~QLSessionConfig() = default;

// These words end up in archives and have to match triggerFromString. If one were changed here
// alone, a newly written document would be read back as TRIGGER_UNKNOWN.
std::string QLSessionConfig::triggerToString(Trigger trigger) {
    switch (trigger) {
        case TRIGGER_TIMER: return "timer";
        case TRIGGER_TIMER_OS: return "timeros";
        case TRIGGER_TIMER_USER: return "timeruser";
        case TRIGGER_EVENT: return "event";
        default: return "unknown";
    }
}

// Text that matches no trigger, empty text included, gives TRIGGER_UNKNOWN rather than an
// exception, so a caller that needs a usable trigger has to check for it.
QLSessionConfig::Trigger QLSessionConfig::triggerFromString(const std::string& text) {
    const std::string name = normalizedName(text);
    if (name == "timer") return TRIGGER_TIMER;
    if (name == "timeros") return TRIGGER_TIMER_OS;
    if (name == "timeruser") return TRIGGER_TIMER_USER;
    if (name == "event") return TRIGGER_EVENT;
    return TRIGGER_UNKNOWN;
}

// Paired with sampleLimitActionFromString in the same way as the trigger words; a value outside
// the two actions is written as "unknown", which reads back as SAMPLE_LIMIT_ACTION_UNKNOWN.
std::string QLSessionConfig::sampleLimitActionToString(SampleLimitAction action) {
    switch (action) {
        case SAMPLE_LIMIT_ACTION_WRAP: return "wrap";
        case SAMPLE_LIMIT_ACTION_STOP: return "stop";
        default: return "unknown";
    }
}

QLSessionConfig::SampleLimitAction QLSessionConfig::sampleLimitActionFromString(const std::string& text) {
    const std::string name = normalizedName(text);
    if (name == "wrap") return SAMPLE_LIMIT_ACTION_WRAP;
    if (name == "stop") return SAMPLE_LIMIT_ACTION_STOP;
    return SAMPLE_LIMIT_ACTION_UNKNOWN;
}

// Makes sampling sparser by factor, for timer and event alike, whichever the trigger uses. With a
// factor of 10, an interval of 0.001 seconds becomes 0.01 and a trigger count of 1000000 becomes
// 10000000. The factor has to be positive: a negative one gives a negative interval, and the
// unsigned count wraps around.
void QLSessionConfig::scale(int factor) {
    timerConfig->interval *= static_cast<double>(factor);
    eventConfig->setTriggerCount(static_cast<uint64_t>(static_cast<int64_t>(factor)) * eventConfig->triggerCount);
}

// Writes the compact form used by operator<< and the debug log, while description() gives full
// sentences. An enabled limit is printed even when it is 0, for instance "sample limit:0(stop)"; a
// disabled one is printed as "none".
void QLSessionConfig::_getDescription(std::ostream& os) const {
    os << "name:" << name() << " time limit:";
    if (timeLimitEnable)
        os << timeLimit;
    else
        os << "none";
    os << " sample limit:";
    if (sampleLimitEnable)
        os << sampleLimit << '(' << sampleLimitActionToString(sampleLimitAction) << ')';
    else
        os << "none";
    os << " adaptive threshold:";
    if (adaptiveEnable)
        os << adaptiveThreshold;
    else
        os << "none";
    os << " trigger:" << triggerToString(trigger);
    // Only the sub-configuration the trigger uses is printed; an unknown trigger prints neither.
    if (isTimerTrigger(trigger))
        os << " timer config:{" << *timerConfig << '}';
    else if (trigger == TRIGGER_EVENT)
        os << " event config:{" << *eventConfig << '}';
    if (schedTraceConfig->isEnabled()) os << " schedule trace config:{" << *schedTraceConfig << '}';
    if (syscallTraceConfig->isEnabled()) os << " syscall trace config:{" << *syscallTraceConfig << '}';
}

// Generates the text anew on each call, so it follows changes to the public settings. The
// reference points at a member that the next call overwrites; copy the string to keep it.
const std::string& QLSessionConfig::description() const {
    _updateDescription();
    return generatedDescription_;
}

void QLSessionConfig::_updateDescription() const {
    std::ostringstream os;
    const double interval = timerConfig->interval;
    switch (trigger) {
        case TRIGGER_TIMER:
        case TRIGGER_TIMER_OS:
            // Without a positive interval there is no rate to state, so the sentence is left out.
            if (interval > 0)
                os << "A sample is taken every " << FormatTimeSeconds(interval)
                   << (trigger == TRIGGER_TIMER ? " (CPU Time)" : " (OS Time)") << "." << std::endl;
            break;
        case TRIGGER_TIMER_USER:
            os << "Samples are taken for all threads in the target process every " << FormatTimeSeconds(interval) << "."
               << std::endl;
            break;
        case TRIGGER_EVENT:
            os << "A sample is taken every " << eventConfig->triggerCount << " occurrences of CPU event \""
               << eventConfig->triggerEvent.name() << "\". " << std::endl;
            break;
        default: os << "Unknown trigger event. "; break;
    }
    // A limit counts here only when it is enabled and not 0, so an enabled limit of 0 is not
    // mentioned.
    if (timeLimitEnable && timeLimit > 0)
        os << "Profiling ends automatically after " << FormatTimeSeconds(timeLimit) << ". " << std::endl;
    if (sampleLimitEnable && sampleLimit != 0) {
        if (sampleLimitAction == SAMPLE_LIMIT_ACTION_WRAP)
            os << "Profiling wraps after " << sampleLimit << " samples have been taken. ";
        else if (sampleLimitAction == SAMPLE_LIMIT_ACTION_STOP)
            os << "Profiling ends automatically after " << sampleLimit << " samples have been taken. ";
        else
            os << "Unknown sample limit action.";
    }
    if (schedTraceConfig->isEnabled()) os << "Thread scheduler events are traced." << std::endl;
    if (syscallTraceConfig->isEnabled()) os << "System calls are traced." << std::endl;
    // Assigned at the end, in one step, from the finished stream.
    generatedDescription_ = os.str();
}

// Logs all four sub-configurations, also those the trigger does not use or that are disabled,
// which _getDescription leaves out.
void QLSessionConfig::printDebug() const {
    std::ostringstream summary;
    _getDescription(summary);
    QL_LOG_DEBUG("config: " << summary.str());
    QL_LOG_DEBUG("eventConfig: " << *eventConfig);
    QL_LOG_DEBUG("timerConfig: " << *timerConfig);
    QL_LOG_DEBUG("schedTraceConfig: " << *schedTraceConfig);
    QL_LOG_DEBUG("syscallTraceConfig: " << *syscallTraceConfig);
    if (trigger == TRIGGER_EVENT)
        QL_LOG_DEBUG("triggerEvent: " << eventConfig->triggerEvent.name()
                                      << " triggerCount:" << eventConfig->triggerCount);
    for (const QLPerfMonEventId& event : eventConfig->counterEvents) QL_LOG_DEBUG("counterEvent: " << event.name());
}

void QLSessionConfig::encodeWithArchiver(QLArchiver* archiver) const {
    // The base writes description(), regenerated from the settings written
    // below, so the two always agree.
    QLConfig::encodeWithArchiver(archiver);
    // Values are written even when their flag is off, so a disabled limit of 30 seconds is still
    // 30 seconds after a round trip. decodeWithUnarchiver reads the keys in this same order.
    archiver->encodeBooleanForKey(timeLimitEnable, KeyTimeLimitEnable);
    archiver->encodeFloatForKey(timeLimit, KeyTimeLimit);
    archiver->encodeBooleanForKey(sampleLimitEnable, KeySampleLimitEnable);
    archiver->encodeIntegerForKey(sampleLimit, KeySampleLimit);
    archiver->encodeStringForKey(sampleLimitActionToString(sampleLimitAction), KeySampleLimitAction);
    archiver->encodeBooleanForKey(adaptiveEnable, KeyAdaptiveEnable);
    archiver->encodeIntegerForKey(adaptiveThreshold, KeyAdaptiveThreshold);
    archiver->encodeStringForKey(triggerToString(trigger), KeyTrigger);
    archiver->encodeObjectForKey(eventConfig.get(), KeyEventConfig);
    archiver->encodeObjectForKey(timerConfig.get(), KeyTimerConfig);
    archiver->encodeObjectForKey(schedTraceConfig.get(), KeySchedTraceConfig);
    archiver->encodeObjectForKey(syscallTraceConfig.get(), KeySyscallTraceConfig);
}

// Keys read without hasValueForKey are expected in each document. The adaptive settings and the
// two trace configurations are optional: where one is missing, the object keeps the value it had,
// which for a newly constructed object is the constructor's default.
void QLSessionConfig::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    QLConfig::decodeWithUnarchiver(unarchiver);
    unarchiver->decodeBooleanForKey(KeyTimeLimitEnable, timeLimitEnable);
    unarchiver->decodeFloatForKey(KeyTimeLimit, timeLimit);
    unarchiver->decodeBooleanForKey(KeySampleLimitEnable, sampleLimitEnable);
    unarchiver->decodeIntegerForKey(KeySampleLimit, sampleLimit);
    std::string text;
    unarchiver->decodeStringForKey(KeySampleLimitAction, text);
    // An unrecognised word does not stop decoding; it leaves SAMPLE_LIMIT_ACTION_UNKNOWN in place.
    sampleLimitAction = sampleLimitActionFromString(text);
    // Keys of an older layout, passed over.
    if (unarchiver->hasValueForKey(KeySampleWindowEnable)) unarchiver->skipElementWithName(KeySampleWindowEnable);
    if (unarchiver->hasValueForKey(KeySampleWindow)) unarchiver->skipElementWithName(KeySampleWindow);
    if (unarchiver->hasValueForKey(KeyAdaptiveEnable))
        unarchiver->decodeBooleanForKey(KeyAdaptiveEnable, adaptiveEnable);
    if (unarchiver->hasValueForKey(KeyAdaptiveThreshold))
        unarchiver->decodeIntegerForKey(KeyAdaptiveThreshold, adaptiveThreshold);
    unarchiver->decodeStringForKey(KeyTrigger, text);
    trigger = triggerFromString(text);
    decodeSubConfig(unarchiver, KeyEventConfig, eventConfig);
    decodeSubConfig(unarchiver, KeyTimerConfig, timerConfig);
    // When the key is missing the present object stays, so schedTraceConfig does not turn null;
    // the same goes for syscallTraceConfig below.
    if (unarchiver->hasValueForKey(KeySchedTraceConfig))
        decodeSubConfig(unarchiver, KeySchedTraceConfig, schedTraceConfig);
    if (unarchiver->hasValueForKey(KeySyscallTraceConfig))
        decodeSubConfig(unarchiver, KeySyscallTraceConfig, syscallTraceConfig);
}

int QLSessionConfig::getCurrentMajorVersion() const { return 2; }

int QLSessionConfig::getCurrentMinorVersion() const { return 0; }

// Compares the settings that have an effect. The value of a switched-off limit is ignored: two
// configurations with time limits of 10 and 30 seconds are equal while both have timeLimitEnable
// false. Name and description are not compared.
bool operator==(const QLSessionConfig& a, const QLSessionConfig& b) {
    if (a.timeLimitEnable != b.timeLimitEnable || (a.timeLimitEnable && !(a.timeLimit == b.timeLimit))) return false;
    if (a.sampleLimitEnable != b.sampleLimitEnable || (a.sampleLimitEnable && a.sampleLimit != b.sampleLimit))
        return false;
    // Compared even when the sample limit is off, unlike the limit's value.
    if (a.sampleLimitAction != b.sampleLimitAction) return false;
    if (a.adaptiveEnable != b.adaptiveEnable || (a.adaptiveEnable && a.adaptiveThreshold != b.adaptiveThreshold))
        return false;
    if (a.trigger != b.trigger) return false;
    // The triggers are known to be equal here, so testing a's is enough. Two timer configurations
    // that differ only in eventConfig are equal.
    if (isTimerTrigger(a.trigger) && *a.timerConfig != *b.timerConfig) return false;
    if (a.trigger == QLSessionConfig::TRIGGER_EVENT && *a.eventConfig != *b.eventConfig) return false;
    return *a.schedTraceConfig == *b.schedTraceConfig && *a.syscallTraceConfig == *b.syscallTraceConfig;
}

std::ostream& operator<<(std::ostream& os, const QLSessionConfig& config) {
    config._getDescription(os);
    return os;
}

std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLSessionConfig>& config) {
    // A null pointer prints nothing.
    if (config) config->_getDescription(os);
    return os;
}

}  // namespace Quellora
