// A perf.data event waiting in the reader's queue: its position among the
// file's sample records and its time stamp. Events sort by time stamp, then
// by position, so events of equal time keep their file order.
#ifndef QLPROFILE_QLPERFTRACEEVENT_H
#define QLPROFILE_QLPERFTRACEEVENT_H

#include <cstdint>

#include <boost/operators.hpp>

namespace Quellora {

class QLPerfTraceEvent : private boost::less_than_comparable<QLPerfTraceEvent> {
public:
    explicit QLPerfTraceEvent(uint64_t eventIndex = 0) : index(eventIndex) {}
    virtual ~QLPerfTraceEvent() = default;
    QLPerfTraceEvent(const QLPerfTraceEvent&) = default;
    QLPerfTraceEvent& operator=(const QLPerfTraceEvent&) = default;

    // Perf's time of the event in nanoseconds; 0 when it has none.
    virtual uint64_t timestamp() const = 0;

    bool operator<(const QLPerfTraceEvent& other) const {
        const uint64_t mine = timestamp();
        const uint64_t theirs = other.timestamp();
        return mine < theirs || (mine == theirs && index < other.index);
    }

    uint64_t index;
};

}  // namespace Quellora

#endif
