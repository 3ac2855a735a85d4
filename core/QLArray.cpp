/*
 * Each function here throws an exception with its own fixed message and so never returns normally.
 */
#include "QLCore/QLArray.h"

#include "QLCore/QLException.h"

namespace Quellora {
namespace QLArrayFailure {

void resizeNotOwned() { QL_THROW("attempt to resize non-owned array"); }

void clearNotOwned() { QL_THROW("attempt to clear non-owned array"); }

void badAlloc() { QL_THROW("bad_alloc"); }

}  // namespace QLArrayFailure
}  // namespace Quellora
