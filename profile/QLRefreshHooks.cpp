/*
 * Defines the four hook slots, each starting as null, so no platform refresh is replaced until a
 * hook is stored.
 */
#include "QLRefreshHooks.h"

namespace Quellora {

std::atomic<QLRefreshHooks::ProcessListRefresh> QLRefreshHooks::processList{nullptr};
std::atomic<QLRefreshHooks::ProcessRefresh> QLRefreshHooks::process{nullptr};
std::atomic<QLRefreshHooks::ThreadListRefresh> QLRefreshHooks::threadList{nullptr};
std::atomic<QLRefreshHooks::ThreadListForProcessRefresh> QLRefreshHooks::threadListForProcess{nullptr};

}  // namespace Quellora
