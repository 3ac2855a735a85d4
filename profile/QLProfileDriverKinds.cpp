#include "QLProfileDriverKinds.h"

#include "QLProfile/QLProfileDriver.h"

namespace Quellora {

// None of the three kinds has its driver object in the library yet.
boost::shared_ptr<QLProfileDriver> PerfDefaultDriver() { return boost::shared_ptr<QLProfileDriver>(); }

boost::shared_ptr<QLProfileDriver> QLProfileDefaultDriver() { return boost::shared_ptr<QLProfileDriver>(); }

boost::shared_ptr<QLProfileDriver> OprofileDefaultDriver() { return boost::shared_ptr<QLProfileDriver>(); }

}  // namespace Quellora
