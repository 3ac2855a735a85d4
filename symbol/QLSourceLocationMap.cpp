/*
 * Instantiates every member of the map template for four integer offset types.
 */
#include "QLSymbol/QLSourceLocationMap.h"

namespace Quellora {

template class QLSourceLocationMap<int>;
template class QLSourceLocationMap<unsigned int>;
template class QLSourceLocationMap<long>;
template class QLSourceLocationMap<unsigned long>;

}  // namespace Quellora
