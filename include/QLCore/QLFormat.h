// Formatting helpers: short human-readable texts for frequencies, durations,
// sizes, byte dumps, banners and dates, and a size text read back.
#ifndef QLCORE_QLFORMAT_H
#define QLCORE_QLFORMAT_H

#include "QLCore/QLCoreExport.h"

#include <cstdint>
#include <string>

#include "QLCore/QLBoostConfig.h"
#include <boost/date_time/posix_time/ptime.hpp>

namespace Quellora {

// Number of entries of the size-unit table (B, KB, MB, GB, TB, PB, EB).
extern QLCORE_EXPORT const int sizeUnitsCount;

QLCORE_EXPORT std::string FormatFrequencyHz(uint64_t frequency);
QLCORE_EXPORT std::string FormatTimeSeconds(double seconds);
QLCORE_EXPORT std::string FormatSizeBytes(uint64_t bytes);
QLCORE_EXPORT uint64_t ParseSizeBytes(const std::string& text);
QLCORE_EXPORT std::string FormatBytes(const void* data, uint64_t length);
QLCORE_EXPORT void _PRINT_BYTES(const void* data, uint64_t length);
QLCORE_EXPORT std::string FormatHeader(const std::string& title, char fill);
QLCORE_EXPORT std::string FormatDate(const boost::posix_time::ptime& time, bool local);
QLCORE_EXPORT std::string FormatDateTime(const boost::posix_time::ptime& time, bool local);

}  // namespace Quellora

#endif
