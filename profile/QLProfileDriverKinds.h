// The process-wide object of each driver kind, as the driver discovery and
// the base's environment check reach it. An empty pointer would stand for a
// kind that is not built into this library: not available and not loaded.
#ifndef QLPROFILE_QLPROFILEDRIVERKINDS_H
#define QLPROFILE_QLPROFILEDRIVERKINDS_H

#include <boost/shared_ptr.hpp>

namespace Quellora {

class QLProfileDriver;

boost::shared_ptr<QLProfileDriver> PerfDefaultDriver();
boost::shared_ptr<QLProfileDriver> QLProfileDefaultDriver();
boost::shared_ptr<QLProfileDriver> OprofileDefaultDriver();

}  // namespace Quellora

#endif
