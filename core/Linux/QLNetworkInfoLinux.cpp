/*
 * Reads traffic counters of one network interface from /proc/net/dev and lists the interfaces
 * found there. update() scans the file for the line of networkId_, and parseLine() splits it into
 * the figures that are copied to networkStats_. networkStats() returns that member by reference,
 * while getNetworkIds() goes through the same file for names alone.
 */
#include "QLCore/QLNetworkInfoLinux.h"

#include <string>
#include <string_view>

#include <boost/algorithm/string/trim.hpp>

#include "QLCore/QLSystemId.h"
#include "QLCore/Internal/QLProcFileReader.h"
#include "QLCore/Internal/QLTextScanner.h"

namespace Quellora {

namespace {

const char* const kNetDevPath = "/proc/net/dev";
// Longest interface name a line may carry; Linux allows 15 characters.
const std::size_t kNameMax = 63;

// The name is a view into the line that was parsed, so it has to be used before the next line is
// read.
struct NetDevLine {
    std::string_view name;
    uint64_t receiveBytes = 0;
    uint64_t receivePackets = 0;
    uint64_t sendBytes = 0;
    uint64_t sendPackets = 0;
};

// One interface line: blanks, the name up to the first colon, the colon, then
// eight receive and at least two transmit columns. False for header lines,
// overlong names and lines short of numbers.
bool parseLine(std::string_view line, NetDevLine& out) {
    std::size_t start = 0;
    while (start < line.size() && QLTextScanner::isSpace(line[start])) ++start;
    const std::size_t colon = line.find(':', start);
    // The column headings contain no colon and drop out here, as does a line whose colon comes
    // first and so leaves no name.
    if (colon == std::string_view::npos || colon == start || colon - start > kNameMax) return false;
    out.name = line.substr(start, colon - start);
    // Scanning starts right after the colon, so a counter that touches it, as in "eth0:1234", is
    // read correctly.
    QLTextScanner scanner(line.substr(colon + 1));
    uint64_t columns[10];
    for (uint64_t& column : columns)
        if (!scanner.number(column)) return false;
    // Receive figures fill columns 0 to 7 and transmit figures start at 8, each group beginning
    // with bytes and then packets.
    out.receiveBytes = columns[0];
    out.receivePackets = columns[1];
    out.sendBytes = columns[8];
    out.sendPackets = columns[9];
    return true;
}

}  // namespace

QLNetworkInfoLinux::QLNetworkInfoLinux(const QLNetworkId& network) : networkId_(network) {}

QLNetworkInfoLinux::~QLNetworkInfoLinux() = default;

bool QLNetworkInfoLinux::update() {
    QLProcFileReader file(kNetDevPath);
    if (!file.isOpen()) return false;
    std::string_view line;
    while (file.nextLine(line)) {
        NetDevLine parsed;
        // Names are compared whole, so "eth1" does not match the line of "eth10".
        if (!parseLine(line, parsed) || parsed.name != networkId_.name()) continue;
        networkStats_.receiveCount = static_cast<int64_t>(parsed.receivePackets);
        networkStats_.receiveBytes = static_cast<int64_t>(parsed.receiveBytes);
        networkStats_.sendCount = static_cast<int64_t>(parsed.sendPackets);
        networkStats_.sendBytes = static_cast<int64_t>(parsed.sendBytes);
        return true;
    }
    // Without a matching line the earlier figures stay in networkStats_.
    return false;
}

QLNetworkInfoLinux::QLNetDevValues& QLNetworkInfoLinux::networkStats(bool refresh) {
    // The result is dropped: after a failed refresh the caller gets the earlier figures.
    if (refresh) update();
    return networkStats_;
}

void QLNetworkInfoLinux::getNetworkIds(NetworkIdSet& networks, bool keep) {
    // Clearing comes before the file is opened, so an unreadable file gives an empty set unless
    // keep is true.
    if (!keep) networks.clear();
    QLProcFileReader file(kNetDevPath);
    if (!file.isOpen()) return;
    const QLSystemId& system = QLSystemId::currentSystemId();
    std::string_view line;
    while (file.nextLine(line)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        // Only the text before the first colon is looked at; an interface is listed even if its
        // counters would not parse.
        const std::string name = boost::algorithm::trim_copy(std::string(line.substr(0, colon)));
        if (name == "lo") continue;
        networks.insert(QLNetworkId::uniqueNetworkId(system, name));
    }
}

}  // namespace Quellora
