/*
 * Describes four traffic counters of one network interface, packets and bytes in each direction,
 * and copies them into samples. The constructors settle the fixed texts, unit and views through
 * the shared base class, and sample() moves one field of the QLNetworkInfoLinux statistics into
 * the sample under the metric's id. Nothing is remembered between calls, so a sample is as recent
 * as the last refresh the caller made on the QLNetworkInfoLinux.
 */
#include "QLMetricInfoNetworkLinux.h"

namespace Quellora {

// Supplies METRIC_TYPE_NETWORK for the whole family, which leaves the subclasses to differ in id,
// texts, unit and views.
QLMetricInfoNetworkLinux::QLMetricInfoNetworkLinux(const std::string& identifier, const std::string& group,
                                                   const std::string& name, const std::string& description,
                                                   QLMetricUnits units)
    : QLMetricInfo(METRIC_TYPE_NETWORK, identifier, group, name, description, units) {}

QLMetricInfoNetworkLinux::~QLMetricInfoNetworkLinux() = default;

QLMetricInfoNetworkLinux_NetworkPacketReceiveCount::QLMetricInfoNetworkLinux_NetworkPacketReceiveCount()
    : QLMetricInfoNetworkLinux(METRIC_ID_NETWORK_PACKET_RECEIVE_COUNT, METRIC_GROUP_NETWORK, "Packets Received",
                               "The number of network packets received (does not include loopback device).",
                               METRIC_UNITS_COUNT) {
    // Packet counters accumulate, so the change comes first: 5000 and then 5300 packets mean 300
    // received between the samples.
    appendView(METRIC_VIEW_DELTA_VALUE);
    appendView(METRIC_VIEW_VALUE);
}

void QLMetricInfoNetworkLinux_NetworkPacketReceiveCount::sample(QLNetworkInfoLinux& info,
                                                                QLMetricSampleNetwork& sample) {
    // No loopback test is made here: the figures are those of whichever interface info stands for,
    // so the exclusion named in the description rests on the caller's choice of info.
    const QLNetworkInfoLinux::QLNetDevValues& net = info.networkStats(false);
    // The cast settles the counter's type before it reaches the integer setter. An unsigned long
    // has 64 bits on 64-bit Linux and 32 bits on 32-bit Linux, so the range of the stored value
    // follows the build.
    const unsigned long value = static_cast<unsigned long>(net.receiveCount);
    sample.values().setIntegerForKey(value, identifier());
}

QLMetricInfoNetworkLinux_NetworkPacketReceiveBytes::QLMetricInfoNetworkLinux_NetworkPacketReceiveBytes()
    : QLMetricInfoNetworkLinux(METRIC_ID_NETWORK_PACKET_RECEIVE_BYTES, METRIC_GROUP_NETWORK, "Bytes Received",
                               "The amount of network data received (does not include loopback device).",
                               METRIC_UNITS_BYTES) {
    appendView(METRIC_VIEW_DELTA_VALUE);
    appendView(METRIC_VIEW_VALUE);
}

void QLMetricInfoNetworkLinux_NetworkPacketReceiveBytes::sample(QLNetworkInfoLinux& info,
                                                                QLMetricSampleNetwork& sample) {
    const QLNetworkInfoLinux::QLNetDevValues& net = info.networkStats(false);
    // Copied without scaling, so the field must be in bytes to match the unit given in the
    // constructor.
    const unsigned long value = static_cast<unsigned long>(net.receiveBytes);
    sample.values().setIntegerForKey(value, identifier());
}

QLMetricInfoNetworkLinux_NetworkPacketSendCount::QLMetricInfoNetworkLinux_NetworkPacketSendCount()
    : QLMetricInfoNetworkLinux(METRIC_ID_NETWORK_PACKET_SEND_COUNT, METRIC_GROUP_NETWORK, "Packets Sent",
                               "The number of network packets sent (does not include loopback device).",
                               METRIC_UNITS_COUNT) {
    appendView(METRIC_VIEW_DELTA_VALUE);
    appendView(METRIC_VIEW_VALUE);
}

void QLMetricInfoNetworkLinux_NetworkPacketSendCount::sample(QLNetworkInfoLinux& info, QLMetricSampleNetwork& sample) {
    // Uses the statistics already loaded, so sent and received figures sampled after one refresh
    // belong together.
    const QLNetworkInfoLinux::QLNetDevValues& net = info.networkStats(false);
    const unsigned long value = static_cast<unsigned long>(net.sendCount);
    sample.values().setIntegerForKey(value, identifier());
}

QLMetricInfoNetworkLinux_NetworkPacketSendBytes::QLMetricInfoNetworkLinux_NetworkPacketSendBytes()
    : QLMetricInfoNetworkLinux(METRIC_ID_NETWORK_PACKET_SEND_BYTES, METRIC_GROUP_NETWORK, "Bytes Sent",
                               "The amount of network data sent (does not include loopback device).",
                               METRIC_UNITS_BYTES) {
    // Both views rest on the one stored total; sample() itself stores no difference.
    appendView(METRIC_VIEW_DELTA_VALUE);
    appendView(METRIC_VIEW_VALUE);
}

void QLMetricInfoNetworkLinux_NetworkPacketSendBytes::sample(QLNetworkInfoLinux& info, QLMetricSampleNetwork& sample) {
    const QLNetworkInfoLinux::QLNetDevValues& net = info.networkStats(false);
    const unsigned long value = static_cast<unsigned long>(net.sendBytes);
    sample.values().setIntegerForKey(value, identifier());
}

}  // namespace Quellora
