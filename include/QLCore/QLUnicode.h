// Whole-text conversion between UTF-8, UTF-16 and UTF-32. Transcode functions
// fill a vector (with a terminating zero unit) in strict mode, log what was
// wrong with the source and answer false; Convert and Append functions work on
// std::string (UTF-8) and std::wstring (UTF-32) and throw QLException when the
// source is ill-formed, leaving the destination unchanged.
#ifndef QLCORE_QLUNICODE_H
#define QLCORE_QLUNICODE_H

#include "QLCore/QLCoreExport.h"

#include <string>
#include <vector>

namespace Quellora {

QLCORE_EXPORT bool TranscodeUTF32ToUTF8(const unsigned int* source, unsigned long count,
                                        std::vector<unsigned char>& target);
QLCORE_EXPORT bool TranscodeUTF32ToUTF16(const unsigned int* source, unsigned long count,
                                         std::vector<unsigned short>& target);
QLCORE_EXPORT bool TranscodeUTF16ToUTF8(const unsigned short* source, unsigned long count,
                                        std::vector<unsigned char>& target);
QLCORE_EXPORT bool TranscodeUTF16ToUTF32(const unsigned short* source, unsigned long count,
                                         std::vector<unsigned int>& target);
QLCORE_EXPORT bool TranscodeUTF8ToUTF16(const unsigned char* source, unsigned long count,
                                        std::vector<unsigned short>& target);
QLCORE_EXPORT bool TranscodeUTF8ToUTF32(const unsigned char* source, unsigned long count,
                                        std::vector<unsigned int>& target);

// The string results end at the first zero character of the converted text.
QLCORE_EXPORT bool ConvertWStringToString(const std::wstring& source, std::string& destination);
QLCORE_EXPORT bool ConvertStringToWString(const std::string& source, std::wstring& destination);
QLCORE_EXPORT bool ConvertUTF16ToString(const unsigned short* source, unsigned long count, std::string& destination);
QLCORE_EXPORT bool ConvertUTF16ToWString(const unsigned short* source, unsigned long count, std::wstring& destination);

QLCORE_EXPORT bool AppendWStringToString(const std::wstring& source, std::string& destination);
QLCORE_EXPORT bool AppendStringToWString(const std::string& source, std::wstring& destination);
QLCORE_EXPORT bool AppendUTF16ToString(const unsigned short* source, unsigned long count, std::string& destination);
QLCORE_EXPORT bool AppendUTF16ToWString(const unsigned short* source, unsigned long count, std::wstring& destination);

}  // namespace Quellora

#endif
