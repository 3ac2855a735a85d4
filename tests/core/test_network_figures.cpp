// Network-interface figures over a fixture /proc/net/dev, and against
// /sys/class/net/<if>/statistics for a tap interface the test makes in a
// network namespace of its own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "Capabilities.h"
#include "Commands.h"
#include "FiguresProbe.h"
#include "Files.h"
#include "QLCore/QLNetworkInfoLinux.h"
#include "QLCore/QLSystemId.h"
#include "TempDir.h"
#include "Text.h"

using namespace Quellora;

TEST(NetworkFigures, FreshReaderHoldsZeros) {
    QLNetworkInfoLinux reader(QLNetworkId::uniqueNetworkId(QLSystemId::currentSystemId(), "no-such-if0"));
    const auto& v = reader.networkStats(false);
    EXPECT_EQ(v.receiveCount + v.receiveBytes + v.receiveTime + v.sendCount + v.sendBytes + v.sendTime, 0);
    // No interface has this name, so the update fails, and the reference taken before must still
    // be the one handed out afterwards.
    EXPECT_FALSE(reader.update());
    EXPECT_EQ(&reader.networkStats(true), &v);
}

TEST(NetworkFigures, InterfacesOfThisMachine) {
    std::string expected;
    for (const std::string& line : qltest::lines(qltest::readFile("/proc/net/dev"))) {
        const auto colon = line.find(':');
        // The two heading lines divide their columns with "|" and hold no colon, so this test
        // skips them.
        if (colon == std::string::npos) continue;
        // The name runs from the first character that is not blank up to the colon: "    lo: 3267"
        // gives "lo". The loopback is left out below because the probe does not list it.
        const std::string name = line.substr(line.find_first_not_of(' '), colon - line.find_first_not_of(' '));
        if (name != "lo") expected += name + "\n";
    }
    const auto r = qltest::runShellPipeline("\"$PROBE\" nets | sort", {{"PROBE", qltest::figuresProbe()}});
    // Both lists go through the same sort command, so the order of the locale cannot make them
    // differ. Each name already ends in a newline, so printf adds none.
    const auto sorted = qltest::runShellPipeline("printf '%s' \"$NAMES\" | sort", {{"NAMES", expected}});
    EXPECT_EQ(r.out, sorted.out);
}

namespace {

// /proc/net/dev as the kernel lays it out, with lines a careless scan would
// trip over: a name touching its first number, a name far longer than any
// interface name, a line short of columns.
const char* const kNetDev =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls "
    "carrier compressed\n"
    "    lo:    3267      29    0    0    0     0          0         0     3267      29    0    0    0     0       0"
    "          0\n"
    "eth0.100: 7 8 0 0 0 0 0 0 9 10 0 0 0 0 0 0\n"
    "  eth0:    1000      10    0    0    0     0          0         0     2000      20    0    0    0     0       0"
    "          0\n"
    "wlan0:123456789012 5 0 0 0 0 0 0 42 6 0 0 0 0 0 0\n"
    "  eth2: 1 2 3\n";

}  // namespace

TEST(NetworkFigures, CountersFromAFixture) {
    QLTEST_SKIP_IF(qltest::missingMountNamespaces());
    const std::string longName(300, 'x');
    qltest::TempDir files;
    qltest::writeFile(files.path() + "/dev",
                      std::string(kNetDev) + "  " + longName + ": 1 2 0 0 0 0 0 0 3 4 0 0 0 0 0 0\n");
    // This second file lets the reader lose the eth0 line between two updates.
    qltest::writeFile(files.path() + "/dev-without-eth0", "Inter-|\n face |\n  eth1: 1 2 0 0 0 0 0 0 3 4 0 0\n");
    // A directory with the fixture and the real /proc/stat is mounted over /proc.
    const std::string setup = "mkdir -p \"$FIX/proc/net\"\ncp /proc/stat \"$FIX/proc/\"\ncp " + files.path() +
                              "/* \"$FIX/proc/net/\"\nmount --bind \"$FIX/proc\" /proc\nexec \"$PROBE\" ";
    // The output puts packets before bytes, while the file has bytes first: "eth0.100: 7 8" reads
    // back as "receive 8 7 0", and columns 9 and 10 as "send 10 9 0". That line stands before
    // eth0's, so matching only the start of a name would pick the wrong one. The wlan0 bytes need
    // more than 32 bits. The short eth2 line gives no figures but is still listed, and an update
    // without a usable line keeps the earlier values.
    struct Case {
        const char* name;
        std::string args;
        std::string out;
    } cases[] = {
        {"eth0", "net eth0", "update 1\nreceive 10 1000 0\nsend 20 2000 0\n"},
        {"no blank after the colon", "net wlan0", "update 1\nreceive 5 123456789012 0\nsend 6 42 0\n"},
        {"vlan interface", "net eth0.100", "update 1\nreceive 8 7 0\nsend 10 9 0\n"},
        {"missing interface", "net eth1", "update 0\nreceive 0 0 0\nsend 0 0 0\n"},
        {"short line", "net eth2", "update 0\nreceive 0 0 0\nsend 0 0 0\n"},
        {"name longer than any interface name", "net " + longName, "update 0\nreceive 0 0 0\nsend 0 0 0\n"},
        {"line gone later keeps the figures", "net eth0 /proc/net/dev-without-eth0 /proc/net/dev",
         "update 1\nreceive 10 1000 0\nsend 20 2000 0\nupdate 0\nreceive 10 1000 0\nsend 20 2000 0\n"},
        {"listing", "nets", "eth0\neth0.100\neth2\nwlan0\n" + longName + "\n"},
        {"listing kept", "nets keep", "eth0\neth0.100\neth2\nkept\nwlan0\n" + longName + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case mounts the fixture over /proc in a namespace of its own, so the mount does not
        // reach the test process or the next case. The arguments stand unquoted behind the
        // command, and the shell splits them at blanks.
        const auto r = qltest::inFixtureNamespace(setup + c.args);
        EXPECT_EQ(r.out, c.out) << r.err;
    }
    // No /proc/net/dev: nothing listed.
    const auto r = qltest::inFixtureNamespace(
        "mkdir \"$FIX/proc\"\ncp /proc/stat \"$FIX/proc/\"\n"
        "mount --bind \"$FIX/proc\" /proc\nexec \"$PROBE\" nets keep");
    // The name already in the list survives, so a listing that finds nothing adds nothing and
    // removes nothing.
    EXPECT_EQ(r.out, "kept\n") << r.err;
}

// Traffic both ways through a tap interface in a network namespace of its
// own, with sysfs mounted afresh so that its statistics are that namespace's.
TEST(NetworkFigures, CountersEqualSysfsStatisticsOfATapInterface) {
    QLTEST_SKIP_IF(qltest::missingMountNamespaces());
    QLTEST_SKIP_IF(qltest::missingTool("ip", "iproute2"));
    struct stat tun;
    if (::stat("/dev/net/tun", &tun) != 0 || !S_ISCHR(tun.st_mode)) GTEST_SKIP() << "no /dev/net/tun";
    // IPv6 is turned off because the kernel would otherwise send packets of its own on the new
    // interface and change the counts. The interface made by ip is persistent, so its statistics
    // can still be read once the probe has exited.
    const auto r = qltest::inFixtureNamespace(R"SH(
mount -t sysfs sysfs /sys
sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1 2>/dev/null || true
ip tuntap add qlfig0 mode tap
ip link set qlfig0 up
ip addr add 10.77.0.1/24 dev qlfig0
"$PROBE" tap qlfig0 7
cd /sys/class/net/qlfig0/statistics
echo "sysfs $(cat rx_packets) $(cat rx_bytes) $(cat tx_packets) $(cat tx_bytes)"
)SH",
                                              {"-n"});
    // Only a failure without any output counts as a missing ability of the machine. Once something
    // was printed, the checks below judge it.
    if (r.status != 0 && r.out.empty()) GTEST_SKIP() << "no tap interface here: " << r.err;
    const std::string receive = qltest::outputField(r.out, "receive");
    const std::string send = qltest::outputField(r.out, "send");
    EXPECT_EQ(qltest::outputField(r.out, "update"), "1") << r.err;
    // Seven packets with 700 bytes in total are received, 100 each. For sending only the packet
    // count is fixed here, and the bytes are compared with sysfs below.
    EXPECT_EQ(receive.substr(0, 6), "7 700 ") << r.out;
    EXPECT_EQ(send.substr(0, 2), "7 ") << r.out;
    // packets and bytes each way, in the sysfs order
    const std::string fromReader = receive.substr(0, receive.rfind(' ')) + " " + send.substr(0, send.rfind(' '));
    // Cutting each field at its last blank drops the time: "7 700 0" becomes "7 700", and both
    // parts joined follow the order of the echo in the script.
    EXPECT_EQ(qltest::outputField(r.out, "sysfs"), fromReader) << r.out << r.err;
    // The interface table has no column for time, so the third figure stays zero even after
    // traffic.
    EXPECT_EQ(receive.substr(receive.rfind(' ') + 1), "0");
    EXPECT_EQ(send.substr(send.rfind(' ') + 1), "0");
}
