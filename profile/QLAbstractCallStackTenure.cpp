/*
 * Gives call stack samples their context and tick interval by handing all three constructor
 * arguments to QLContextTenure, adding no work of its own.
 */
#include "QLProfile/QLAbstractCallStackTenure.h"

namespace Quellora {

QLAbstractCallStackTenure::QLAbstractCallStackTenure() = default;

QLAbstractCallStackTenure::QLAbstractCallStackTenure(const QLContext& context, const uint64_t& beginTick,
                                                     const uint64_t& endTick)
    : QLContextTenure(context, beginTick, endTick) {}

QLAbstractCallStackTenure::~QLAbstractCallStackTenure() = default;

}  // namespace Quellora
