/*
 * Defines the destructor of QLSectionSource out of line, with default behaviour.
 */
#include "QLProfile/QLSectionSource.h"

namespace Quellora {

QLSectionSource::~QLSectionSource() = default;

}  // namespace Quellora
