// Where the installed product lives: the product root and the directories
// derived from it (install, bin, etc, share, test, kext, lib64). Each value is
// worked out on first use and kept for the rest of the process.
#ifndef QLCORE_QLINSTALLLAYOUT_H
#define QLCORE_QLINSTALLLAYOUT_H

#include <string>

namespace Quellora {

const std::string& GetInstallDirectory();
const std::string& GetBinaryDirectory();
const std::string& GetEtcDirectory();
const std::string& GetShareDirectory();
const std::string& GetTestDirectory();
const std::string& GetKernelExtensionsDirectory();
const std::string& GetLibraryDirectory();
// True when the product sits in the "Vesk" subdirectory of its root.
bool IsRelease();

}  // namespace Quellora

#endif
