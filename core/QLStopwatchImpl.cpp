/*
 * Defines the destructor of the stopwatch clock base class here.
 */
#include "QLCore/QLStopwatchImpl.h"

namespace Quellora {

QLStopwatchImpl::~QLStopwatchImpl() {}

}  // namespace Quellora
