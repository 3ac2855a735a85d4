/*
 * Defines the defaulted destructor of QLModuleHeader out of line, nothing more.
 */
#include "QLSymbol/Elf/QLModuleHeader.h"

namespace Quellora {

QLModuleHeader::~QLModuleHeader() = default;

}  // namespace Quellora
