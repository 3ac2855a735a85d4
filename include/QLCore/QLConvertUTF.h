// Cursor-based conversion between UTF-8 (unsigned char), UTF-16 (unsigned
// short) and UTF-32 (unsigned int) buffers, exported with C linkage for
// clients outside the system. Each routine converts whole characters from
// *sourceStart up to sourceEnd into the room between *targetStart and
// targetEnd, advances both cursors past what it dealt with, and reports one of
// the QLUTFResult codes. On a stop the source cursor stands on the first unit
// of the character it stopped on, so a caller can enlarge the target and go on.
#ifndef QLCORE_QLCONVERTUTF_H
#define QLCORE_QLCONVERTUTF_H

#include "QLCore/QLCoreExport.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    QLUTF_OK = 0,                // all of the source was converted
    QLUTF_SOURCE_EXHAUSTED = 1,  // the source ends inside a character
    QLUTF_TARGET_EXHAUSTED = 2,  // no room in the target for the next character
    QLUTF_SOURCE_ILLEGAL = 3     // ill-formed source, or a value the target cannot carry
} QLUTFResult;

typedef enum {
    QLUTF_STRICT = 0,
    QLUTF_LENIENT = 1  // pass lone surrogates on, or replace them by U+FFFD
} QLUTFFlags;

QLCORE_EXPORT QLUTFResult ConvertUTF32toUTF16(const unsigned int** sourceStart, const unsigned int* sourceEnd,
                                              unsigned short** targetStart, unsigned short* targetEnd,
                                              QLUTFFlags flags);
QLCORE_EXPORT QLUTFResult ConvertUTF16toUTF32(const unsigned short** sourceStart, const unsigned short* sourceEnd,
                                              unsigned int** targetStart, unsigned int* targetEnd, QLUTFFlags flags);
QLCORE_EXPORT QLUTFResult ConvertUTF16toUTF8(const unsigned short** sourceStart, const unsigned short* sourceEnd,
                                             unsigned char** targetStart, unsigned char* targetEnd, QLUTFFlags flags);
QLCORE_EXPORT QLUTFResult ConvertUTF8toUTF16(const unsigned char** sourceStart, const unsigned char* sourceEnd,
                                             unsigned short** targetStart, unsigned short* targetEnd, QLUTFFlags flags);
QLCORE_EXPORT QLUTFResult ConvertUTF32toUTF8(const unsigned int** sourceStart, const unsigned int* sourceEnd,
                                             unsigned char** targetStart, unsigned char* targetEnd, QLUTFFlags flags);
QLCORE_EXPORT QLUTFResult ConvertUTF8toUTF32(const unsigned char** sourceStart, const unsigned char* sourceEnd,
                                             unsigned int** targetStart, unsigned int* targetEnd, QLUTFFlags flags);

// Nonzero when the UTF-8 sequence that starts at source ends at or before
// sourceEnd and is well-formed.
QLCORE_EXPORT unsigned char isLegalUTF8Sequence(const unsigned char* source, const unsigned char* sourceEnd);

#ifdef __cplusplus
}
#endif

#endif
