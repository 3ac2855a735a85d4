// Internal: keeps the calling thread's log entries off standard error for
// its scope; the log file and open captures still get them. For work a
// library does inside a program that is not its own (a preloaded one),
// whose standard error belongs to that program.
#ifndef QLCORE_INTERNAL_QLLOGPRINTHOLD_H
#define QLCORE_INTERNAL_QLLOGPRINTHOLD_H

#include "QLCore/QLCoreExport.h"

namespace Quellora {

// Holds nest; each counts for the thread that made it.
QLCORE_EXPORT void HoldLogPrinting();
QLCORE_EXPORT void ReleaseLogPrinting();

class QLLogPrintHold {
public:
    QLLogPrintHold() { HoldLogPrinting(); }
    ~QLLogPrintHold() { ReleaseLogPrinting(); }
    QLLogPrintHold(const QLLogPrintHold&) = delete;
    QLLogPrintHold& operator=(const QLLogPrintHold&) = delete;
};

}  // namespace Quellora

#endif
