// Disk figures against /sys/block read around them, and over a fixture
// /sys/block (a tmpfs in the test's mount namespace) and /proc/diskstats.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Capabilities.h"
#include "Commands.h"
#include "FiguresProbe.h"
#include "Files.h"
#include "QLCore/QLDiskInfoLinux.h"
#include "QLCore/QLSystemId.h"
#include "Text.h"

using namespace Quellora;

namespace {

// Reads at most the first eight numbers of a device's statistics line. The size is tested before
// the extraction, so a ninth is not consumed, and a short line gives a shorter vector. Callers
// check the size before indexing.
std::vector<double> statColumns(const std::string& device) {
    std::istringstream in(qltest::readFile("/sys/block/" + device + "/stat"));
    std::vector<double> columns;
    double n;
    while (columns.size() < 8 && in >> n) columns.push_back(n);
    return columns;
}

}  // namespace

TEST(DiskFigures, LiveReadingsLieBetweenReadingsOfSysfs) {
    std::set<std::string> expected;
    // With an error code passed in, a directory that cannot be opened gives an end iterator
    // instead of an exception, so the expected set stays empty.
    std::error_code unlisted;  // no /sys/block: no disks
    for (const auto& entry : std::filesystem::directory_iterator("/sys/block", unlisted)) {
        const std::string name = entry.path().filename();
        // Loop and device-mapper entries are left out by prefix, to match what getDiskIds is
        // expected to list.
        if (name.compare(0, 4, "loop") != 0 && name.compare(0, 3, "dm-") != 0) expected.insert(name);
    }
    QLDiskInfoLinux::DiskIdSet disks;
    QLDiskInfoLinux::getDiskIds(disks, false);
    std::set<std::string> names;
    for (const QLDiskId& d : disks) names.insert(d.name());
    EXPECT_EQ(names, expected);
    // The skip comes after the comparison, so a machine without disks still checks that the
    // listing is empty.
    if (disks.empty()) GTEST_SKIP() << "no block devices listed in /sys/block";

    // Some reading and writing between the readings of the busiest disk.
    for (const QLDiskId& disk : disks) {
        SCOPED_TRACE(disk.name());
        QLDiskInfoLinux reader(disk);
        EXPECT_EQ(std::to_string(reader.sectorSize()) + "\n",
                  qltest::readFile("/sys/block/" + disk.name() + "/queue/hw_sector_size"));
        ::sync();
        // The counters may move while the test runs, so exact equality cannot be asked for.
        // update() has to stay between the two direct readings, which then act as lower and upper
        // bounds.
        const auto before = statColumns(disk.name());
        ASSERT_TRUE(reader.update());
        const auto after = statColumns(disk.name());
        ASSERT_EQ(before.size(), 8u);
        ASSERT_EQ(after.size(), 8u);
        const auto& v = reader.diskStats(false);
        const double got[] = {static_cast<double>(v.readCount),  static_cast<double>(v.readMergedCount),
                              static_cast<double>(v.readBytes),  v.readTime,
                              static_cast<double>(v.writeCount), static_cast<double>(v.writeMergedCount),
                              static_cast<double>(v.writeBytes), v.writeTime};
        // Turns the raw columns into the units of the figures: sectors count 512 bytes whatever
        // the device's sector size, and milliseconds become seconds. A column value of 2048
        // sectors is 1048576 bytes.
        const double scale[] = {1, 1, 512, 0.001, 1, 1, 512, 0.001};
        for (int i = 0; i < 8; ++i) {
            // The small margin absorbs rounding in the floating-point times, which matters when
            // the counter did not move and both bounds are equal.
            EXPECT_GE(got[i], before[i] * scale[i] - 1e-9) << "column " << i + 1;
            EXPECT_LE(got[i], after[i] * scale[i] + 1e-9) << "column " << i + 1;
        }
        // Comparing addresses shows that both flag values return a reference to the same stored
        // figures.
        EXPECT_EQ(&reader.diskStats(true), &v);
        QLDiskInfoLinux copy(reader);
        EXPECT_EQ(copy.diskId(), disk);
        EXPECT_EQ(copy.sectorSize(), reader.sectorSize());
        EXPECT_EQ(copy.diskStats(false).readBytes, reader.diskStats(false).readBytes);
    }
}

TEST(DiskFigures, FreshReaderHoldsZeros) {
    QLDiskInfoLinux reader(QLDiskId::uniqueDiskId(QLSystemId::currentSystemId(), "no-such-disk"));
    const auto& v = reader.diskStats(false);
    EXPECT_EQ(v.readCount + v.readBytes + v.writeCount + v.writeBytes, 0u);
    EXPECT_EQ(reader.sectorSize(), 0u);
    // A disk that cannot be found makes update() return false; it does not throw.
    EXPECT_FALSE(reader.update());
}

namespace {

// A /sys/block of fixtures: zram0 with 4096-byte sectors and busy counters,
// sda without a statistics file or sector size (its counters come from
// /proc/diskstats, after a line for sda1), sr0 with a short counter line,
// ram0 whose line is later cut short, and entries the listing passes over.
const char* const kFixtureSetup = R"(
mkdir "$FIX/lists"
mkdir "$FIX/vdb-target"
mount -t tmpfs none /sys/block
cd /sys/block
mkdir -p zram0/queue sda sr0 ram0/queue loop0 loop1 dm-0 sdb.part
echo 4096 > zram0/queue/hw_sector_size
echo '     100        5     2048       30      200        7     4096       60        0       90      100' > zram0/stat
echo 512 > ram0/queue/hw_sector_size
echo '1 2 3 4 5 6 7 8 0 0 0' > ram0/stat
echo '1 2 3 4 5 6 7' > "$FIX/ram0-short"
echo '1 2 3' > sr0/stat
touch notadir
ln -s "$FIX/vdb-target" vdb
printf '   8       1 sda1 9 9 9 9 9 9 9 9 0 0 0\n   8       0 sda 100 5 2048 30 200 7 4096 60 0 90 100\n' > "$FIX/diskstats"
mount --bind "$FIX/diskstats" /proc/diskstats
cd /
)";

}  // namespace

TEST(DiskFigures, CountersFromFixtures) {
    QLTEST_SKIP_IF(qltest::missingMountNamespaces());
    // Both sources carry the same counters, so two cases share this text: 2048 * 512 = 1048576
    // bytes read, 4096 * 512 = 2097152 bytes written, and 30 and 60 ms shown as 0.03 and 0.06.
    const std::string expectedFigures = "reads 100 5 1048576 0.03\nwrites 200 7 2097152 0.06\n";
    // args is pasted into a shell script, so "$FIX" in it is expanded there. In the ram0 case a
    // shorter line replaces the statistics between two updates: the second reports 0 but still
    // shows 3 * 512 = 1536 and 7 * 512 = 3584 bytes. In the listing, the directory sdb.part
    // appears as sdb, the link vdb counts as a disk, and the plain file notadir does not.
    struct Case {
        const char* name;
        std::string args;
        std::string out;
    } cases[] = {
        // Sectors in the statistics are 512-byte units on a 4096-byte device.
        {"4096-byte sectors", "disk zram0", "update 1\nsector 4096\n" + expectedFigures},
        {"no sysfs statistics and no sector size", "disk sda", "update 1\nsector 0\n" + expectedFigures},
        {"short counter line", "disk sr0", "update 0\nsector 0\nreads 0 0 0 0\nwrites 0 0 0 0\n"},
        {"line cut short later keeps the figures", "disk ram0 \"$FIX/ram0-short\" /sys/block/ram0/stat",
         "update 1\nsector 512\nreads 1 2 1536 0.004\nwrites 5 6 3584 0.008\n"
         "update 0\nsector 512\nreads 1 2 1536 0.004\nwrites 5 6 3584 0.008\n"},
        {"in neither source", "disk sdc", "update 0\nsector 0\nreads 0 0 0 0\nwrites 0 0 0 0\n"},
        {"listing", "disks", "ram0\nsda\nsdb\nsr0\nvdb\nzram0\n"},
        {"listing kept", "disks keep", "kept\nram0\nsda\nsdb\nsr0\nvdb\nzram0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The setup runs again for each case, so the line replaced in the ram0 case cannot affect
        // a later one. Through exec the probe takes the place of the shell.
        const auto r = qltest::inFixtureNamespace(std::string(kFixtureSetup) + "exec \"$PROBE\" " + c.args);
        EXPECT_EQ(r.out, c.out) << r.err;
    }
}

TEST(DiskFigures, NoBlockDirectory) {
    QLTEST_SKIP_IF(qltest::missingMountNamespaces());
    // An empty file system over /sys hides /sys/block. That is no error: the listing adds nothing,
    // and in the keep run the entry already present survives.
    EXPECT_EQ(qltest::inFixtureNamespace("mount -t tmpfs none /sys\nexec \"$PROBE\" disks").out, "");
    EXPECT_EQ(qltest::inFixtureNamespace("mount -t tmpfs none /sys\nexec \"$PROBE\" disks keep").out, "kept\n");
}

// The directory has mode 0700 and the probe runs as uid 65534 without extra groups, because root
// could list it regardless of the mode. Unlike a missing directory, this must surface as an
// exception whose text names the path.
TEST(DiskFigures, UnlistableBlockDirectoryThrows) {
    QLTEST_SKIP_IF(qltest::missingMountNamespaces());
    // A directory the caller may not list: the listing's error reaches it.
    const auto r = qltest::inFixtureNamespace(
        "mount -t tmpfs -o mode=0700 none /sys/block\nmkdir /sys/block/sda\n"
        "exec setpriv --reuid=65534 --regid=65534 --clear-groups \"$PROBE\" disks");
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.out.compare(0, 10, "exception "), 0) << r.out;
    EXPECT_NE(r.out.find("/sys/block"), std::string::npos) << r.out;
}
