/*
 * Fetches each driver kind's default object and hands it on as a base class pointer, so that the
 * discovery code can reach the kinds without including their headers.
 */
#include "QLProfileDriverKinds.h"

#include "QLProfile/QLProfileDriver.h"
#include "QLProfile/QLProfileDriverLinuxOprofile.h"
#include "QLProfile/QLProfileDriverLinuxPerf.h"
#include "QLProfile/QLProfileDriverLinuxQLProfile.h"

namespace Quellora {

boost::shared_ptr<QLProfileDriver> PerfDefaultDriver() { return QLProfileDriverLinuxPerf::defaultDriver(); }

boost::shared_ptr<QLProfileDriver> QLProfileDefaultDriver() { return QLProfileDriverLinuxQLProfile::defaultDriver(); }

boost::shared_ptr<QLProfileDriver> OprofileDefaultDriver() { return QLProfileDriverLinuxOprofile::defaultDriver(); }

}  // namespace Quellora
