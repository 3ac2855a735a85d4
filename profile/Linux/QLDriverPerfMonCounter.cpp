/*
 * Programs one counter of a kernel sampling driver by writing numbers to the files in that
 * counter's directory. The constructor picks the directory and resets the counter, and configure()
 * later writes out whatever event, count and enabled state are set by then. Both configure() and
 * reset() go through _write() and throw when it fails, so they never return false.
 */
#include "QLProfile/QLDriverPerfMonCounter.h"

#include "QLCore/QLException.h"

namespace Quellora {

QLDriverPerfMonCounter::QLDriverPerfMonCounter(const boost::shared_ptr<QLDriverFilesystem>& filesystem_, int index)
    : filesystem(filesystem_), event(QLPerfMonEventLinux::NULL_EVENT), count(0), enabled(false) {
    directory = "pmc" + std::to_string(index);
    // Drivers name their counter directories pmc0, pmc1, ... or 0, 1, ...
    if (!filesystem->exists(directory)) directory = std::to_string(index);
    // Throws when the driver refuses a write, so a constructed counter starts out disabled in the
    // driver too.
    reset();
}

QLDriverPerfMonCounter::~QLDriverPerfMonCounter() = default;

bool QLDriverPerfMonCounter::_write() {
    // An enabled counter always counts in both kernel and user mode.
    const std::pair<const char*, uint64_t> files[] = {
        {"count", enabled ? count : 0},
        {"enabled", enabled ? 1 : 0},
        {"event", enabled ? event->eventSelect() : 0},
        {"kernel", enabled ? 1 : 0},
        {"unit_mask", enabled ? event->unitMaskSelect() : 0},
        {"user", enabled ? 1 : 0},
    };
    // Stops at the first refused write without undoing earlier ones: if "event" fails, "count" and
    // "enabled" already hold their new values.
    for (const auto& file : files)
        if (!filesystem->writeInt<uint64_t>(directory + "/" + file.first, file.second)) return false;
    return true;
}

bool QLDriverPerfMonCounter::configure() {
    if (!_write()) QL_THROW("Failed to configure counter " << directory);
    return true;
}

bool QLDriverPerfMonCounter::reset() {
    event = QLPerfMonEventLinux::NULL_EVENT;
    count = 0;
    enabled = false;
    if (!_write()) QL_THROW("Failed to reset counter " << directory);
    return true;
}

std::ostream& QLDriverPerfMonCounter::getDescription(std::ostream& os) const {
    os << std::hex << std::showbase << event->eventSelect() << ":" << event->muxSelect() << ":"
       << event->unitMaskSelect() << ":" << std::dec << count << ":" << enabled;
    return os;
}

std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLDriverPerfMonCounter>& counter) {
    if (counter) counter->getDescription(os);
    return os;
}

}  // namespace Quellora
