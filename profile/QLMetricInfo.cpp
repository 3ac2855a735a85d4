/*
 * Describes one metric: what it measures, how it is named, its units, its views and its sort
 * order, with constants for the groups and identifiers in use. Enumeration values are archived as
 * names, not numbers. One table per enumeration serves both directions, by index from value to
 * name and by search from name to value. Both directions fall back on entry 0, so an unknown name
 * or an out-of-range value gives a usable result and no error. The printed description draws on
 * the same tables, in lower case.
 */
#include "QLProfile/QLMetricInfo.h"

#include <cstddef>
#include <locale>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLUnarchiver.h"

namespace Quellora {

// Plain strings that are stored and archived as they stand; the folding of case and blanks further
// down is for enumeration names only.
const std::string QLMetricInfo::METRIC_GROUP_CPU("CPU");
const std::string QLMetricInfo::METRIC_GROUP_DISK("Disk");
const std::string QLMetricInfo::METRIC_GROUP_MEMORY("Memory");
const std::string QLMetricInfo::METRIC_GROUP_NETWORK("Network");

// Dotted names whose first part tells what is measured: system, process, thread, disk or net. The
// network ones start with "net", not "network", which matters to code that matches on the prefix.
const std::string QLMetricInfo::METRIC_ID_SYSTEM_USER_TIME("system.time.user");
const std::string QLMetricInfo::METRIC_ID_SYSTEM_NICE_USER_TIME("system.time.nice_user");
const std::string QLMetricInfo::METRIC_ID_SYSTEM_SYSTEM_TIME("system.time.system");
const std::string QLMetricInfo::METRIC_ID_SYSTEM_IDLE_TIME("system.time.idle");
const std::string QLMetricInfo::METRIC_ID_SYSTEM_LOAD_AVG_1MIN("system.loadavg.1min");
const std::string QLMetricInfo::METRIC_ID_SYSTEM_LOAD_AVG_5MIN("system.loadavg.5min");
const std::string QLMetricInfo::METRIC_ID_SYSTEM_LOAD_AVG_15MIN("system.loadavg.15min");
const std::string QLMetricInfo::METRIC_ID_SYSTEM_USED_MEMORY_SIZE("system.memory.used_size");
const std::string QLMetricInfo::METRIC_ID_SYSTEM_FREE_MEMORY_SIZE("system.memory.free_size");
const std::string QLMetricInfo::METRIC_ID_SYSTEM_ACTIVE_MEMORY_SIZE("system.memory.active_size");
const std::string QLMetricInfo::METRIC_ID_SYSTEM_INACTIVE_MEMORY_SIZE("system.memory.inactive_size");
const std::string QLMetricInfo::METRIC_ID_SYSTEM_USED_SWAP_SIZE("system.swap.used_size");
const std::string QLMetricInfo::METRIC_ID_SYSTEM_FREE_SWAP_SIZE("system.swap.free_size");
const std::string QLMetricInfo::METRIC_ID_SYSTEM_PAGE_IN_COUNT("system.vm.page_in_count");
const std::string QLMetricInfo::METRIC_ID_SYSTEM_PAGE_OUT_COUNT("system.vm.page_out_count");
const std::string QLMetricInfo::METRIC_ID_SYSTEM_CONTEXT_SWITCH_COUNT("system.sched.switch_count");
const std::string QLMetricInfo::METRIC_ID_SYSTEM_INTERRUPT_COUNT("system.interrupt_count");
const std::string QLMetricInfo::METRIC_ID_PROCESS_USER_TIME("process.time.user");
const std::string QLMetricInfo::METRIC_ID_PROCESS_SYSTEM_TIME("process.time.system");
const std::string QLMetricInfo::METRIC_ID_PROCESS_THREAD_COUNT("process.thread_count");
const std::string QLMetricInfo::METRIC_ID_PROCESS_VIRTUAL_SIZE("process.memory.virtual_size");
const std::string QLMetricInfo::METRIC_ID_PROCESS_RESIDENT_SIZE("process.memory.resident_size");
const std::string QLMetricInfo::METRIC_ID_PROCESS_MAJOR_FAULT_COUNT("process.vm.major_count");
const std::string QLMetricInfo::METRIC_ID_PROCESS_MINOR_FAULT_COUNT("process.vm.minor_count");
const std::string QLMetricInfo::METRIC_ID_PROCESS_CONTEXT_SWITCH_COUNT("process.sched.switch_count");
const std::string QLMetricInfo::METRIC_ID_THREAD_USER_TIME("thread.time.user");
const std::string QLMetricInfo::METRIC_ID_THREAD_SYSTEM_TIME("thread.time.system");
const std::string QLMetricInfo::METRIC_ID_THREAD_MAJOR_FAULT_COUNT("thread.vm.major_count");
const std::string QLMetricInfo::METRIC_ID_THREAD_MINOR_FAULT_COUNT("thread.vm.minor_count");
const std::string QLMetricInfo::METRIC_ID_THREAD_CONTEXT_SWITCH_COUNT("thread.sched.switch_count");
const std::string QLMetricInfo::METRIC_ID_DISK_READ_COUNT("disk.read_count");
const std::string QLMetricInfo::METRIC_ID_DISK_READ_BYTES("disk.read_bytes");
const std::string QLMetricInfo::METRIC_ID_DISK_READ_TIME("disk.read_time");
const std::string QLMetricInfo::METRIC_ID_DISK_WRITE_COUNT("disk.write_count");
const std::string QLMetricInfo::METRIC_ID_DISK_WRITE_BYTES("disk.write_bytes");
const std::string QLMetricInfo::METRIC_ID_DISK_WRITE_TIME("disk.write_time");
const std::string QLMetricInfo::METRIC_ID_NETWORK_PACKET_RECEIVE_COUNT("net.receive_count");
const std::string QLMetricInfo::METRIC_ID_NETWORK_PACKET_RECEIVE_BYTES("net.receive_bytes");
const std::string QLMetricInfo::METRIC_ID_NETWORK_PACKET_RECEIVE_TIME("net.receive_time");
const std::string QLMetricInfo::METRIC_ID_NETWORK_PACKET_SEND_COUNT("net.send_count");
const std::string QLMetricInfo::METRIC_ID_NETWORK_PACKET_SEND_BYTES("net.send_bytes");
const std::string QLMetricInfo::METRIC_ID_NETWORK_PACKET_SEND_TIME("net.send_time");

namespace {

// The names of each enumeration, indexed by value.
const std::string TypeNames[] = {"OTHER", "SYSTEM", "PROCESS", "THREAD", "PROCESSOR", "DISK", "NETWORK"};
// A name's position is its value, so the order has to follow the enumeration: "BYTES" stands at
// index 2 and belongs to value 2. Names must be in upper case, as the search compares them with
// folded text.
const std::string UnitsNames[] = {"NONE",    "COUNT", "BYTES",      "TIME",       "RATIO",
                                  "PERCENT", "RATE",  "RATE_COUNT", "RATE_BYTES", "STRING"};
const std::string ViewNames[] = {"VALUE", "DELTA_VALUE", "DELTA_PERCENT_TIME"};
// Entry 0 is also the fallback, so sort text that isn't recognized reads as ascending.
const std::string SortNames[] = {"ASCENDING", "DESCENDING"};

// Archive element names. "Views" is the enclosing list and "View" each single entry in it.
const std::string KeyType("Type");
const std::string KeyId("Id");
const std::string KeyGroup("Group");
const std::string KeyName("Name");
const std::string KeyDescription("Description");
const std::string KeyUnits("Units");
const std::string KeyViews("Views");
const std::string KeyView("View");
const std::string KeySort("Sort");

// N is deduced from the table, so the bound follows when a name is added. With the ten units
// names, value 9 gives "STRING", while 10 or -1 gives "NONE".
template <std::size_t N>
const std::string& nameOf(const std::string (&names)[N], int32_t value) {
    return value >= 0 && static_cast<std::size_t>(value) < N ? names[value] : names[0];
}

// Blanks around the text removed and the rest folded to upper case, both by
// the classic locale.
std::string canonicalName(const std::string& text) {
    // The classic locale keeps the result independent of the program's global locale, so an
    // archive reads the same under any language setting. For example, " bytes " becomes "BYTES".
    const std::locale& classic = std::locale::classic();
    return boost::algorithm::to_upper_copy(boost::algorithm::trim_copy(text, classic), classic);
}

// The value of the first name after value 0 that equals the text; 0 when
// none does.
template <std::size_t N>
int32_t valueOf(const std::string (&names)[N], const std::string& text) {
    // Folded once before the search, as the table names are in upper case already: " delta_value "
    // becomes "DELTA_VALUE", which is found at index 1 of the views table.
    const std::string name = canonicalName(text);
    // Entry 0 needs no comparison, since its own name ends in the same 0 as an unknown one. A
    // caller can't tell the two cases apart.
    for (std::size_t value = 1; value < N; ++value)
        if (names[value] == name) return static_cast<int32_t>(value);
    return 0;
}

std::string lowerName(const std::string& name) { return boost::algorithm::to_lower_copy(name, std::locale::classic()); }

}  // namespace

// The strings and the list of views start empty.
QLMetricInfo::QLMetricInfo() : type_(METRIC_TYPE_OTHER), units_(METRIC_UNITS_NONE), sort_(METRIC_SORT_DESCENDING) {}

// Views and sort order are not parameters: a new metric has no views and sorts in descending
// order.
QLMetricInfo::QLMetricInfo(QLMetricType type, const std::string& identifier, const std::string& group,
                           const std::string& name, const std::string& description, QLMetricUnits units)
    : type_(type),
      identifier_(identifier),
      group_(group),
      name_(name),
      description_(description),
      units_(units),
      sort_(METRIC_SORT_DESCENDING) {}

QLMetricInfo::~QLMetricInfo() = default;

// Names in place of numbers keep the archive independent of the numeric values of the
// enumerations. Renaming a table entry, however, makes older archives fall back to entry 0 for it.
void QLMetricInfo::encodeWithArchiver(QLArchiver* archiver) const {
    archiver->encodeStringForKey(_nameForType(type_), KeyType);
    archiver->encodeStringForKey(identifier_, KeyId);
    archiver->encodeStringForKey(group_, KeyGroup);
    archiver->encodeStringForKey(name_, KeyName);
    archiver->encodeStringForKey(description_, KeyDescription);
    archiver->encodeStringForKey(_nameForUnits(units_), KeyUnits);
    // The list element is written even without views, so the reading side finds the same layout
    // for each metric.
    archiver->beginElementWithName(KeyViews);
    for (QLMetricView view : views_) archiver->encodeStringForKey(_nameForView(view), KeyView);
    archiver->endElementWithName(KeyViews);
    archiver->encodeStringForKey(_nameForSort(sort_), KeySort);
}

void QLMetricInfo::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    // One buffer for all the enumeration names; each is turned into its value before the next read
    // can overwrite it.
    std::string text;
    unarchiver->decodeStringForKey(KeyType, text);
    type_ = _typeForName(text);
    unarchiver->decodeStringForKey(KeyId, identifier_);
    unarchiver->decodeStringForKey(KeyGroup, group_);
    unarchiver->decodeStringForKey(KeyName, name_);
    unarchiver->decodeStringForKey(KeyDescription, description_);
    unarchiver->decodeStringForKey(KeyUnits, text);
    units_ = _unitsForName(text);
    unarchiver->enterElementWithName(KeyViews);
    while (unarchiver->hasValueForKey(KeyView)) {
        unarchiver->decodeStringForKey(KeyView, text);
        // Views are appended in archive order, after those the object already holds. An unknown
        // name is not skipped but added as value 0, "VALUE".
        views_.push_back(_viewForName(text));
    }
    unarchiver->exitElementWithName(KeyViews);
    unarchiver->decodeStringForKey(KeySort, text);
    sort_ = _sortForName(text);
}

// A disk metric counted in bytes with the single view "VALUE" prints "type:disk", "units:bytes"
// and "views: { value }"; without views the braces read "{ }".
void QLMetricInfo::getDescription(std::ostream& stream) const {
    stream << "[" << identifier_ << "] type:" << lowerName(_nameForType(type_)) << " name:" << name_
           << " description:" << description_ << " units:" << lowerName(_nameForUnits(units_)) << " views: {";
    for (QLMetricView view : views_) stream << " " << lowerName(_nameForView(view));
    stream << " } sort:" << lowerName(_nameForSort(sort_));
}

// The enumerators convert to the integer that nameOf checks against the table, so even a value
// outside the enumeration's names yields a string.
const std::string& QLMetricInfo::_nameForType(QLMetricType type) { return nameOf(TypeNames, type); }
const std::string& QLMetricInfo::_nameForUnits(QLMetricUnits units) { return nameOf(UnitsNames, units); }
const std::string& QLMetricInfo::_nameForView(QLMetricView view) { return nameOf(ViewNames, view); }
const std::string& QLMetricInfo::_nameForSort(QLMetricSort sort) { return nameOf(SortNames, sort); }

// valueOf returns nothing but indexes of the table, so the cast gives a value that has a name.
QLMetricInfo::QLMetricType QLMetricInfo::_typeForName(const std::string& name) {
    return static_cast<QLMetricType>(valueOf(TypeNames, name));
}

QLMetricInfo::QLMetricUnits QLMetricInfo::_unitsForName(const std::string& name) {
    return static_cast<QLMetricUnits>(valueOf(UnitsNames, name));
}

QLMetricInfo::QLMetricView QLMetricInfo::_viewForName(const std::string& name) {
    return static_cast<QLMetricView>(valueOf(ViewNames, name));
}

QLMetricInfo::QLMetricSort QLMetricInfo::_sortForName(const std::string& name) {
    return static_cast<QLMetricSort>(valueOf(SortNames, name));
}

// Returns the stream so that output can be chained.
std::ostream& operator<<(std::ostream& stream, const QLMetricInfo& info) {
    info.getDescription(stream);
    return stream;
}

}  // namespace Quellora
