/*
 * Describes machine-wide CPU, load, memory, paging and interrupt figures and copies them into
 * samples. The data comes from four sets held by QLSystemInfoLinux (stat, load average, memory and
 * vmstat), which the caller must have refreshed, as sample() reads them as they stand. Most
 * metrics copy one field; system time is a sum, and used memory and used swap are differences
 * worked out here. The views follow the kind of figure: change first for running totals, current
 * value first for sizes, and the value alone for load averages.
 */
#include "QLMetricInfoSystemLinux.h"

namespace Quellora {

// METRIC_TYPE_SYSTEM is set here once, which separates these metrics from process metrics that
// carry the same titles, such as "User Time" and "Context Switches".
QLMetricInfoSystemLinux::QLMetricInfoSystemLinux(const std::string& identifier, const std::string& group,
                                                 const std::string& name, const std::string& description,
                                                 QLMetricUnits units)
    : QLMetricInfo(METRIC_TYPE_SYSTEM, identifier, group, name, description, units) {}

QLMetricInfoSystemLinux::~QLMetricInfoSystemLinux() = default;

QLMetricInfoSystemLinux_UserTime::QLMetricInfoSystemLinux_UserTime()
    : QLMetricInfoSystemLinux(METRIC_ID_SYSTEM_USER_TIME, METRIC_GROUP_CPU, "User Time", "Time spent in user mode.",
                              METRIC_UNITS_TIME) {
    // CPU times are running totals, so the share of elapsed time and the change are listed ahead
    // of the total, which by itself says little about the present load.
    appendView(METRIC_VIEW_DELTA_PERCENT_TIME);
    appendView(METRIC_VIEW_DELTA_VALUE);
    appendView(METRIC_VIEW_VALUE);
}

void QLMetricInfoSystemLinux_UserTime::sample(QLSystemInfoLinux& info, QLMetricSampleSystem& sample) {
    // The same stat set also serves the other CPU times, the context switches and the interrupts,
    // so after one refresh all of these refer to the same moment.
    const QLSystemInfoLinux::QLProcStatValues& stat = info.procStatValues(false);
    const double value = stat.userTime;
    sample.values().setFloatForKey(value, identifier());
}

QLMetricInfoSystemLinux_NiceUserTime::QLMetricInfoSystemLinux_NiceUserTime()
    : QLMetricInfoSystemLinux(METRIC_ID_SYSTEM_NICE_USER_TIME, METRIC_GROUP_CPU, "Nice Time",
                              "Time spent in user mode with low priority (nice).", METRIC_UNITS_TIME) {
    appendView(METRIC_VIEW_DELTA_PERCENT_TIME);
    appendView(METRIC_VIEW_DELTA_VALUE);
    appendView(METRIC_VIEW_VALUE);
}

void QLMetricInfoSystemLinux_NiceUserTime::sample(QLSystemInfoLinux& info, QLMetricSampleSystem& sample) {
    const QLSystemInfoLinux::QLProcStatValues& stat = info.procStatValues(false);
    // Low-priority user time is a field separate from userTime. The User Time metric does not add
    // it, so a total for user mode needs both metrics.
    const double value = stat.niceTime;
    sample.values().setFloatForKey(value, identifier());
}

QLMetricInfoSystemLinux_SystemTime::QLMetricInfoSystemLinux_SystemTime()
    : QLMetricInfoSystemLinux(METRIC_ID_SYSTEM_SYSTEM_TIME, METRIC_GROUP_CPU, "System Time",
                              "Time spent in system mode (kernel).", METRIC_UNITS_TIME) {
    appendView(METRIC_VIEW_DELTA_PERCENT_TIME);
    appendView(METRIC_VIEW_DELTA_VALUE);
    appendView(METRIC_VIEW_VALUE);
}

void QLMetricInfoSystemLinux_SystemTime::sample(QLSystemInfoLinux& info, QLMetricSampleSystem& sample) {
    const QLSystemInfoLinux::QLProcStatValues& stat = info.procStatValues(false);
    // Adds six fields, so the metric is wider than kernel mode alone: waiting for I/O, stolen time
    // and guest time count here too. With irq 1, system 10, iowait 4, softirq 2, steal 0 and guest
    // 3 the stored value is 20. Dropping a term would make that time vanish from the metrics, as
    // no other class here reads these fields.
    const double value =
        stat.irqTime + stat.systemTime + stat.iowaitTime + stat.softirqTime + stat.stealTime + stat.guestTime;
    sample.values().setFloatForKey(value, identifier());
}

QLMetricInfoSystemLinux_IdleTime::QLMetricInfoSystemLinux_IdleTime()
    : QLMetricInfoSystemLinux(METRIC_ID_SYSTEM_IDLE_TIME, METRIC_GROUP_CPU, "Idle Time", "Time spent in the idle task.",
                              METRIC_UNITS_TIME) {
    appendView(METRIC_VIEW_DELTA_PERCENT_TIME);
    appendView(METRIC_VIEW_DELTA_VALUE);
    appendView(METRIC_VIEW_VALUE);
}

void QLMetricInfoSystemLinux_IdleTime::sample(QLSystemInfoLinux& info, QLMetricSampleSystem& sample) {
    const QLSystemInfoLinux::QLProcStatValues& stat = info.procStatValues(false);
    // Pure idle time. Time spent idle while waiting for I/O is in iowaitTime, which goes into the
    // System Time metric, so a machine stalled on disk shows less idle time than one might expect.
    const double value = stat.idleTime;
    sample.values().setFloatForKey(value, identifier());
}

QLMetricInfoSystemLinux_LoadAvg1Min::QLMetricInfoSystemLinux_LoadAvg1Min()
    : QLMetricInfoSystemLinux(
          METRIC_ID_SYSTEM_LOAD_AVG_1MIN, METRIC_GROUP_CPU, "Load Average (1 minute)",
          "Number of jobs in the run queue (state R) or waiting for disk I/O (state D) averaged over 1 minute.",
          METRIC_UNITS_NONE) {
    // A load average is already smoothed over its period, so the value is the one view offered;
    // there is no running total from which to take a change.
    appendView(METRIC_VIEW_VALUE);
}

void QLMetricInfoSystemLinux_LoadAvg1Min::sample(QLSystemInfoLinux& info, QLMetricSampleSystem& sample) {
    // Load averages are a set of their own, so they need their own refresh apart from the CPU
    // times.
    const QLSystemInfoLinux::QLProcLoadAvgValues& load = info.procLoadAvgValues(false);
    const double value = load.loadAvg1Min;
    // The float setter matters here because load averages are usually fractional: 0.75 would
    // become 0 as an integer.
    sample.values().setFloatForKey(value, identifier());
}

QLMetricInfoSystemLinux_LoadAvg5Min::QLMetricInfoSystemLinux_LoadAvg5Min()
    : QLMetricInfoSystemLinux(
          METRIC_ID_SYSTEM_LOAD_AVG_5MIN, METRIC_GROUP_CPU, "Load Average (5 minute)",
          "Number of jobs in the run queue (state R) or waiting for disk I/O (state D) averaged over 5 minutes.",
          METRIC_UNITS_NONE) {
    // Value only, like the one-minute average, so the three periods can be read side by side. A
    // one-minute figure above the longer ones points to rising load.
    appendView(METRIC_VIEW_VALUE);
}

void QLMetricInfoSystemLinux_LoadAvg5Min::sample(QLSystemInfoLinux& info, QLMetricSampleSystem& sample) {
    const QLSystemInfoLinux::QLProcLoadAvgValues& load = info.procLoadAvgValues(false);
    const double value = load.loadAvg5Min;
    sample.values().setFloatForKey(value, identifier());
}

QLMetricInfoSystemLinux_LoadAvg15Min::QLMetricInfoSystemLinux_LoadAvg15Min()
    : QLMetricInfoSystemLinux(
          METRIC_ID_SYSTEM_LOAD_AVG_15MIN, METRIC_GROUP_CPU, "Load Average (15 minute)",
          "Number of jobs in the run queue (state R) or waiting for disk I/O (state D) averaged over 15 minutes.",
          METRIC_UNITS_NONE) {
    appendView(METRIC_VIEW_VALUE);
}

void QLMetricInfoSystemLinux_LoadAvg15Min::sample(QLSystemInfoLinux& info, QLMetricSampleSystem& sample) {
    const QLSystemInfoLinux::QLProcLoadAvgValues& load = info.procLoadAvgValues(false);
    // The slowest of the three averages to react; all three come from the same loaded set and so
    // share one moment.
    const double value = load.loadAvg15Min;
    sample.values().setFloatForKey(value, identifier());
}

QLMetricInfoSystemLinux_UsedMemorySize::QLMetricInfoSystemLinux_UsedMemorySize()
    : QLMetricInfoSystemLinux(METRIC_ID_SYSTEM_USED_MEMORY_SIZE, METRIC_GROUP_MEMORY, "Memory Used",
                              "Total amount of physical memory in use.", METRIC_UNITS_BYTES) {
    // Memory use is a level that moves both ways, so the current size is listed before the change.
    appendView(METRIC_VIEW_VALUE);
    appendView(METRIC_VIEW_DELTA_VALUE);
}

void QLMetricInfoSystemLinux_UsedMemorySize::sample(QLSystemInfoLinux& info, QLMetricSampleSystem& sample) {
    const QLSystemInfoLinux::QLProcMemInfoValues& mem = info.procMemInfoValues(false);
    // Used memory is whatever is not free: a total of 8000 with 3000 free gives 5000. Linux does
    // not count the page cache as free, so cached file data is included in the result. The
    // subtraction is stored unsigned and relies on free never exceeding the total, which is why
    // both fields are taken from one loaded set.
    const unsigned long value = mem.memTotal - mem.memFree;
    sample.values().setIntegerForKey(value, identifier());
}

QLMetricInfoSystemLinux_FreeMemorySize::QLMetricInfoSystemLinux_FreeMemorySize()
    : QLMetricInfoSystemLinux(METRIC_ID_SYSTEM_FREE_MEMORY_SIZE, METRIC_GROUP_MEMORY, "Memory Free",
                              "Total amount of free physical memory.", METRIC_UNITS_BYTES) {
    appendView(METRIC_VIEW_VALUE);
    appendView(METRIC_VIEW_DELTA_VALUE);
}

void QLMetricInfoSystemLinux_FreeMemorySize::sample(QLSystemInfoLinux& info, QLMetricSampleSystem& sample) {
    const QLSystemInfoLinux::QLProcMemInfoValues& mem = info.procMemInfoValues(false);
    // Copied without scaling, so the field must be in bytes. Used and free memory add up to
    // memTotal when sampled from the same set.
    const unsigned long value = mem.memFree;
    sample.values().setIntegerForKey(value, identifier());
}

QLMetricInfoSystemLinux_UsedSwapSize::QLMetricInfoSystemLinux_UsedSwapSize()
    : QLMetricInfoSystemLinux(METRIC_ID_SYSTEM_USED_SWAP_SIZE, METRIC_GROUP_MEMORY, "Swap Used",
                              "Total amount of swap space in use.", METRIC_UNITS_BYTES) {
    appendView(METRIC_VIEW_VALUE);
    appendView(METRIC_VIEW_DELTA_VALUE);
}

void QLMetricInfoSystemLinux_UsedSwapSize::sample(QLSystemInfoLinux& info, QLMetricSampleSystem& sample) {
    const QLSystemInfoLinux::QLProcMemInfoValues& mem = info.procMemInfoValues(false);
    // Worked out like used memory: 2000 in total with 1500 free gives 500. On a machine without
    // swap both fields are zero and so is the result.
    const unsigned long value = mem.swapTotal - mem.swapFree;
    sample.values().setIntegerForKey(value, identifier());
}

QLMetricInfoSystemLinux_FreeSwapSize::QLMetricInfoSystemLinux_FreeSwapSize()
    : QLMetricInfoSystemLinux(METRIC_ID_SYSTEM_FREE_SWAP_SIZE, METRIC_GROUP_MEMORY, "Swap Free",
                              "Total amount free swap space.", METRIC_UNITS_BYTES) {
    appendView(METRIC_VIEW_VALUE);
    appendView(METRIC_VIEW_DELTA_VALUE);
}

void QLMetricInfoSystemLinux_FreeSwapSize::sample(QLSystemInfoLinux& info, QLMetricSampleSystem& sample) {
    const QLSystemInfoLinux::QLProcMemInfoValues& mem = info.procMemInfoValues(false);
    // Zero has two readings, swap that is full or no swap at all; the Swap Used metric tells them
    // apart, being zero in the second case.
    const unsigned long value = mem.swapFree;
    sample.values().setIntegerForKey(value, identifier());
}

QLMetricInfoSystemLinux_PageInCount::QLMetricInfoSystemLinux_PageInCount()
    : QLMetricInfoSystemLinux(METRIC_ID_SYSTEM_PAGE_IN_COUNT, METRIC_GROUP_MEMORY, "Page Ins",
                              "The number of pages that the system has paged in.", METRIC_UNITS_COUNT) {
    // Paging counters grow steadily, so the change between samples is what shows current activity.
    appendView(METRIC_VIEW_DELTA_VALUE);
    appendView(METRIC_VIEW_VALUE);
}

void QLMetricInfoSystemLinux_PageInCount::sample(QLSystemInfoLinux& info, QLMetricSampleSystem& sample) {
    // Paging in and paging out are the two metrics that read the vmstat set; the memory sizes come
    // from a different one.
    const QLSystemInfoLinux::QLProcVmStatValues& vm = info.procVmStatValues(false);
    const unsigned long value = vm.pgpgin;
    sample.values().setIntegerForKey(value, identifier());
}

QLMetricInfoSystemLinux_PageOutCount::QLMetricInfoSystemLinux_PageOutCount()
    : QLMetricInfoSystemLinux(METRIC_ID_SYSTEM_PAGE_OUT_COUNT, METRIC_GROUP_MEMORY, "Page Outs",
                              "The number of pages that the system has paged out.", METRIC_UNITS_COUNT) {
    appendView(METRIC_VIEW_DELTA_VALUE);
    // The total stays available next to the change, in the same order as for paging in.
    appendView(METRIC_VIEW_VALUE);
}

void QLMetricInfoSystemLinux_PageOutCount::sample(QLSystemInfoLinux& info, QLMetricSampleSystem& sample) {
    const QLSystemInfoLinux::QLProcVmStatValues& vm = info.procVmStatValues(false);
    const unsigned long value = vm.pgpgout;
    sample.values().setIntegerForKey(value, identifier());
}

QLMetricInfoSystemLinux_ContextSwitchCount::QLMetricInfoSystemLinux_ContextSwitchCount()
    : QLMetricInfoSystemLinux(METRIC_ID_SYSTEM_CONTEXT_SWITCH_COUNT, METRIC_GROUP_CPU, "Context Switches",
                              "The number of context switches that have occurred.", METRIC_UNITS_COUNT) {
    appendView(METRIC_VIEW_DELTA_VALUE);
    appendView(METRIC_VIEW_VALUE);
}

void QLMetricInfoSystemLinux_ContextSwitchCount::sample(QLSystemInfoLinux& info, QLMetricSampleSystem& sample) {
    const QLSystemInfoLinux::QLProcStatValues& stat = info.procStatValues(false);
    // Although it sits in the stat set beside the CPU times, this is a whole count, so it is held
    // as an unsigned long and stored with the integer setter. It covers the whole machine, not the
    // sum of the processes being sampled.
    const unsigned long value = stat.contextSwitchCount;
    sample.values().setIntegerForKey(value, identifier());
}

QLMetricInfoSystemLinux_InterruptCount::QLMetricInfoSystemLinux_InterruptCount()
    : QLMetricInfoSystemLinux(METRIC_ID_SYSTEM_INTERRUPT_COUNT, METRIC_GROUP_CPU, "Interrupts",
                              "The number of interrupts that have been serviced.", METRIC_UNITS_COUNT) {
    // As a running total, 90000 and then 90600 interrupts mean 600 serviced between the samples,
    // which is the figure listed first.
    appendView(METRIC_VIEW_DELTA_VALUE);
    appendView(METRIC_VIEW_VALUE);
}

void QLMetricInfoSystemLinux_InterruptCount::sample(QLSystemInfoLinux& info, QLMetricSampleSystem& sample) {
    const QLSystemInfoLinux::QLProcStatValues& stat = info.procStatValues(false);
    const unsigned long value = stat.interruptCount;
    sample.values().setIntegerForKey(value, identifier());
}

}  // namespace Quellora
