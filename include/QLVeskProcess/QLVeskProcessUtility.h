// The session file that hands a finished in-process recording to its owner:
// the eight bytes "VESK", major, minor, patch, 0, then one gzip member with
// the session document. Loading the library also stamps the product identity
// into the process's software description, which every session document
// carries. The library also manages its own entry in the process's preload
// list.
#ifndef QLVESKPROCESS_QLVESKPROCESSUTILITY_H
#define QLVESKPROCESS_QLVESKPROCESSUTILITY_H

#include "QLVeskProcess/QLVeskProcessExport.h"

#include <string>

#include "QLCore/QLBoostConfig.h"
#include <boost/shared_ptr.hpp>

namespace Quellora {
class QLSessionProfile;
}

// Writes the profile to `path`, replacing the file whole: the document goes
// to a private temporary file beside it, renamed over the path once
// complete. True on success; on any failure false, with the path untouched
// and no temporary file left.
QLVESKPROCESS_EXPORT bool encodeSessionToFile(const boost::shared_ptr<Quellora::QLSessionProfile>& profile,
                                              const std::string& path);

// The file name under which the loader loaded this library; empty while the
// loader cannot name it (asked again on the next call).
QLVESKPROCESS_EXPORT const std::string& selfPath();
// Puts this library in front of LD_PRELOAD, for programs started later.
QLVESKPROCESS_EXPORT void addSelfToLdPreloadEnvVar();
// Takes this library out of LD_PRELOAD, so programs started later run
// without it: every entry equal to selfPath() goes with the separator (white
// space or ':') that joined it to the list, and no separator is left at
// either end; an empty list unsets the variable.
QLVESKPROCESS_EXPORT void removeSelfFromLdPreloadEnvVar();

#endif
