// The native events of one processor type for a kernel sampling driver, in
// document or insertion order and by portable id. Filled once (read from an
// event-list document or built by a driver), read-only afterwards, so any
// number of threads may read a filled list.
#ifndef QLPROFILE_QLPERFMONEVENTLISTLINUX_H
#define QLPROFILE_QLPERFMONEVENTLISTLINUX_H

#include "QLProfile/QLProfileExport.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/unordered_map.hpp>

#include "QLCore/QLArchivable.h"
#include "QLCore/QLProcessor.h"
#include "QLCore/QLUnarchivable.h"
#include "QLProfile/QLPerfMonEventId.h"
#include "QLProfile/QLPerfMonEventLinux.h"

namespace Quellora {

class QLPROFILE_EXPORT QLPerfMonEventListLinux : private boost::noncopyable,
                                                 public QLUnarchivable,
                                                 public QLArchivable {
public:
    typedef std::vector<boost::shared_ptr<QLPerfMonEventLinux>> Events;
    typedef boost::unordered_map<QLPerfMonEventId, boost::shared_ptr<QLPerfMonEventLinux>> Index;

    // The text is the builder's own note; it is neither archived nor
    // described.
    explicit QLPerfMonEventListLinux(QLProcessor processor = QLProcessor_UNKNOWN, uint32_t numberOfCounters = 0,
                                     const std::string& text = std::string());
    ~QLPerfMonEventListLinux() override;

    // Reads Processor, NumberOfCounters and the Events, then indexes them
    // by id in document order (the last of equal ids is found).
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;
    // Processor, NumberOfCounters, then Events with one Event per event.
    void encodeWithArchiver(QLArchiver* archiver) const override;

    // Appends the event; under its id it replaces an earlier event, which
    // stays in the order of events.
    void addEvent(const boost::shared_ptr<QLPerfMonEventLinux>& event);
    // Empty for a position past the last event or an id not listed.
    boost::shared_ptr<QLPerfMonEventLinux> eventAtIndex(unsigned long index) const;
    boost::shared_ptr<QLPerfMonEventLinux> eventWithIdentifier(const QLPerfMonEventId& id) const;

    // A header line, then "Event #n" and each event's description.
    void getDescription(std::ostream& os) const;

    QLProcessor processor() const { return processor_; }
    uint32_t numberOfCounters() const { return numberOfCounters_; }
    const Events& events() const { return events_; }
    const std::string& text() const { return text_; }

private:
    QLProcessor processor_;
    uint32_t numberOfCounters_;
    Events events_;
    Index index_;
    std::string text_;
};

// Nothing for an empty pointer.
QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLPerfMonEventListLinux>& list);

}  // namespace Quellora

#endif
