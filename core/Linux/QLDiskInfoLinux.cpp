/*
 * Reads the I/O counters of one block device and lists the block devices of the machine. update()
 * takes the counters from the device's own sysfs file, or from /proc/diskstats when that file
 * cannot be opened, and both ways end in parseCounters(), which fills diskStats_. diskStats()
 * hands out that same object by reference, so figures seen through it change with the next
 * successful update. The sector size is read once, at construction, and plays no part in the byte
 * counts.
 */
#include "QLCore/QLDiskInfoLinux.h"

#include <filesystem>
#include <string>
#include <string_view>

#include <boost/algorithm/string/predicate.hpp>

#include "QLCore/QLPlatform.h"
#include "QLCore/QLSystemId.h"
#include "QLCore/Internal/QLProcFileReader.h"
#include "QLCore/Internal/QLTextScanner.h"

namespace Quellora {

namespace {

const char* const kBlockDirectory = "/sys/block";
// The kernel counts sectors in these statistics in 512-byte units, whatever
// the device's own sector size.
const uint64_t kStatSectorBytes = 512;

// Reads the eight counter columns; false when any of them is missing or not a
// number, and the figures are then left as they were.
bool parseCounters(std::string_view text, QLDiskInfoLinux::QLDiskStatValues& values) {
    // All eight columns go into locals first, so a line that breaks off halfway cannot leave a mix
    // of old and new figures.
    QLTextScanner scanner(text);
    uint64_t reads, readsMerged, sectorsRead, writes, writesMerged, sectorsWritten;
    double readMillis, writeMillis;
    if (!scanner.number(reads) || !scanner.number(readsMerged) || !scanner.number(sectorsRead) ||
        !scanner.number(readMillis) || !scanner.number(writes) || !scanner.number(writesMerged) ||
        !scanner.number(sectorsWritten) || !scanner.number(writeMillis))
        return false;
    values.readCount = reads;
    values.readMergedCount = readsMerged;
    values.readBytes = sectorsRead * kStatSectorBytes;
    // Milliseconds become seconds: 1500 gives 1.5.
    values.readTime = readMillis * 0.001;
    values.writeCount = writes;
    values.writeMergedCount = writesMerged;
    values.writeBytes = sectorsWritten * kStatSectorBytes;
    values.writeTime = writeMillis * 0.001;
    return true;
}

}  // namespace

QLDiskInfoLinux::QLDiskInfoLinux(const QLDiskId& disk) : diskId_(disk) {
    uint64_t size = 0;
    // When the file cannot be read, sectorSize_ keeps its initial value.
    if (FileReadInteger(std::string(kBlockDirectory) + "/" + diskId_.name() + "/queue/hw_sector_size", size))
        sectorSize_ = size;
}

QLDiskInfoLinux::QLDiskInfoLinux(const QLDiskInfoLinux& other) = default;

QLDiskInfoLinux& QLDiskInfoLinux::operator=(const QLDiskInfoLinux& other) = default;

QLDiskInfoLinux::~QLDiskInfoLinux() = default;

bool QLDiskInfoLinux::update() {
    {
        const std::string path = std::string(kBlockDirectory) + "/" + diskId_.name() + "/stat";
        QLProcFileReader stat(path.c_str());
        if (stat.isOpen()) {
            std::string_view line;
            // Once the sysfs file is open its result is final: an empty or malformed line gives
            // false and /proc/diskstats is not tried.
            if (!stat.nextLine(line)) return false;
            return parseCounters(line, diskStats_);
        }
    }
    QLProcFileReader diskstats("/proc/diskstats");
    if (!diskstats.isOpen()) return false;
    std::string_view line;
    while (diskstats.nextLine(line)) {
        QLTextScanner scanner(line);
        unsigned major, minor;
        if (!scanner.number(major) || !scanner.number(minor)) continue;
        // The whole name is compared, so the line of "sda1" is not taken for "sda". Major and
        // minor are parsed only to step past them.
        if (scanner.word() != diskId_.name()) continue;
        return parseCounters(scanner.rest(), diskStats_);
    }
    return false;
}

QLDiskInfoLinux::QLDiskStatValues& QLDiskInfoLinux::diskStats(bool refresh) {
    // A failed update is not reported here and leaves the earlier figures in place; a caller that
    // must know calls update() itself.
    if (refresh) update();
    return diskStats_;
}

void QLDiskInfoLinux::getDiskIds(DiskIdSet& disks, bool keep) {
    namespace fs = std::filesystem;
    if (!keep) disks.clear();
    if (!DirectoryExists(kBlockDirectory)) return;
    const QLSystemId& system = QLSystemId::currentSystemId();
    for (fs::directory_iterator it{fs::path(kBlockDirectory)}, end; it != end; ++it) {
        std::error_code error;
        // fs::status() follows symbolic links, which the entries of /sys/block usually are; the
        // link's own type would fail the directory test.
        const fs::file_status status = fs::status(it->path(), error);
        if (error || !fs::is_directory(status)) continue;
        std::string name = it->path().filename().string();
        const std::string::size_type dot = name.rfind('.');
        // Only the part from the last dot on is dropped: "a.b.c" becomes "a.b".
        if (dot != std::string::npos) name.erase(dot);
        if (boost::algorithm::starts_with(name, "loop") || boost::algorithm::starts_with(name, "dm-")) continue;
        disks.insert(QLDiskId::uniqueDiskId(system, name));
    }
}

}  // namespace Quellora
