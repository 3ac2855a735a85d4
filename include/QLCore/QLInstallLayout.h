// Where the installed product lives: the product root and the directories
// derived from it (install, bin, etc, share, test, kext, lib64). Each value is
// worked out on first use and kept for the rest of the process.
#ifndef QLCORE_QLINSTALLLAYOUT_H
#define QLCORE_QLINSTALLLAYOUT_H

#include "QLCore/QLCoreExport.h"

#include <string>

namespace Quellora {

QLCORE_EXPORT const std::string& GetInstallDirectory();
QLCORE_EXPORT const std::string& GetBinaryDirectory();
QLCORE_EXPORT const std::string& GetEtcDirectory();
QLCORE_EXPORT const std::string& GetShareDirectory();
QLCORE_EXPORT const std::string& GetTestDirectory();
QLCORE_EXPORT const std::string& GetKernelExtensionsDirectory();
QLCORE_EXPORT const std::string& GetLibraryDirectory();
// True when the product sits in the "Vesk" subdirectory of its root.
QLCORE_EXPORT bool IsRelease();

}  // namespace Quellora

#endif
