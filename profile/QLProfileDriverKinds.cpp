#include "QLProfileDriverKinds.h"

#include "QLProfile/QLProfileDriver.h"
#include "QLProfile/QLProfileDriverLinuxPerf.h"

namespace Quellora {

boost::shared_ptr<QLProfileDriver> PerfDefaultDriver() { return QLProfileDriverLinuxPerf::defaultDriver(); }

// The two kernel-driver kinds have no driver object in the library yet.

boost::shared_ptr<QLProfileDriver> QLProfileDefaultDriver() { return boost::shared_ptr<QLProfileDriver>(); }

boost::shared_ptr<QLProfileDriver> OprofileDefaultDriver() { return boost::shared_ptr<QLProfileDriver>(); }

}  // namespace Quellora
