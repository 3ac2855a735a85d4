// A section whose scavenging step tests call directly, under the section's
// lock as the section's own look-ups take it.
#ifndef QLTESTS_SCAVENGINGSECTION_H
#define QLTESTS_SCAVENGINGSECTION_H

#include <mutex>

#include "QLCore/QLRange.h"
#include "QLSymbol/QLSection.h"
#include "QLSymbol/QLSymbolScavenger.h"

namespace qltest {

class ScavengingSection : public Quellora::QLSection {
public:
    using Quellora::QLSection::QLSection;
    bool scavenge(const Quellora::QLSymbolScavenger& scavenger, int offset, Quellora::QLRange<int>& range) {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        return _scavengeSymbol(scavenger, offset, range);
    }
};

}  // namespace qltest

#endif
