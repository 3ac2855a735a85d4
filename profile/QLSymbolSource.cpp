/*
 * Holds only the defaulted destructor of the symbol source class.
 */
#include "QLProfile/QLSymbolSource.h"

namespace Quellora {

QLSymbolSource::~QLSymbolSource() = default;

}  // namespace Quellora
