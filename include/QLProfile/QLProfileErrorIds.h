// The error and warning ids of the profiling library's recorders, samplers,
// profiling drivers and task-exit notifier. Reporters hand them to a
// QLErrorManager; text providers compare an id with them by text. Each value
// is the constant's own name (one Linux id keeps the portable driver's value),
// and holds "Error" or "Warning" as its kind says.
#ifndef QLPROFILE_QLPROFILEERRORIDS_H
#define QLPROFILE_QLPROFILEERRORIDS_H

#include "QLProfile/QLProfileExport.h"

#include <string>

namespace Quellora {

// Drivers, samplers and the notifier.
extern QLPROFILE_EXPORT const std::string QLNotifyDriverErrorNoDriver;
extern QLPROFILE_EXPORT const std::string QLNotifyDriverErrorUnknown;
extern QLPROFILE_EXPORT const std::string QLNotifyWarningBufferOverflow;
extern QLPROFILE_EXPORT const std::string QLNotifyWarningBufferCorrupt;
extern QLPROFILE_EXPORT const std::string QLProfileDriverErrorUnknown;
extern QLPROFILE_EXPORT const std::string QLProfileDriverErrorNoDriver;
extern QLPROFILE_EXPORT const std::string QLProfileDriverErrorDriverConflict;
extern QLPROFILE_EXPORT const std::string QLProfileDriverErrorIncompatibleConfig;
extern QLPROFILE_EXPORT const std::string QLProfileDriverErrorTriggerNotAvailable;
extern QLPROFILE_EXPORT const std::string QLProfileDriverWarningUnknown;
extern QLPROFILE_EXPORT const std::string QLProfileDriverWarningLowCPUFrequency;
extern QLPROFILE_EXPORT const std::string QLProfileDriverWarningLowMemory;
extern QLPROFILE_EXPORT const std::string QLProfileDriverWarningNoEventList;
extern QLPROFILE_EXPORT const std::string QLProfileDriverWarningNoFramePointer;
extern QLPROFILE_EXPORT const std::string QLProfileDriverWarningVirtualMachine;
extern QLPROFILE_EXPORT const std::string QLProfileDriverWarningUnableToDisablePowerManagement;
extern QLPROFILE_EXPORT const std::string QLSamplerErrorInsufficientSamples;
extern QLPROFILE_EXPORT const std::string QLSamplerWarningBufferOverflow;
extern QLPROFILE_EXPORT const std::string QLSamplerWarningBufferCorrupt;
extern QLPROFILE_EXPORT const std::string QLSamplerWarningSampleLimitReached;
extern QLPROFILE_EXPORT const std::string QLSamplerWarningSamplingIntervalChanged;
extern QLPROFILE_EXPORT const std::string QLSamplerProcessErrorUnableToSampleTargetProcess;
extern QLPROFILE_EXPORT const std::string QLSamplerProcessWarningTargetProcessExited;
extern QLPROFILE_EXPORT const std::string QLSamplerProcessWarningIntervalNotAchieved;

// Linux.
extern QLPROFILE_EXPORT const std::string QLNotifyLinuxErrorFailedToStop;
extern QLPROFILE_EXPORT const std::string QLPerfTraceRecorderLinuxErrorPerfExitedUnexpectedly;
// perf did not begin recording within the recorder's start limit.
extern QLPROFILE_EXPORT const std::string QLPerfTraceRecorderLinuxErrorPerfNotRecording;
extern QLPROFILE_EXPORT const std::string QLProfileDriverLinuxErrorOprofileStuckInEventMode;
extern QLPROFILE_EXPORT const std::string QLProfileDriverLinuxErrorOprofileStuckInTimerMode;
extern QLPROFILE_EXPORT const std::string QLProfileDriverLinuxErrorTriggerIntervalTooLarge;
extern QLPROFILE_EXPORT const std::string QLProfileDriverLinuxWarningTriggerIntervalTooSmall;
extern QLPROFILE_EXPORT const std::string QLSamplerLinuxErrorFailedToStop;

// FreeBSD.
extern QLPROFILE_EXPORT const std::string QLSamplerFreeBSDWarningBufferOverflow;

}  // namespace Quellora

#endif
