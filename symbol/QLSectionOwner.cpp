/*
 * Defines the owner's destructor out of line, with default behaviour.
 */
#include "QLSymbol/QLSectionOwner.h"

namespace Quellora {

QLSectionOwner::~QLSectionOwner() = default;

}  // namespace Quellora
