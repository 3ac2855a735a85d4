// What the CPU-event trigger needs: the processor type the events belong to,
// the event whose occurrences trigger a sample, how many occurrences lie
// between two samples, and further events to count. Owned by a session
// configuration; a plain value without checks.
#ifndef QLPROFILE_QLEVENTPROFILECONFIG_H
#define QLPROFILE_QLEVENTPROFILECONFIG_H

#include "QLProfile/QLProfileExport.h"

#include <cstdint>
#include <ostream>

#include <boost/operators.hpp>
#include <boost/shared_ptr.hpp>

#include "QLCore/QLConfig.h"
#include "QLCore/QLProcessor.h"
#include "QLProfile/QLPerfMonEventId.h"

namespace Quellora {

class QLPROFILE_EXPORT QLEventProfileConfig : public QLConfig, boost::equality_comparable<QLEventProfileConfig> {
public:
    // Name "Event Profile Config", empty description, the null trigger
    // event, count 0 and no counter events.
    QLEventProfileConfig();
    explicit QLEventProfileConfig(QLProcessor processor);
    // A copy of every field of the (non-null) source.
    explicit QLEventProfileConfig(const boost::shared_ptr<QLEventProfileConfig>& other);
    ~QLEventProfileConfig() override;

    // The base's attributes and elements, then Processor, TriggerEventId,
    // TriggerCount ("0x%llx") and CounterEventIds with one EventId per
    // counter event.
    void encodeWithArchiver(QLArchiver* archiver) const override;
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;
    int getCurrentMajorVersion() const override;
    int getCurrentMinorVersion() const override;

    // Store and answer true.
    bool setTriggerCount(uint64_t count);
    bool setTriggerEvent(const QLPerfMonEventId& event, uint64_t count);
    // Inserts the event unless one with its identifier is there; true.
    bool addCounterEvent(const QLPerfMonEventId& event);
    // Erases the member with the event's identifier; answers false always.
    bool removeCounterEvent(const QLPerfMonEventId& event);

    // "cpu: ... triggerEvent: ... triggerCount: N", then " counterEvent: "
    // and each counter event, without a line end.
    void getDescription(std::ostream& os) const;

    QLProcessor processor;
    QLPerfMonEventId triggerEvent;
    uint64_t triggerCount;
    QLPerfMonEventIdSet counterEvents;
};

// Same processor, trigger identifier, count and counter identifiers; names,
// groups and the configuration's own name do not count.
QLPROFILE_EXPORT bool operator==(const QLEventProfileConfig& a, const QLEventProfileConfig& b);
QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& os, const QLEventProfileConfig& config);
// Nothing for a null pointer.
QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLEventProfileConfig>& config);

}  // namespace Quellora

#endif
