// Running statistics of durations in seconds (how often a step ran, its total,
// shortest and longest time), kept by the samplers about their own passes.
#ifndef QLCORE_QLTIMESTATS_H
#define QLCORE_QLTIMESTATS_H

#include "QLCore/QLStats.h"

namespace Quellora {

class QLTimeStats : public QLStats<double> {
public:
    QLTimeStats() = default;
    QLTimeStats(const QLTimeStats&) = default;
    QLTimeStats& operator=(const QLTimeStats&) = default;
    ~QLTimeStats() override = default;
};

}  // namespace Quellora

#endif
