// One sampling back end as the rest of the profiler sees it: its capability
// record (timer tick, processor facts, counters, supported triggers and
// traces, buffer sizes, the events it can count), the life cycle every back
// end implements (probe, load, init, setup, shutdown, unload), and the checks
// and texts through which it reports error and warning ids. This base holds
// the record, its archived form and description, the base texts and safe
// defaults: every life-cycle operation of the base fails.
//
// No lock: one driver object must not be used from several threads at once.
#ifndef QLPROFILE_QLPROFILEDRIVER_H
#define QLPROFILE_QLPROFILEDRIVER_H

#include "QLProfile/QLProfileExport.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "QLCore/QLArchitecture.h"
#include "QLCore/QLArchivable.h"
#include "QLCore/QLErrorManager.h"
#include "QLCore/QLErrorMessageProvider.h"
#include "QLCore/QLProcessor.h"
#include "QLCore/QLUnarchivable.h"
#include "QLProfile/QLPerfMonEventId.h"

namespace Quellora {

class QLSessionConfig;

class QLPROFILE_EXPORT QLProfileDriver : public QLArchivable,
                                         public QLUnarchivable,
                                         public QLErrorMessageProvider,
                                         private boost::noncopyable {
public:
    // Identifiers of the driver kinds; a driver's name follows from its
    // identifier ("unknown" for any other).
    static const std::string QL_PROFILE_DRIVER_ID_UNKNOWN;
    static const std::string QL_PROFILE_DRIVER_ID_LINUX_OPROFILE;
    static const std::string QL_PROFILE_DRIVER_ID_LINUX_QLPROFILE;
    static const std::string QL_PROFILE_DRIVER_ID_LINUX_PERF;
    static const std::string QL_PROFILE_DRIVER_ID_FREEBSD_HWPMC;
    static const std::string QL_PROFILE_DRIVER_ID_MACOSX_QLPROFILE;

    // The record of this machine as the local-machine queries answer (their
    // QLException passes), with the base's defaults for the rest.
    explicit QLProfileDriver(const std::string& identifier);
    // Releases the members only: the back end is neither shut down nor
    // unloaded.
    ~QLProfileDriver() override;

    // The capability record, every element in record order.
    void encodeWithArchiver(QLArchiver* archiver) const override;
    virtual const QLPerfMonEventIdSet& events() const;
    virtual void getDefaultBufferConfig(uint64_t& size, uint64_t& watershed, uint64_t& cpuSize) const;
    virtual void setBufferConfig(uint64_t size, uint64_t watershed, uint64_t cpuSize);
    virtual void getBufferConfig(uint64_t& size, uint64_t& watershed, uint64_t& cpuSize) const;
    virtual void setCollectCallstacks(bool collect);
    virtual bool setConfig(const boost::shared_ptr<QLSessionConfig>& config);
    virtual bool isAvailable() const;
    // The arguments are extra loading arguments for the back end.
    virtual bool load(const std::vector<std::string>& arguments);
    virtual bool init();
    virtual bool setup();
    virtual bool shutdown();
    virtual bool unload();
    virtual bool isLoaded() const;
    // Clears the manager unless append, then the checks every driver shares:
    // a conflict of both kernel drivers loaded or no driver loaded at all, a
    // missing event list, power management that cannot be disabled.
    virtual void getEnvironmentErrors(QLErrorManager& manager, bool append) const;
    // Clears the manager unless append; the base reports nothing.
    virtual void getConfigErrors(QLErrorManager& manager, bool append) const;
    // The base texts; an id without "Error" (or "Warning") is logged as
    // invalid, then matched all the same.
    bool getErrorMessage(std::ostream& os, const std::string& errorId) const override;
    bool getWarningMessage(std::ostream& os, const std::string& warningId) const override;
    // Reads the capability record; every element is required.
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;
    // One line: the name, then the record's fields with their labels.
    virtual void getDescription(std::ostream& os) const;

    // The decisions of the shared environment check, from the loaded state
    // of the three kinds and this record.
    static void _environmentErrors(QLErrorManager& manager, bool perfLoaded, bool qlprofileLoaded, bool oprofileLoaded,
                                   bool noEventList, bool disablePowerManagementSupported, bool virtualMachine);
    // The warnings about the machine itself: a known frequency below 900 MHz,
    // a known memory size of at most 230 MiB, a virtual machine, and an
    // architecture whose binaries usually lack frame pointers.
    static void _machineWarnings(QLErrorManager& manager, uint64_t processorFrequency, uint64_t memorySize,
                                 bool virtualMachine, QLArchitecture architecture);

    // The process-wide choice of a back end. The usable drivers are probed
    // once per process (perf, the own kernel driver, oprofile; a placeholder
    // of the unknown kind when none is usable) and one of them becomes the
    // default: automatically by the running kernel's release, or by
    // identifier. The four take one process-wide lock: threads asking at
    // once see one probe and one choice. The automatic choice takes the
    // first candidate that loads and initialises.
    static const std::vector<boost::shared_ptr<QLProfileDriver>>& availableDrivers();
    // Makes the listed driver with this identifier the default, unloading
    // the other loaded drivers and loading and initialising it; an empty id
    // or the unknown one asks for the automatic choice. An id that is not
    // listed answers false before anything is unloaded.
    static bool setDefaultDriverId(const std::string& id);
    static const boost::shared_ptr<QLProfileDriver>& defaultDriver();
    // Empty while no default is set.
    static std::string defaultDriverId();
    // The order in which the automatic choice tries the driver kinds on a
    // kernel of this release.
    static std::vector<std::string> _automaticCandidates(const std::string& kernelRelease);

    // Seconds times the cycle-counter frequency, truncated.
    uint64_t secondsToCycles(double seconds) const;
    double cyclesToSeconds(uint64_t cycles) const;

    // The capability record.
    const std::string& identifier() const { return identifier_; }
    const std::string& name() const { return name_; }
    double jiffy() const { return jiffy_; }
    bool isVirtualMachine() const { return virtualMachine_; }
    QLArchitecture architecture() const { return arch_; }
    QLProcessor processor() const { return processor_; }
    uint64_t processorCount() const { return processorCount_; }
    uint64_t processorFrequency() const { return processorFrequency_; }
    uint64_t cycleCounterFrequency() const { return cycleCounterFrequency_; }
    uint64_t pmcCount() const { return pmcCount_; }
    uint64_t pmcWidth() const { return pmcWidth_; }
    bool timeLimitSupported() const { return timeLimitSupported_; }
    bool sampleLimitSupported() const { return sampleLimitSupported_; }
    bool adaptiveIntervalSupported() const { return adaptiveIntervalSupported_; }
    bool disablePowerManagementSupported() const { return disablePowerManagementSupported_; }
    bool threadTimeSamplingSupported() const { return threadTimeSamplingSupported_; }
    bool cpuTimeSamplingSupported() const { return cpuTimeSamplingSupported_; }
    bool cpuEventSamplingSupported() const { return cpuEventSamplingSupported_; }
    bool osTimeSamplingSupported() const { return osTimeSamplingSupported_; }
    bool threadTimeCallstacksSupported() const { return threadTimeCallstacksSupported_; }
    bool cpuTimeCallstacksSupported() const { return cpuTimeCallstacksSupported_; }
    bool cpuEventCallstacksSupported() const { return cpuEventCallstacksSupported_; }
    bool osTimeCallstacksSupported() const { return osTimeCallstacksSupported_; }
    bool schedTraceSupported() const { return schedTraceSupported_; }
    bool syscallTraceSupported() const { return syscallTraceSupported_; }
    // Not archived: the call-stack switch and the recording's configuration.
    bool collectCallstacks() const { return collectCallstacks_; }
    const boost::shared_ptr<QLSessionConfig>& config() const { return config_; }

protected:
    // The machine warnings for this record's processor frequency and the
    // running machine; the drivers that sample the whole machine add them
    // after the shared check.
    void getMachineErrors(QLErrorManager& manager) const;

    void setJiffy(double jiffy) { jiffy_ = jiffy; }
    void setVirtualMachine(bool virtualMachine) { virtualMachine_ = virtualMachine; }
    void setArchitecture(QLArchitecture arch) { arch_ = arch; }
    void setProcessor(QLProcessor processor) { processor_ = processor; }
    void setProcessorCount(uint64_t count) { processorCount_ = count; }
    void setProcessorFrequency(uint64_t hz) { processorFrequency_ = hz; }
    void setCycleCounterFrequency(uint64_t hz) { cycleCounterFrequency_ = hz; }
    void setPmcCount(uint64_t count) { pmcCount_ = count; }
    void setPmcWidth(uint64_t bits) { pmcWidth_ = bits; }
    // The events the back end can count; the first of equal ids stays.
    void addEvent(const QLPerfMonEventId& event) { eventIds_.insert(event); }
    void clearEvents() { eventIds_.clear(); }
    void setTimeLimitSupported(bool on) { timeLimitSupported_ = on; }
    void setSampleLimitSupported(bool on) { sampleLimitSupported_ = on; }
    void setAdaptiveIntervalSupported(bool on) { adaptiveIntervalSupported_ = on; }
    void setDisablePowerManagementSupported(bool on) { disablePowerManagementSupported_ = on; }
    void setThreadTimeSamplingSupported(bool on) { threadTimeSamplingSupported_ = on; }
    void setCpuTimeSamplingSupported(bool on) { cpuTimeSamplingSupported_ = on; }
    void setCpuEventSamplingSupported(bool on) { cpuEventSamplingSupported_ = on; }
    void setOsTimeSamplingSupported(bool on) { osTimeSamplingSupported_ = on; }
    void setThreadTimeCallstacksSupported(bool on) { threadTimeCallstacksSupported_ = on; }
    void setCpuTimeCallstacksSupported(bool on) { cpuTimeCallstacksSupported_ = on; }
    void setCpuEventCallstacksSupported(bool on) { cpuEventCallstacksSupported_ = on; }
    void setOsTimeCallstacksSupported(bool on) { osTimeCallstacksSupported_ = on; }
    void setSchedTraceSupported(bool on) { schedTraceSupported_ = on; }
    void setSyscallTraceSupported(bool on) { syscallTraceSupported_ = on; }

private:
    // The supported-feature flags in record order, with their archive keys
    // and description labels.
    struct FlagField {
        const char* key;
        const char* label;
        bool QLProfileDriver::*member;
    };
    static const FlagField FlagFields[14];

    std::string identifier_;
    std::string name_;
    double jiffy_;
    bool virtualMachine_;
    QLArchitecture arch_;
    QLProcessor processor_;
    uint64_t processorCount_;
    uint64_t processorFrequency_;
    uint64_t cycleCounterFrequency_;
    uint64_t pmcCount_;
    uint64_t pmcWidth_;
    QLPerfMonEventIdSet eventIds_;
    bool timeLimitSupported_;
    bool sampleLimitSupported_;
    bool adaptiveIntervalSupported_;
    bool disablePowerManagementSupported_;
    bool threadTimeSamplingSupported_;
    bool cpuTimeSamplingSupported_;
    bool cpuEventSamplingSupported_;
    bool osTimeSamplingSupported_;
    bool threadTimeCallstacksSupported_;
    bool cpuTimeCallstacksSupported_;
    bool cpuEventCallstacksSupported_;
    bool osTimeCallstacksSupported_;
    bool schedTraceSupported_;
    bool syscallTraceSupported_;
    // Makes the listed driver of that id the default: unloads the loaded
    // drivers, loads it unless loaded, initialises it (initialised holds
    // the result). False, changing nothing, for an id that is not listed,
    // and false, that driver the default, when it does not load.
    static bool _makeDefaultDriver(const std::string& id, bool& initialised);
    static std::vector<boost::shared_ptr<QLProfileDriver>> availDrivers_;
    static boost::shared_ptr<QLProfileDriver> defaultDriver_;

    uint64_t bufferSize_;
    uint64_t bufferWatershed_;
    uint64_t cpuBufferSize_;
    bool collectCallstacks_;
    boost::shared_ptr<QLSessionConfig> config_;
};

QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& os, const QLProfileDriver& driver);
// Nothing for an empty pointer.
QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLProfileDriver>& driver);

}  // namespace Quellora

#endif
