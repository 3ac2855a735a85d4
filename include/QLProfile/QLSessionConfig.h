// What one recording is to do: the trigger that fires a sample, the limits
// that end it by itself, adaptive sampling, and the timer, CPU-event,
// scheduler-trace and system-call-trace settings. Shared by pointer among the
// caller, the recorder and the profiling driver; a plain value object without
// checks or locks (the drivers judge the values).
#ifndef QLPROFILE_QLSESSIONCONFIG_H
#define QLPROFILE_QLSESSIONCONFIG_H

#include "QLProfile/QLProfileExport.h"

#include <cstdint>
#include <ostream>
#include <string>

#include <boost/operators.hpp>
#include <boost/shared_ptr.hpp>

#include "QLCore/QLConfig.h"
#include "QLProfile/QLEventProfileConfig.h"
#include "QLProfile/QLSchedulerTraceConfig.h"
#include "QLProfile/QLSystemCallTraceConfig.h"
#include "QLProfile/QLTimeProfileConfig.h"

namespace Quellora {

class QLPROFILE_EXPORT QLSessionConfig : public QLConfig, boost::equality_comparable<QLSessionConfig> {
public:
    enum Trigger : uint32_t {
        TRIGGER_UNKNOWN = 0,
        TRIGGER_TIMER = 1,       // CPU time, counted through the processor's events
        TRIGGER_TIMER_OS = 2,    // the operating system's timer
        TRIGGER_TIMER_USER = 3,  // all threads of one target process
        TRIGGER_EVENT = 4,       // every triggerCount occurrences of a CPU event
    };

    enum SampleLimitAction : uint32_t {
        SAMPLE_LIMIT_ACTION_UNKNOWN = 0,
        SAMPLE_LIMIT_ACTION_WRAP = 1,  // the oldest samples go first
        SAMPLE_LIMIT_ACTION_STOP = 2,
    };

    // Name "config", the default settings, and four sub-configurations of its
    // own: a 0.001 s timer, an event configuration for an unknown processor,
    // and both traces disabled.
    explicit QLSessionConfig(const Trigger& trigger = TRIGGER_UNKNOWN);
    // A deep copy of the (non-null) source: the sub-configurations are copied
    // too, so changing the copy never changes the source.
    explicit QLSessionConfig(const boost::shared_ptr<QLSessionConfig>& other);
    ~QLSessionConfig() override;

    // Names of the enumerations; any value outside them is "unknown".
    static std::string triggerToString(Trigger trigger);
    // Lower-cased and trimmed, then matched exactly; anything else gives 0.
    static Trigger triggerFromString(const std::string& text);
    static std::string sampleLimitActionToString(SampleLimitAction action);
    static SampleLimitAction sampleLimitActionFromString(const std::string& text);

    // Multiplies the timer interval and the event trigger count by the
    // factor, whatever the trigger.
    void scale(int factor);

    // The one-line summary.
    void _getDescription(std::ostream& os) const;
    // The sentences describing the settings, regenerated on each call.
    const std::string& description() const override;
    // Regenerates the description from the current settings.
    void _updateDescription() const;
    // The settings as DEBUG log entries.
    void printDebug() const;

    // Regenerates the description, then writes the settings and the four
    // sub-configurations as object elements.
    void encodeWithArchiver(QLArchiver* archiver) const override;
    // Reads in the written order; optional keys are tested first and the
    // keys of older layouts skipped whole. A sub-configuration pointer is
    // replaced only by a completely decoded object.
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;
    int getCurrentMajorVersion() const override;
    int getCurrentMinorVersion() const override;

    bool timeLimitEnable;
    double timeLimit;  // seconds
    bool sampleLimitEnable;
    uint64_t sampleLimit;
    SampleLimitAction sampleLimitAction;
    bool adaptiveEnable;
    uint64_t adaptiveThreshold;
    Trigger trigger;
    boost::shared_ptr<QLTimeProfileConfig> timerConfig;
    boost::shared_ptr<QLEventProfileConfig> eventConfig;
    boost::shared_ptr<QLSchedulerTraceConfig> schedTraceConfig;
    boost::shared_ptr<QLSystemCallTraceConfig> syscallTraceConfig;

private:
    // The generated description: it follows the settings even through a
    // const object, so it lives beside the base's field.
    mutable std::string generatedDescription_;
};

// Same settings; a switched-off limit's value is not compared, the sample
// limit action always is, and of the timer and event configurations only the
// one the trigger uses. Name and description do not count.
QLPROFILE_EXPORT bool operator==(const QLSessionConfig& a, const QLSessionConfig& b);
QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& os, const QLSessionConfig& config);
// Nothing for a null pointer.
QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLSessionConfig>& config);

}  // namespace Quellora

#endif
