// Choice of the package manager by the running distribution, here and
// through a replaced software description.
#include <gtest/gtest.h>

#include "QLCore/QLPackageManagerDebianLinux.h"
#include "QLCore/QLPackageManagerRedHatLinux.h"
#include "QLCore/QLPackageManagerSUSELinux.h"
#include "QLCore/QLSoftwareInfoLinux.h"
#include "test_package_standins.h"

using namespace Quellora;

namespace {

// The name is overwritten after the base constructor has run, so the given text replaces whatever
// that constructor stored.
class NamedSoftwareInfo : public QLSoftwareInfoLinux {
public:
    explicit NamedSoftwareInfo(const std::string& name) { operatingSystemName_ = name; }
};

// Puts a software description with the given distribution name in place
// and empties the default manager; both are restored afterwards.
class DistributionSeam {
public:
    // Both old pointers are copied before the body runs, so the saved manager belongs to the old
    // description. The description is replaced before the manager is emptied; the next
    // defaultManager() call then has to choose again, from the new name.
    explicit DistributionSeam(const std::string& name)
        : saved_(QLPackageManagerLinux::linuxSoftwareInfo_), savedManager_(QLPackageManagerLinux::defaultManager()) {
        QLPackageManagerLinux::linuxSoftwareInfo_.reset(new NamedSoftwareInfo(name));
        QLPackageManagerLinux::defaultManager().reset();
    }
    ~DistributionSeam() {
        // The description goes back first, so that the defaultManager() call below already runs
        // with the old one in place.
        QLPackageManagerLinux::linuxSoftwareInfo_ = saved_;
        QLPackageManagerLinux::defaultManager() = savedManager_;
    }

private:
    boost::shared_ptr<QLSoftwareInfoLinux> saved_;
    boost::shared_ptr<QLPackageManagerLinux> savedManager_;
};

}  // namespace

TEST(PackageChoice, ThisMachine) {
    ASSERT_TRUE(QLPackageManagerLinux::linuxSoftwareInfo_);
    // The seam below replaces the shared pointer, but its saved copy keeps this object alive.
    const QLSoftwareInfoLinux& info = *QLPackageManagerLinux::linuxSoftwareInfo_;
    if (!info.isDebian() && !info.isUbuntu())
        GTEST_SKIP() << "not a Debian-family machine: " << info.operatingSystemName();
    qltest::PackageStandIns standIns;  // no tool of this test runs
    DistributionSeam seam(info.operatingSystemName());
    auto& manager = QLPackageManagerLinux::defaultManager();
    ASSERT_TRUE(manager);
    EXPECT_TRUE(dynamic_cast<QLPackageManagerDebianLinux*>(manager.get()));
    EXPECT_EQ(QLPackageManagerLinux::defaultManager().get(), manager.get());
}

TEST(PackageChoice, ByDistributionName) {
    // The family names the expected class, and an empty one means none of the three. Names are
    // matched with their case: "CentOS Linux" gives redhat while "centos" gives nothing.
    struct Case {
        const char* name;
        const char* family;
    };
    const Case cases[] = {
        {"CentOS Linux", "redhat"},
        {"Red Hat Enterprise Linux Server", "redhat"},
        {"Fedora", "redhat"},
        {"openSUSE Leap", "suse"},
        {"SUSE Linux Enterprise Server", "suse"},
        {"Ubuntu", "debian"},
        {"Debian GNU/Linux", "debian"},
        {"Gentoo", ""},
        {"centos", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DistributionSeam seam(c.name);
        QLPackageManagerLinux* manager = QLPackageManagerLinux::defaultManager().get();
        // A null manager passes through each dynamic_cast as null and ends as the empty string, so
        // the rows without a family need no branch of their own.
        const std::string family = dynamic_cast<QLPackageManagerRedHatLinux*>(manager)   ? "redhat"
                                   : dynamic_cast<QLPackageManagerSUSELinux*>(manager)   ? "suse"
                                   : dynamic_cast<QLPackageManagerDebianLinux*>(manager) ? "debian"
                                                                                         : "";
        EXPECT_EQ(family, c.family);
        // Made once, kept afterwards; nothing stays nothing.
        EXPECT_EQ(QLPackageManagerLinux::defaultManager().get(), manager);
    }
}
