/*
 * Describes six figures of one block device and copies them into samples. A constructor hands the
 * shared base class the id, group, title, description and unit, then lists the views that suit the
 * figure; sample() later takes one field of the QLDiskInfoLinux statistics and stores it under the
 * same id. The objects hold no disk figures of their own, so the caller has to refresh the
 * QLDiskInfoLinux first.
 */
#include "QLMetricInfoDiskLinux.h"

namespace Quellora {

// Fixes the type to METRIC_TYPE_DISK, so a subclass supplies the other five arguments and cannot
// pass a different type.
QLMetricInfoDiskLinux::QLMetricInfoDiskLinux(const std::string& identifier, const std::string& group,
                                             const std::string& name, const std::string& description,
                                             QLMetricUnits units)
    : QLMetricInfo(METRIC_TYPE_DISK, identifier, group, name, description, units) {}

QLMetricInfoDiskLinux::~QLMetricInfoDiskLinux() = default;

QLMetricInfoDiskLinux_DiskReadCount::QLMetricInfoDiskLinux_DiskReadCount()
    : QLMetricInfoDiskLinux(METRIC_ID_DISK_READ_COUNT, METRIC_GROUP_DISK, "Disk Reads",
                            "The number of disk read operations.", METRIC_UNITS_COUNT) {
    // A read count is a running total, so the change is listed ahead of the total: samples of 1000
    // and then 1250 mean 250 reads in between.
    appendView(METRIC_VIEW_DELTA_VALUE);
    appendView(METRIC_VIEW_VALUE);
}

void QLMetricInfoDiskLinux_DiskReadCount::sample(QLDiskInfoLinux& info, QLMetricSampleDisk& sample) {
    // Passing false takes the statistics as they stand. A refresh here would let this metric
    // describe a later moment than its neighbours in the same sample.
    const QLDiskInfoLinux::QLDiskStatValues& disk = info.diskStats(false);
    const unsigned long value = disk.readCount;
    // The id is the key, so two metrics sharing an id would compete for one entry and the first
    // one stored would win.
    sample.values().setIntegerForKey(value, identifier());
}

QLMetricInfoDiskLinux_DiskReadBytes::QLMetricInfoDiskLinux_DiskReadBytes()
    : QLMetricInfoDiskLinux(METRIC_ID_DISK_READ_BYTES, METRIC_GROUP_DISK, "Disk Read Size",
                            "The amount of data read from disk.", METRIC_UNITS_BYTES) {
    appendView(METRIC_VIEW_DELTA_VALUE);
    appendView(METRIC_VIEW_VALUE);
}

void QLMetricInfoDiskLinux_DiskReadBytes::sample(QLDiskInfoLinux& info, QLMetricSampleDisk& sample) {
    const QLDiskInfoLinux::QLDiskStatValues& disk = info.diskStats(false);
    // Stored unscaled, so readBytes must already be in bytes to agree with METRIC_UNITS_BYTES.
    const unsigned long value = disk.readBytes;
    sample.values().setIntegerForKey(value, identifier());
}

QLMetricInfoDiskLinux_DiskReadTime::QLMetricInfoDiskLinux_DiskReadTime()
    : QLMetricInfoDiskLinux(METRIC_ID_DISK_READ_TIME, METRIC_GROUP_DISK, "Disk Read Time",
                            "Time spent reading data from disk.", METRIC_UNITS_TIME) {
    // Time can be set against elapsed time, so the two time metrics get a percentage view that the
    // counts and sizes lack.
    appendView(METRIC_VIEW_DELTA_PERCENT_TIME);
    appendView(METRIC_VIEW_DELTA_VALUE);
    appendView(METRIC_VIEW_VALUE);
}

void QLMetricInfoDiskLinux_DiskReadTime::sample(QLDiskInfoLinux& info, QLMetricSampleDisk& sample) {
    const QLDiskInfoLinux::QLDiskStatValues& disk = info.diskStats(false);
    // Kept as a double and stored with the float setter, so that a fraction of a time unit is not
    // cut off as it would be in an integer.
    const double value = disk.readTime;
    sample.values().setFloatForKey(value, identifier());
}

QLMetricInfoDiskLinux_DiskWriteCount::QLMetricInfoDiskLinux_DiskWriteCount()
    : QLMetricInfoDiskLinux(METRIC_ID_DISK_WRITE_COUNT, METRIC_GROUP_DISK, "Disk Writes",
                            "The number of disk write operations.", METRIC_UNITS_COUNT) {
    appendView(METRIC_VIEW_DELTA_VALUE);
    appendView(METRIC_VIEW_VALUE);
}

void QLMetricInfoDiskLinux_DiskWriteCount::sample(QLDiskInfoLinux& info, QLMetricSampleDisk& sample) {
    const QLDiskInfoLinux::QLDiskStatValues& disk = info.diskStats(false);
    const unsigned long value = disk.writeCount;
    sample.values().setIntegerForKey(value, identifier());
}

QLMetricInfoDiskLinux_DiskWriteBytes::QLMetricInfoDiskLinux_DiskWriteBytes()
    : QLMetricInfoDiskLinux(METRIC_ID_DISK_WRITE_BYTES, METRIC_GROUP_DISK, "Disk Write Size",
                            "The amount of data written to disk.", METRIC_UNITS_BYTES) {
    appendView(METRIC_VIEW_DELTA_VALUE);
    appendView(METRIC_VIEW_VALUE);
}

void QLMetricInfoDiskLinux_DiskWriteBytes::sample(QLDiskInfoLinux& info, QLMetricSampleDisk& sample) {
    const QLDiskInfoLinux::QLDiskStatValues& disk = info.diskStats(false);
    // As with readBytes, no conversion from sectors happens here; the field has to arrive in
    // bytes.
    const unsigned long value = disk.writeBytes;
    sample.values().setIntegerForKey(value, identifier());
}

QLMetricInfoDiskLinux_DiskWriteTime::QLMetricInfoDiskLinux_DiskWriteTime()
    : QLMetricInfoDiskLinux(METRIC_ID_DISK_WRITE_TIME, METRIC_GROUP_DISK, "Disk Write Time",
                            "Time spent writing data to disk.", METRIC_UNITS_TIME) {
    // Same views in the same order as the read time, which keeps the two comparable side by side.
    appendView(METRIC_VIEW_DELTA_PERCENT_TIME);
    appendView(METRIC_VIEW_DELTA_VALUE);
    appendView(METRIC_VIEW_VALUE);
}

void QLMetricInfoDiskLinux_DiskWriteTime::sample(QLDiskInfoLinux& info, QLMetricSampleDisk& sample) {
    const QLDiskInfoLinux::QLDiskStatValues& disk = info.diskStats(false);
    const double value = disk.writeTime;
    sample.values().setFloatForKey(value, identifier());
}

}  // namespace Quellora
