// Descriptor of one sampled quantity: the kind of object it is measured on,
// the identifier its values are stored under in a metric sample, its display
// group, name and description, its units, the presentations a client may
// offer and the order to sort objects by it. Also the vocabulary every
// metric class shares: the four enumerations with their archive names and
// the metric identifier and group constants.
#ifndef QLPROFILE_QLMETRICINFO_H
#define QLPROFILE_QLMETRICINFO_H

#include "QLProfile/QLProfileExport.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "QLCore/QLArchivable.h"
#include "QLCore/QLUnarchivable.h"

namespace Quellora {

class QLPROFILE_EXPORT QLMetricInfo : public QLUnarchivable, public QLArchivable {
public:
    enum QLMetricType : int32_t {
        METRIC_TYPE_OTHER = 0,
        METRIC_TYPE_SYSTEM = 1,
        METRIC_TYPE_PROCESS = 2,
        METRIC_TYPE_THREAD = 3,
        METRIC_TYPE_PROCESSOR = 4,
        METRIC_TYPE_DISK = 5,
        METRIC_TYPE_NETWORK = 6
    };

    enum QLMetricUnits : int32_t {
        METRIC_UNITS_NONE = 0,
        METRIC_UNITS_COUNT = 1,
        METRIC_UNITS_BYTES = 2,
        METRIC_UNITS_TIME = 3,
        METRIC_UNITS_RATIO = 4,
        METRIC_UNITS_PERCENT = 5,
        METRIC_UNITS_RATE = 6,
        METRIC_UNITS_RATE_COUNT = 7,
        METRIC_UNITS_RATE_BYTES = 8,
        METRIC_UNITS_STRING = 9
    };

    // The sampled value, its change between consecutive samples, or that
    // change as a percentage of the time between them.
    enum QLMetricView : int32_t {
        METRIC_VIEW_VALUE = 0,
        METRIC_VIEW_DELTA_VALUE = 1,
        METRIC_VIEW_DELTA_PERCENT_TIME = 2
    };

    enum QLMetricSort : int32_t { METRIC_SORT_ASCENDING = 0, METRIC_SORT_DESCENDING = 1 };

    typedef std::vector<QLMetricView> Views;

    static const std::string METRIC_GROUP_CPU;
    static const std::string METRIC_GROUP_DISK;
    static const std::string METRIC_GROUP_MEMORY;
    static const std::string METRIC_GROUP_NETWORK;

    static const std::string METRIC_ID_SYSTEM_USER_TIME;
    static const std::string METRIC_ID_SYSTEM_NICE_USER_TIME;
    static const std::string METRIC_ID_SYSTEM_SYSTEM_TIME;
    static const std::string METRIC_ID_SYSTEM_IDLE_TIME;
    static const std::string METRIC_ID_SYSTEM_LOAD_AVG_1MIN;
    static const std::string METRIC_ID_SYSTEM_LOAD_AVG_5MIN;
    static const std::string METRIC_ID_SYSTEM_LOAD_AVG_15MIN;
    static const std::string METRIC_ID_SYSTEM_USED_MEMORY_SIZE;
    static const std::string METRIC_ID_SYSTEM_FREE_MEMORY_SIZE;
    static const std::string METRIC_ID_SYSTEM_ACTIVE_MEMORY_SIZE;
    static const std::string METRIC_ID_SYSTEM_INACTIVE_MEMORY_SIZE;
    static const std::string METRIC_ID_SYSTEM_USED_SWAP_SIZE;
    static const std::string METRIC_ID_SYSTEM_FREE_SWAP_SIZE;
    static const std::string METRIC_ID_SYSTEM_PAGE_IN_COUNT;
    static const std::string METRIC_ID_SYSTEM_PAGE_OUT_COUNT;
    static const std::string METRIC_ID_SYSTEM_CONTEXT_SWITCH_COUNT;
    static const std::string METRIC_ID_SYSTEM_INTERRUPT_COUNT;
    static const std::string METRIC_ID_PROCESS_USER_TIME;
    static const std::string METRIC_ID_PROCESS_SYSTEM_TIME;
    static const std::string METRIC_ID_PROCESS_THREAD_COUNT;
    static const std::string METRIC_ID_PROCESS_VIRTUAL_SIZE;
    static const std::string METRIC_ID_PROCESS_RESIDENT_SIZE;
    static const std::string METRIC_ID_PROCESS_MAJOR_FAULT_COUNT;
    static const std::string METRIC_ID_PROCESS_MINOR_FAULT_COUNT;
    static const std::string METRIC_ID_PROCESS_CONTEXT_SWITCH_COUNT;
    static const std::string METRIC_ID_THREAD_USER_TIME;
    static const std::string METRIC_ID_THREAD_SYSTEM_TIME;
    static const std::string METRIC_ID_THREAD_MAJOR_FAULT_COUNT;
    static const std::string METRIC_ID_THREAD_MINOR_FAULT_COUNT;
    static const std::string METRIC_ID_THREAD_CONTEXT_SWITCH_COUNT;
    static const std::string METRIC_ID_DISK_READ_COUNT;
    static const std::string METRIC_ID_DISK_READ_BYTES;
    static const std::string METRIC_ID_DISK_READ_TIME;
    static const std::string METRIC_ID_DISK_WRITE_COUNT;
    static const std::string METRIC_ID_DISK_WRITE_BYTES;
    static const std::string METRIC_ID_DISK_WRITE_TIME;
    static const std::string METRIC_ID_NETWORK_PACKET_RECEIVE_COUNT;
    static const std::string METRIC_ID_NETWORK_PACKET_RECEIVE_BYTES;
    static const std::string METRIC_ID_NETWORK_PACKET_RECEIVE_TIME;
    static const std::string METRIC_ID_NETWORK_PACKET_SEND_COUNT;
    static const std::string METRIC_ID_NETWORK_PACKET_SEND_BYTES;
    static const std::string METRIC_ID_NETWORK_PACKET_SEND_TIME;

    // Type OTHER, empty texts, units NONE, no views, sort DESCENDING: the
    // object that decoding fills.
    QLMetricInfo();
    // No views yet (a derived descriptor appends its own); sort DESCENDING.
    QLMetricInfo(QLMetricType type, const std::string& identifier, const std::string& group, const std::string& name,
                 const std::string& description, QLMetricUnits units);
    ~QLMetricInfo() override;

    // Reads the keys in the order they are written; views are appended.
    void decodeWithUnarchiver(QLUnarchiver* unarchiver) override;
    // Type, Id, Group, Name, Description, Units, Views (one View each), Sort;
    // enumerations by their upper-case names.
    void encodeWithArchiver(QLArchiver* archiver) const override;

    // One line, no line end: "[id] type:... name:... description:...
    // units:... views: { ... } sort:...", names in lower case.
    void getDescription(std::ostream& stream) const;

    QLMetricType type() const { return type_; }
    const std::string& identifier() const { return identifier_; }
    const std::string& group() const { return group_; }
    const std::string& name() const { return name_; }
    const std::string& description() const { return description_; }
    QLMetricUnits units() const { return units_; }
    const Views& views() const { return views_; }
    QLMetricSort sort() const { return sort_; }

    // The upper-case name of a value; a value outside its enumeration gives
    // the name of value 0.
    static const std::string& _nameForType(QLMetricType type);
    static const std::string& _nameForUnits(QLMetricUnits units);
    static const std::string& _nameForView(QLMetricView view);
    static const std::string& _nameForSort(QLMetricSort sort);

    // The value whose name equals the text with blanks around it removed and
    // case ignored; 0 for any other text. Case and blanks are judged by the
    // classic locale, so an archive reads the same whatever the program's
    // locale (in a Turkish one, "descending" would otherwise not match).
    static QLMetricType _typeForName(const std::string& name);
    static QLMetricUnits _unitsForName(const std::string& name);
    static QLMetricView _viewForName(const std::string& name);
    static QLMetricSort _sortForName(const std::string& name);

protected:
    // Views are offered in the order they are appended.
    void appendView(QLMetricView view) { views_.push_back(view); }

private:
    QLMetricType type_;
    std::string identifier_;
    std::string group_;
    std::string name_;
    std::string description_;
    QLMetricUnits units_;
    Views views_;
    QLMetricSort sort_;
};

QLPROFILE_EXPORT std::ostream& operator<<(std::ostream& stream, const QLMetricInfo& info);

}  // namespace Quellora

#endif
