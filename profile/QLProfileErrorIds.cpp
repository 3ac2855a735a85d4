/*
 * Defines the strings that identify errors and warnings of drivers, samplers, the notifier and the
 * perf recorder. Each value contains "Error" or "Warning", which QLProfileDriver's message methods
 * check for before they compare the whole id. With one exception below, the value equals the
 * constant's name. Static initialisers in other source files must not read these strings, since
 * the order of initialisation between files is not fixed.
 */
#include "QLProfile/QLProfileErrorIds.h"

namespace Quellora {

// Drivers, samplers and the notifier.
const std::string QLNotifyDriverErrorNoDriver("QLNotifyDriverErrorNoDriver");
const std::string QLNotifyDriverErrorUnknown("QLNotifyDriverErrorUnknown");
const std::string QLNotifyWarningBufferOverflow("QLNotifyWarningBufferOverflow");
const std::string QLNotifyWarningBufferCorrupt("QLNotifyWarningBufferCorrupt");
// QLProfileDriver::getErrorMessage() has a text for this id and the four after it; a new driver
// error needs a branch there, or the method returns false.
const std::string QLProfileDriverErrorUnknown("QLProfileDriverErrorUnknown");
const std::string QLProfileDriverErrorNoDriver("QLProfileDriverErrorNoDriver");
const std::string QLProfileDriverErrorDriverConflict("QLProfileDriverErrorDriverConflict");
const std::string QLProfileDriverErrorIncompatibleConfig("QLProfileDriverErrorIncompatibleConfig");
const std::string QLProfileDriverErrorTriggerNotAvailable("QLProfileDriverErrorTriggerNotAvailable");
// This id and the six after it have their texts in QLProfileDriver::getWarningMessage().
const std::string QLProfileDriverWarningUnknown("QLProfileDriverWarningUnknown");
const std::string QLProfileDriverWarningLowCPUFrequency("QLProfileDriverWarningLowCPUFrequency");
const std::string QLProfileDriverWarningLowMemory("QLProfileDriverWarningLowMemory");
const std::string QLProfileDriverWarningNoEventList("QLProfileDriverWarningNoEventList");
const std::string QLProfileDriverWarningNoFramePointer("QLProfileDriverWarningNoFramePointer");
const std::string QLProfileDriverWarningVirtualMachine("QLProfileDriverWarningVirtualMachine");
const std::string QLProfileDriverWarningUnableToDisablePowerManagement(
    "QLProfileDriverWarningUnableToDisablePowerManagement");
// The base driver's message methods have no text for the sampler ids and return false for them.
const std::string QLSamplerErrorInsufficientSamples("QLSamplerErrorInsufficientSamples");
const std::string QLSamplerWarningBufferOverflow("QLSamplerWarningBufferOverflow");
const std::string QLSamplerWarningBufferCorrupt("QLSamplerWarningBufferCorrupt");
const std::string QLSamplerWarningSampleLimitReached("QLSamplerWarningSampleLimitReached");
const std::string QLSamplerWarningSamplingIntervalChanged("QLSamplerWarningSamplingIntervalChanged");
const std::string QLSamplerProcessErrorUnableToSampleTargetProcess("QLSamplerProcessErrorUnableToSampleTargetProcess");
const std::string QLSamplerProcessWarningTargetProcessExited("QLSamplerProcessWarningTargetProcessExited");
const std::string QLSamplerProcessWarningIntervalNotAchieved("QLSamplerProcessWarningIntervalNotAchieved");

// Linux.
const std::string QLNotifyLinuxErrorFailedToStop("QLNotifyLinuxErrorFailedToStop");
const std::string QLPerfTraceRecorderLinuxErrorPerfExitedUnexpectedly(
    "QLPerfTraceRecorderLinuxErrorPerfExitedUnexpectedly");
const std::string QLPerfTraceRecorderLinuxErrorPerfNotRecording("QLPerfTraceRecorderLinuxErrorPerfNotRecording");
// The base driver's getErrorMessage() returns false for this id and the next, although both
// contain "Error".
const std::string QLProfileDriverLinuxErrorOprofileStuckInEventMode(
    "QLProfileDriverLinuxErrorOprofileStuckInEventMode");
const std::string QLProfileDriverLinuxErrorOprofileStuckInTimerMode(
    "QLProfileDriverLinuxErrorOprofileStuckInTimerMode");
// The driver's provider and every stored manager know this id by the
// portable driver's value.
const std::string QLProfileDriverLinuxErrorTriggerIntervalTooLarge("QLProfileDriverErrorTriggerIntervalTooLarge");
// Unlike the id above, this one keeps "Linux" in its value, so the two interval ids do not share a
// prefix.
const std::string QLProfileDriverLinuxWarningTriggerIntervalTooSmall(
    "QLProfileDriverLinuxWarningTriggerIntervalTooSmall");
const std::string QLSamplerLinuxErrorFailedToStop("QLSamplerLinuxErrorFailedToStop");

// FreeBSD.
const std::string QLSamplerFreeBSDWarningBufferOverflow("QLSamplerFreeBSDWarningBufferOverflow");

}  // namespace Quellora
