// Network utilities: address tests, the host name, and the machine
// identifier and addresses, each network case in a namespace and process of
// its own (the answers are gathered once per process).
#include <gtest/gtest.h>

#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "Capabilities.h"
#include "Commands.h"
#include "Files.h"
#include "MachineQuery.h"
#include "QLCore/QLNetworkUtils.h"
#include "Text.h"

using namespace Quellora;

namespace {

const std::string& kQuery = qltest::machineQuery();

// Runs the query helper in a new network namespace after `setup`, with /sys
// mounted afresh so that /sys/class/net shows that namespace's interfaces.
qltest::CommandResult netQuery(const std::string& setup) {
    return qltest::runInMountNamespace("set -e; mount -t sysfs sysfs /sys; " + setup + "; exec \"$QUERY\" netid",
                                       {{"QUERY", kQuery}}, {"-n"});
}

std::string addLink(const std::string& name, const std::string& mac, bool up) {
    return "ip link add " + name + " type bridge && ip link set " + name + " address " + mac +
           (up ? " && ip link set " + name + " up" : "");
}

std::vector<std::string> addresses(const std::string& out) {
    std::vector<std::string> result;
    for (const std::string& line : qltest::lines(out))
        if (line.compare(0, 5, "addr ") == 0) result.push_back(line.substr(5));
    return result;
}

// ":" followed by a decimal number from 0 to 16, twelve times.
bool isRandomIdentifier(const std::string& text) {
    int count = 0;
    size_t at = 0;
    while (at < text.size()) {
        if (text[at] != ':') return false;
        const size_t end = text.find(':', at + 1);
        const std::string number = text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        if (number.empty() || number.size() > 2 || number.find_first_not_of("0123456789") != std::string::npos ||
            (number.size() == 2 && number[0] == '0') || std::stoi(number) > 16)
            return false;
        ++count;
        at = end == std::string::npos ? text.size() : end;
    }
    return count == 12;
}

// Why network namespaces with interfaces of the test's own cannot be made
// here, or "".
std::string missingNetworkNamespaces() {
    static const std::string reason = [] {
        const std::string mounts = qltest::missingMountNamespaces();
        if (!mounts.empty()) return mounts;
        const std::string ip = qltest::missingTool("ip", "iproute2");
        if (!ip.empty()) return ip;
        const auto r = qltest::runCommand({"unshare", "-n", "ip", "link", "add", "qltest0", "type", "bridge"});
        if (r.status != 0) return "cannot make network namespaces with interfaces: " + qltest::trimmed(r.err);
        return std::string();
    }();
    return reason;
}

}  // namespace

TEST(Network, AddressTexts) {
    const struct {
        const char* text;
        bool v4, v6;
    } cases[] = {{"10.0.0.1", true, false},
                 {"10.0.0", false, false},
                 {"::1", false, true},
                 {"fe80::1%eth0", false, false},
                 {"", false, false},
                 {"255.255.255.255", true, false},
                 {"256.1.1.1", false, false},
                 {"2001:db8::ff00:42:8329", false, true},
                 {"::ffff:10.0.0.1", false, true},
                 {" 10.0.0.1", false, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(IsIPv4Address(c.text), c.v4) << c.text;
        EXPECT_EQ(IsIPv6Address(c.text), c.v6) << c.text;
    }
}

TEST(Network, HostName) {
    char buffer[256] = {};
    ASSERT_EQ(gethostname(buffer, sizeof buffer - 1), 0);
    EXPECT_EQ(LocalMachineHostName(), buffer);
    EXPECT_EQ(&LocalMachineHostName(), &LocalMachineHostName());
}

TEST(Network, IdentifierOfThisMachine) {
    // The first interface, in name order, that is up, not loopback and not
    // named vmnet*, whose hardware address can be read.
    std::set<std::string> names;
    std::error_code unlisted;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net", unlisted)) {
        const std::string name = entry.path().filename();
        const std::string flags = qltest::readFile("/sys/class/net/" + name + "/flags");
        const unsigned long value = std::stoul(flags, nullptr, 16);
        if ((value & IFF_UP) && !(value & IFF_LOOPBACK) && name.compare(0, 5, "vmnet") != 0) names.insert(name);
    }
    std::string expected;
    for (const std::string& name : names) {
        const auto lines = qltest::lines(qltest::readFile("/sys/class/net/" + name + "/address"));
        if (!lines.empty() && !lines[0].empty()) {
            expected = lines[0];
            break;
        }
    }
    if (expected.empty()) GTEST_SKIP() << "no interface with a hardware address is up";
    const auto r = qltest::runCommand({kQuery, "netid"});
    const auto answer = qltest::lines(r.out);
    ASSERT_GE(answer.size(), 2u) << r.err;
    EXPECT_EQ(answer[0], "id " + expected) << r.err;
    EXPECT_EQ(answer[1], "same 1");
    EXPECT_EQ(LocalMachineUniqueIdentifier(), expected);
    EXPECT_EQ(&LocalMachineIpAddresses(), &LocalMachineIpAddresses());
}

TEST(Network, InterfaceChoiceInNamespaces) {
    QLTEST_SKIP_IF(missingNetworkNamespaces());
    const struct {
        std::string setup;
        std::string id;
    } cases[] = {
        // lo and vmnet1 never count; eth0 comes before wlan0.
        {"ip link set lo up && " + addLink("wlan0", "02:00:00:00:00:03", true) + " && " +
             addLink("vmnet1", "02:00:00:00:00:02", true) + " && " + addLink("eth0", "02:00:00:00:00:01", true),
         "02:00:00:00:00:01"},
        // A down interface does not count; a name that merely contains vmnet does.
        {addLink("aaa0", "02:00:00:00:00:0a", false) + " && " + addLink("vmnet0", "02:00:00:00:00:0b", true) + " && " +
             addLink("myvmnet0", "02:00:00:00:00:0c", true),
         "02:00:00:00:00:0c"},
        // An unreadable address file: the address comes from the interface request.
        {addLink("eth0", "02:00:00:00:00:31", true) + " && mount --bind /dev/null /sys/class/net/eth0/address",
         "02:00:00:00:00:31"},
        // A link without a hardware address (a tun device) counts only while it
        // carries an address of its own; the interface request then reads zeros.
        {addLink("eth0", "02:00:00:00:00:41", true) + " && ip tuntap add dev aaa0 mode tun && ip link set aaa0 up",
         "02:00:00:00:00:41"},
        {addLink("eth0", "02:00:00:00:00:42", true) +
             " && ip tuntap add dev aaa0 mode tun && ip link set aaa0 up && ip addr add 10.1.2.3/24 dev aaa0",
         "00:00:00:00:00:00"},
    };
    for (const auto& c : cases) {
        const auto r = netQuery(c.setup);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(qltest::lines(r.out)[0], "id " + c.id) << c.setup << "\n" << r.out << r.err;
    }
}

TEST(Network, AddressesInNamespace) {
    QLTEST_SKIP_IF(missingNetworkNamespaces());
    // zeta lists its IPv6 address before alpha's IPv4 one; every IPv4 address
    // still comes first. alpha has only a link-level entry besides.
    const std::string setup = "ip link set lo up && " + addLink("zeta", "02:00:00:00:00:21", true) +
                              " && ip -6 addr add fd00::5/64 dev zeta nodad && " +
                              addLink("alpha", "02:00:00:00:00:22", true) +
                              " && ip addr add 10.9.8.7/24 dev alpha && ip addr add 10.9.8.8/24 dev alpha && " +
                              addLink("beta", "02:00:00:00:00:23", true);
    const auto r = netQuery(setup);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(qltest::lines(r.out)[0], "id 02:00:00:00:00:22") << r.out;
    const auto list = addresses(r.out);
    ASSERT_GE(list.size(), 3u) << r.out;
    EXPECT_EQ(list[0], "10.9.8.7");
    EXPECT_EQ(list[1], "10.9.8.8");
    for (size_t i = 2; i < list.size(); ++i) EXPECT_TRUE(IsIPv6Address(list[i])) << list[i];
    EXPECT_NE(std::find(list.begin(), list.end(), "fd00::5"), list.end()) << r.out;
    EXPECT_EQ(std::find(list.begin(), list.end(), "127.0.0.1"), list.end()) << r.out;
    EXPECT_EQ(std::find(list.begin(), list.end(), "::1"), list.end()) << r.out;
}

TEST(Network, RandomIdentifierWithoutHardwareAddresses) {
    QLTEST_SKIP_IF(qltest::missingMountNamespaces());
    QLTEST_SKIP_IF(qltest::missingTool("ip", "iproute2"));
    const auto r = netQuery("ip link set lo up");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = qltest::lines(r.out);
    ASSERT_EQ(lines[0].compare(0, 3, "id "), 0) << lines[0];
    EXPECT_TRUE(isRandomIdentifier(lines[0].substr(3))) << lines[0];
    EXPECT_EQ(lines[1], "same 1");
    EXPECT_TRUE(addresses(r.out).empty()) << r.out;
    EXPECT_EQ(qltest::countOccurrences(r.err, "WARNING: unable to determine ethernet hardware address"), 1u) << r.err;
    // Processes started in different seconds draw different texts.
    ::sleep(1);
    const auto later = netQuery("true");
    EXPECT_TRUE(isRandomIdentifier(qltest::lines(later.out)[0].substr(3))) << later.out;
    EXPECT_NE(qltest::lines(later.out)[0], lines[0]);
}
