/*
 * Supplies a callback whose run only writes a debug message.
 */
#include "QLCoreUI/QLJNICallback.h"

#include "QLCore/QLLogging.h"

namespace Quellora {

QLJNICallback::~QLJNICallback() = default;

void QLJNICallback::run() const { QL_LOG_DEBUG("callback!"); }

}  // namespace Quellora
