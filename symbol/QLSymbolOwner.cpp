/*
 * Holds the defaulted destructor of QLSymbolOwner, defined outside its class.
 */
#include "QLSymbol/QLSymbolOwner.h"

namespace Quellora {

QLSymbolOwner::~QLSymbolOwner() = default;

}  // namespace Quellora
