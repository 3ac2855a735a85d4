// Formatting helpers: short human-readable texts for frequencies, durations,
// sizes, byte dumps, banners and dates, and a size text read back.
#ifndef QLCORE_QLFORMAT_H
#define QLCORE_QLFORMAT_H

#include <cstdint>
#include <string>

#include <boost/date_time/posix_time/ptime.hpp>

namespace Quellora {

// Number of entries of the size-unit table (B, KB, MB, GB, TB, PB, EB).
extern const int sizeUnitsCount;

std::string FormatFrequencyHz(uint64_t frequency);
std::string FormatTimeSeconds(double seconds);
std::string FormatSizeBytes(uint64_t bytes);
uint64_t ParseSizeBytes(const std::string& text);
std::string FormatBytes(const void* data, uint64_t length);
void _PRINT_BYTES(const void* data, uint64_t length);
std::string FormatHeader(const std::string& title, char fill);
std::string FormatDate(const boost::posix_time::ptime& time, bool local);
std::string FormatDateTime(const boost::posix_time::ptime& time, bool local);

}  // namespace Quellora

#endif
