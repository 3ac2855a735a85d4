/*
 * Describes CPU, memory and scheduling figures of one process and copies them into samples. The
 * values come from two separate sets in QLTaskInfoLinux: the stat set gives CPU times and page
 * faults, the status set gives threads, memory sizes and context switches. Both sets must be
 * loaded before the whole family is sampled, because sample() asks for them without a refresh and
 * dereferences the result at once. Constructors put the change first for running totals and the
 * current value first for figures that rise and fall.
 */
#include "QLMetricInfoProcessLinux.h"

namespace Quellora {

// Ties the family to METRIC_TYPE_PROCESS; everything else about a metric comes from the subclass
// constructor.
QLMetricInfoProcessLinux::QLMetricInfoProcessLinux(const std::string& identifier, const std::string& group,
                                                   const std::string& name, const std::string& description,
                                                   QLMetricUnits units)
    : QLMetricInfo(METRIC_TYPE_PROCESS, identifier, group, name, description, units) {}

QLMetricInfoProcessLinux::~QLMetricInfoProcessLinux() = default;

QLMetricInfoProcessLinux_UserTime::QLMetricInfoProcessLinux_UserTime()
    : QLMetricInfoProcessLinux(METRIC_ID_PROCESS_USER_TIME, METRIC_GROUP_CPU, "User Time", "Time spent in user mode.",
                               METRIC_UNITS_TIME) {
    // The percentage leads because the share of elapsed time says more than a total that keeps
    // growing. A process's CPU time adds up over its threads: two threads busy for one second add
    // two seconds, so the growth can exceed the time that passed.
    appendView(METRIC_VIEW_DELTA_PERCENT_TIME);
    appendView(METRIC_VIEW_DELTA_VALUE);
    appendView(METRIC_VIEW_VALUE);
}

void QLMetricInfoProcessLinux_UserTime::sample(QLTaskInfoLinux& info, QLMetricSampleProcess& sample) {
    // The stat values must already be loaded, since the result is dereferenced straight away; it
    // has to be valid on entry.
    const QLTaskInfoLinux::QLProcStatValues& stat = *info.procStatValues(false);
    const double value = stat.userTime;
    // User and system time both use the float setter, which keeps fractions of a time unit.
    sample.values().setFloatForKey(value, identifier());
}

QLMetricInfoProcessLinux_SystemTime::QLMetricInfoProcessLinux_SystemTime()
    : QLMetricInfoProcessLinux(METRIC_ID_PROCESS_SYSTEM_TIME, METRIC_GROUP_CPU, "System Time",
                               "Time spent in system mode (kernel).", METRIC_UNITS_TIME) {
    appendView(METRIC_VIEW_DELTA_PERCENT_TIME);
    appendView(METRIC_VIEW_DELTA_VALUE);
    appendView(METRIC_VIEW_VALUE);
}

void QLMetricInfoProcessLinux_SystemTime::sample(QLTaskInfoLinux& info, QLMetricSampleProcess& sample) {
    const QLTaskInfoLinux::QLProcStatValues& stat = *info.procStatValues(false);
    // Time in the kernel is a field of its own next to userTime, so the two metrics can be added
    // to get the process's total CPU time.
    const double value = stat.systemTime;
    sample.values().setFloatForKey(value, identifier());
}

QLMetricInfoProcessLinux_ThreadCount::QLMetricInfoProcessLinux_ThreadCount()
    : QLMetricInfoProcessLinux(METRIC_ID_PROCESS_THREAD_COUNT, METRIC_GROUP_CPU, "Threads",
                               "Number of threads in this process.", METRIC_UNITS_COUNT) {
    // A thread count is a level, not a running total, so the current value comes first. Its change
    // can be negative: going from 12 threads to 9 is a change of -3.
    appendView(METRIC_VIEW_VALUE);
    appendView(METRIC_VIEW_DELTA_VALUE);
}

void QLMetricInfoProcessLinux_ThreadCount::sample(QLTaskInfoLinux& info, QLMetricSampleProcess& sample) {
    // Threads come from the status set, so having loaded the stat set for the CPU times is not
    // enough here.
    const QLTaskInfoLinux::QLProcStatusValues& status = *info.procStatusValues(false);
    const int value = status.threads;
    sample.values().setIntegerForKey(value, identifier());
}

QLMetricInfoProcessLinux_VirtualSize::QLMetricInfoProcessLinux_VirtualSize()
    : QLMetricInfoProcessLinux(METRIC_ID_PROCESS_VIRTUAL_SIZE, METRIC_GROUP_MEMORY, "Virtual Size",
                               "Virtual memory size.", METRIC_UNITS_BYTES) {
    // Memory sizes can shrink as well as grow, hence the current size ahead of the change.
    appendView(METRIC_VIEW_VALUE);
    appendView(METRIC_VIEW_DELTA_VALUE);
}

void QLMetricInfoProcessLinux_VirtualSize::sample(QLTaskInfoLinux& info, QLMetricSampleProcess& sample) {
    const QLTaskInfoLinux::QLProcStatusValues& status = *info.procStatusValues(false);
    // Linux reports this size in kB in the process status file, while the metric declares bytes.
    // No scaling is done here, so vmSize must already be converted: 4 kB has to arrive as 4096.
    const unsigned long value = status.vmSize;
    sample.values().setIntegerForKey(value, identifier());
}

QLMetricInfoProcessLinux_ResidentSize::QLMetricInfoProcessLinux_ResidentSize()
    : QLMetricInfoProcessLinux(METRIC_ID_PROCESS_RESIDENT_SIZE, METRIC_GROUP_MEMORY, "Resident Size",
                               "Resident set size. This amount of real (physical) memory being used.",
                               METRIC_UNITS_BYTES) {
    appendView(METRIC_VIEW_VALUE);
    appendView(METRIC_VIEW_DELTA_VALUE);
}

void QLMetricInfoProcessLinux_ResidentSize::sample(QLTaskInfoLinux& info, QLMetricSampleProcess& sample) {
    const QLTaskInfoLinux::QLProcStatusValues& status = *info.procStatusValues(false);
    // The part of the address space held in physical memory, under the same rule as vmSize: the
    // field must be in bytes.
    const unsigned long value = status.vmRSS;
    sample.values().setIntegerForKey(value, identifier());
}

QLMetricInfoProcessLinux_MajorFaultCount::QLMetricInfoProcessLinux_MajorFaultCount()
    : QLMetricInfoProcessLinux(
          METRIC_ID_PROCESS_MAJOR_FAULT_COUNT, METRIC_GROUP_MEMORY, "Major Faults",
          "The number of major faults that the process has made which have required loading a memory page from disk.",
          METRIC_UNITS_COUNT) {
    // Faults accumulate over the life of the process, so the change between samples shows present
    // paging activity and comes first.
    appendView(METRIC_VIEW_DELTA_VALUE);
    appendView(METRIC_VIEW_VALUE);
}

void QLMetricInfoProcessLinux_MajorFaultCount::sample(QLTaskInfoLinux& info, QLMetricSampleProcess& sample) {
    const QLTaskInfoLinux::QLProcStatValues& stat = *info.procStatValues(false);
    const unsigned long value = stat.majorFaults;
    sample.values().setIntegerForKey(value, identifier());
}

QLMetricInfoProcessLinux_MinorFaultCount::QLMetricInfoProcessLinux_MinorFaultCount()
    : QLMetricInfoProcessLinux(METRIC_ID_PROCESS_MINOR_FAULT_COUNT, METRIC_GROUP_MEMORY, "Minor Faults",
                               "The number of minor faults that the process has made which have not required loading a "
                               "memory page from disk.",
                               METRIC_UNITS_COUNT) {
    appendView(METRIC_VIEW_DELTA_VALUE);
    appendView(METRIC_VIEW_VALUE);
}

void QLMetricInfoProcessLinux_MinorFaultCount::sample(QLTaskInfoLinux& info, QLMetricSampleProcess& sample) {
    const QLTaskInfoLinux::QLProcStatValues& stat = *info.procStatValues(false);
    // Kept apart from majorFaults, so a fault served without disk access does not inflate the
    // major count.
    const unsigned long value = stat.minorFaults;
    sample.values().setIntegerForKey(value, identifier());
}

QLMetricInfoProcessLinux_ContextSwitchCount::QLMetricInfoProcessLinux_ContextSwitchCount()
    : QLMetricInfoProcessLinux(METRIC_ID_PROCESS_CONTEXT_SWITCH_COUNT, METRIC_GROUP_CPU, "Context Switches",
                               "Number of voluntary and nonvoluntary context switches.", METRIC_UNITS_COUNT) {
    appendView(METRIC_VIEW_DELTA_VALUE);
    appendView(METRIC_VIEW_VALUE);
}

void QLMetricInfoProcessLinux_ContextSwitchCount::sample(QLTaskInfoLinux& info, QLMetricSampleProcess& sample) {
    const QLTaskInfoLinux::QLProcStatusValues& status = *info.procStatusValues(false);
    // The status set splits switches by cause and the metric reports their sum: 40 nonvoluntary
    // and 60 voluntary switches are stored as 100. Both parts come from the same loaded set, so
    // they match in time.
    const unsigned long value = status.nonvoluntaryContextSwitches + status.voluntaryContextSwitches;
    sample.values().setIntegerForKey(value, identifier());
}

}  // namespace Quellora
