// The module functions of the graphical front end: opening the module of an
// executable, library or static archive (reusing a registered one), and the
// application-bundle functions, which do nothing on this platform.
#ifndef QLSYMBOL_QLMODULEFUNCTIONS_H
#define QLSYMBOL_QLMODULEFUNCTIONS_H

#include "QLSymbol/QLSymbolExport.h"

#include <string>

#include "QLCore/QLBoostConfig.h"
#include <boost/shared_ptr.hpp>

#include "QLCore/QLArchitecture.h"
#include "QLSymbol/QLModule.h"

namespace Quellora {

// The module whose identity is path's file with the architecture (0: the
// file's own), reading fileToRead's bytes when it is not empty: the
// registered module of that id, else a new ELF module, registered. Empty
// when the file's architecture differs from the one given, when no
// architecture is known, or when the file is neither ELF nor an archive.
// Two threads opening the same new module get the same one.
QLSYMBOL_EXPORT boost::shared_ptr<QLModule> openModule(const std::string& path, const std::string& fileToRead = "",
                                                       QLArchitecture architecture = QLArchitectureUnknown);
// Always false.
QLSYMBOL_EXPORT bool isBundle(const std::string& path);
// Always empty.
QLSYMBOL_EXPORT std::string bundleResourcePath(const std::string& path, const std::string& name,
                                               const std::string& type, const std::string& directory);
QLSYMBOL_EXPORT std::string bundleExecutablePath(const std::string& path);

}  // namespace Quellora

#endif
