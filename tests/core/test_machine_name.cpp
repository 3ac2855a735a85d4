// The machine name from the system-identification program, with a stand-in
// program at /usr/local/sbin/dmidecode (a tmpfs in a mount namespace of the
// test) while another thread has switched the effective user.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Capabilities.h"
#include "Commands.h"
#include "Files.h"
#include "TempDir.h"

namespace {

const std::string kRecordHelper = QL_SYSTEM_RECORD_PATH;
const std::string kAsNobody = QL_EXEC_AS_NOBODY_PATH;

}  // namespace

TEST(MachineName, IdentificationWaitsForAnIdentitySwitchAndLeavesTheCallersIds) {
    QLTEST_SKIP_IF(qltest::missingMountNamespaces());
    for (const char* path : {"/usr/sbin/dmidecode", "/sbin/dmidecode"})
        if (::access(path, F_OK) == 0) GTEST_SKIP() << path << " is installed; the stand-in would not be chosen";
    qltest::TempDir dir;
    ::chmod(dir.path().c_str(), 0777);
    const std::string standIn = dir.path() + "/dmidecode";
    qltest::writeFile(standIn,
                      "#!/bin/sh\n"
                      "echo \"$(id -ru) $(id -u) $(id -rg) $(id -g) $*\" > " +
                          dir.path() +
                          "/seen\n"
                          "printf '# dmidecode 3.4\\nSystem Information\\n"
                          "\\tManufacturer:  Maker \\n\\tProduct Name: Board\\n\\tVersion: 1.0\\n'\n");
    ::chmod(standIn.c_str(), 0755);
    const std::string script = "set -e; mount -t tmpfs tmpfs /usr/local/sbin; cp " + standIn +
                               " /usr/local/sbin/dmidecode; exec " + kAsNobody + " " + kRecordHelper +
                               " name-during-switch";
    const auto r = qltest::runInMountNamespace(script);
    // Real ids nobody, effective root, before and after: only the child
    // became root entirely.
    EXPECT_EQ(r.out, "name [Maker Board (1.0)]\nUid:\t65534\t0\t0\t0\nGid:\t65534\t0\t0\t0\n") << r.err;
    EXPECT_EQ(qltest::readFile(dir.path() + "/seen"), "0 0 0 0 -t system\n");
}
