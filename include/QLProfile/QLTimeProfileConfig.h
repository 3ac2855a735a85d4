// The sampling interval of the timer triggers (CPU time, OS timer and all
// threads of one process). Owned by a session configuration; a plain value
// without checks: the profiling drivers judge the interval.
#ifndef QLPROFILE_QLTIMEPROFILECONFIG_H
#define QLPROFILE_QLTIMEPROFILECONFIG_H

#include "QLProfile/QLProfileExport.h"

#include <ostream>

#include <boost/operators.hpp>
#include <boost/shared_ptr.hpp>

#include "QLCore/QLConfig.h"

namespace Quellora {

class QLPROFILE_EXPORT QLTimeProfileConfig : public QLConfig, boost::equality_comparable<QLTimeProfileConfig> {
public:
    // Name "Time Profile Config", empty description.
    explicit QLTimeProfileConfig(double interval = 0.001);
    // A copy of name, description and interval of the (non-null) source.
    explicit QLTimeProfileConfig(const boost::shared_ptr<QLTimeProfileConfig>& other);
    ~QLTimeProfileConfig() override;

    // The base's attributes and elements, then Interval ("%.10f").
    void encodeWithArchiver(QLArchiver* archiver) const override;
    // Name, Description, Interval; an IntervalRandomization element of older
    // documents that follows is passed over.
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;
    int getCurrentMajorVersion() const override;
    int getCurrentMinorVersion() const override;

    // "interval: " and the interval in the stream's default form.
    void _getDescription(std::ostream& os) const;

    // Seconds from one sample to the next.
    double interval;
};

// Equal intervals as doubles (a NaN is never equal); names do not count.
QLPROFILE_EXPORT bool operator==(const QLTimeProfileConfig& a, const QLTimeProfileConfig& b);
QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& os, const QLTimeProfileConfig& config);
// Nothing for a null pointer.
QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLTimeProfileConfig>& config);

}  // namespace Quellora

#endif
