// The process-wide switch that pins every logical processor to one fixed
// speed for a recording (`start`) and puts back the settings the processors
// had when the switch was made (`stop`).
//
// No lock: the first `defaultCpuFreq` call and every `start` and `stop` come
// from one thread at a time.
#ifndef QLPROFILE_QLCPUFREQ_H
#define QLPROFILE_QLCPUFREQ_H

#include "QLProfile/QLProfileExport.h"

#include <boost/shared_ptr.hpp>

namespace Quellora {

class QLPROFILE_EXPORT QLCpuFreq {
public:
    // The process-wide switch of this platform, made on the first call that
    // finds none; an exception of its making passes out and nothing is kept.
    static boost::shared_ptr<QLCpuFreq> defaultCpuFreq();

    virtual ~QLCpuFreq();

    // True only when every processor that can be controlled was pinned.
    virtual bool start() = 0;
    // True only when every such processor is back on its saved settings.
    virtual bool stop() = 0;
};

}  // namespace Quellora

#endif
