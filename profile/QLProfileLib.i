// Java wrappers of the profiling library's error and warning ids: one
// read-only getter per id, so that the front end compares the ids a recorder
// or driver reports with the same values the library sets. The generated
// native methods live in QLProfileLibJNI. The FreeBSD id has no getter.
%module QLProfileLib

%include "QLJavaWrapper.i"

%{
#include "QLProfile/QLProfileErrorIds.h"

#include <new>
#include <stdexcept>
%}

%include "std_string.i"

// Copying an id into a Java string may fail only for lack of memory.
%exception {
    try {
        $action
    } catch (const std::bad_alloc& e) {
        SWIG_JavaThrowException(jenv, SWIG_JavaOutOfMemoryError, e.what());
        return $null;
    }
}

%immutable;

namespace Quellora {

extern const std::string QLNotifyDriverErrorNoDriver;
extern const std::string QLNotifyDriverErrorUnknown;
extern const std::string QLNotifyWarningBufferOverflow;
extern const std::string QLNotifyWarningBufferCorrupt;
extern const std::string QLProfileDriverErrorUnknown;
extern const std::string QLProfileDriverErrorNoDriver;
extern const std::string QLProfileDriverErrorDriverConflict;
extern const std::string QLProfileDriverErrorIncompatibleConfig;
extern const std::string QLProfileDriverErrorTriggerNotAvailable;
extern const std::string QLProfileDriverWarningUnknown;
extern const std::string QLProfileDriverWarningLowCPUFrequency;
extern const std::string QLProfileDriverWarningLowMemory;
extern const std::string QLProfileDriverWarningNoEventList;
extern const std::string QLProfileDriverWarningNoFramePointer;
extern const std::string QLProfileDriverWarningVirtualMachine;
extern const std::string QLProfileDriverWarningUnableToDisablePowerManagement;
extern const std::string QLSamplerErrorInsufficientSamples;
extern const std::string QLSamplerWarningBufferOverflow;
extern const std::string QLSamplerWarningBufferCorrupt;
extern const std::string QLSamplerWarningSampleLimitReached;
extern const std::string QLSamplerWarningSamplingIntervalChanged;
extern const std::string QLSamplerProcessErrorUnableToSampleTargetProcess;
extern const std::string QLSamplerProcessWarningTargetProcessExited;
extern const std::string QLSamplerProcessWarningIntervalNotAchieved;
extern const std::string QLNotifyLinuxErrorFailedToStop;
extern const std::string QLPerfTraceRecorderLinuxErrorPerfExitedUnexpectedly;
extern const std::string QLPerfTraceRecorderLinuxErrorPerfNotRecording;
extern const std::string QLProfileDriverLinuxErrorOprofileStuckInEventMode;
extern const std::string QLProfileDriverLinuxErrorOprofileStuckInTimerMode;
extern const std::string QLProfileDriverLinuxErrorTriggerIntervalTooLarge;
extern const std::string QLProfileDriverLinuxWarningTriggerIntervalTooSmall;
extern const std::string QLSamplerLinuxErrorFailedToStop;

}  // namespace Quellora
