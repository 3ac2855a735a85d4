// The error and warning ids from Java: the generated getters of
// QLProfileLibJNI answer the library's own constants, one getter per id the
// front end reads, and nothing else is generated.
#include "JavaProgramTest.h"
#include "QLProfile/QLProfileErrorIds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

// One table of ids drives both tests. The first runs a Java program and compares the lines it
// prints with the names and values taken from the C++ constants; the second compares the generated
// wrapper's classes and native methods with names built from the same table. Both compare whole
// sorted lists, so an id missing on either side fails, and so does an extra one. An id added to
// the library and the wrapper therefore needs a row here, and the count of 32 in the first test
// has to follow.
struct Id {
    const char* name;
    // Bound to the library's own constant, so the expected text follows the library and no literal
    // is repeated here. A reference member also makes rows unassignable, so the table can't be
    // sorted in place; the tests sort the strings they build from it.
    const std::string& value;
    // Picks the word the value must contain: "Error" when true, "Warning" when false.
    bool error;
};

// Every id the front end reads: the portable and the Linux ids.
const std::vector<Id>& FrontEndIds() {
    using namespace Quellora;
    // Built once, on the first call, and shared by both tests. Row order is free, since each test
    // sorts what it derives.
    static const std::vector<Id> ids = {
        {"QLNotifyDriverErrorNoDriver", QLNotifyDriverErrorNoDriver, true},
        {"QLNotifyDriverErrorUnknown", QLNotifyDriverErrorUnknown, true},
        {"QLNotifyWarningBufferOverflow", QLNotifyWarningBufferOverflow, false},
        {"QLNotifyWarningBufferCorrupt", QLNotifyWarningBufferCorrupt, false},
        {"QLProfileDriverErrorUnknown", QLProfileDriverErrorUnknown, true},
        {"QLProfileDriverErrorNoDriver", QLProfileDriverErrorNoDriver, true},
        {"QLProfileDriverErrorDriverConflict", QLProfileDriverErrorDriverConflict, true},
        {"QLProfileDriverErrorIncompatibleConfig", QLProfileDriverErrorIncompatibleConfig, true},
        {"QLProfileDriverErrorTriggerNotAvailable", QLProfileDriverErrorTriggerNotAvailable, true},
        {"QLProfileDriverWarningUnknown", QLProfileDriverWarningUnknown, false},
        {"QLProfileDriverWarningLowCPUFrequency", QLProfileDriverWarningLowCPUFrequency, false},
        {"QLProfileDriverWarningLowMemory", QLProfileDriverWarningLowMemory, false},
        {"QLProfileDriverWarningNoEventList", QLProfileDriverWarningNoEventList, false},
        {"QLProfileDriverWarningNoFramePointer", QLProfileDriverWarningNoFramePointer, false},
        {"QLProfileDriverWarningVirtualMachine", QLProfileDriverWarningVirtualMachine, false},
        {"QLProfileDriverWarningUnableToDisablePowerManagement", QLProfileDriverWarningUnableToDisablePowerManagement,
         false},
        {"QLSamplerErrorInsufficientSamples", QLSamplerErrorInsufficientSamples, true},
        {"QLSamplerWarningBufferOverflow", QLSamplerWarningBufferOverflow, false},
        {"QLSamplerWarningBufferCorrupt", QLSamplerWarningBufferCorrupt, false},
        {"QLSamplerWarningSampleLimitReached", QLSamplerWarningSampleLimitReached, false},
        {"QLSamplerWarningSamplingIntervalChanged", QLSamplerWarningSamplingIntervalChanged, false},
        {"QLSamplerProcessErrorUnableToSampleTargetProcess", QLSamplerProcessErrorUnableToSampleTargetProcess, true},
        {"QLSamplerProcessWarningTargetProcessExited", QLSamplerProcessWarningTargetProcessExited, false},
        {"QLSamplerProcessWarningIntervalNotAchieved", QLSamplerProcessWarningIntervalNotAchieved, false},
        {"QLNotifyLinuxErrorFailedToStop", QLNotifyLinuxErrorFailedToStop, true},
        {"QLPerfTraceRecorderLinuxErrorPerfExitedUnexpectedly", QLPerfTraceRecorderLinuxErrorPerfExitedUnexpectedly,
         true},
        {"QLPerfTraceRecorderLinuxErrorPerfNotRecording", QLPerfTraceRecorderLinuxErrorPerfNotRecording, true},
        {"QLProfileDriverLinuxErrorOprofileStuckInEventMode", QLProfileDriverLinuxErrorOprofileStuckInEventMode, true},
        {"QLProfileDriverLinuxErrorOprofileStuckInTimerMode", QLProfileDriverLinuxErrorOprofileStuckInTimerMode, true},
        {"QLProfileDriverLinuxErrorTriggerIntervalTooLarge", QLProfileDriverLinuxErrorTriggerIntervalTooLarge, true},
        {"QLProfileDriverLinuxWarningTriggerIntervalTooSmall", QLProfileDriverLinuxWarningTriggerIntervalTooSmall,
         false},
        {"QLSamplerLinuxErrorFailedToStop", QLSamplerLinuxErrorFailedToStop, true},
    };
    return ids;
}

// The class passes itself to its base as the template argument, which lets the base reach the
// static programSource() without a virtual call.
class ProfileJavaWrapper : public qltest::JavaProgramTest<ProfileJavaWrapper> {
public:
    static std::string programSource() { return "ProfileWrapperCheck.java"; }
};

TEST_F(ProfileJavaWrapper, GettersAnswerTheLibrarysConstants) {
    const qltest::JavaRun run = program_->run({"ids"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The streamed front() is evaluated only when the check fails, so it is not called on an empty
    // list.
    EXPECT_TRUE(run.jniWarnings.empty()) << run.jniWarnings.front();
    std::vector<std::string> expected;
    for (const Id& id : FrontEndIds()) expected.push_back(std::string(id.name) + " " + id.value);
    std::sort(expected.begin(), expected.end());
    // Only the expected side is sorted, so the program has to print its "name value" lines already
    // in byte order.
    EXPECT_EQ(run.lines, expected);

    // Thirty-two distinct values, each holding its kind.
    std::set<std::string> values;
    // Cuts at the first space, which ends the name, so a value with spaces of its own stays whole.
    for (const std::string& line : run.lines) values.insert(line.substr(line.find(' ') + 1));
    // The list comparison would still pass if two constants held the same text; the set would then
    // shrink below 32.
    EXPECT_EQ(values.size(), 32u);
    for (const Id& id : FrontEndIds())
        EXPECT_NE(id.value.find(id.error ? "Error" : "Warning"), std::string::npos) << id.name;
}

TEST_F(ProfileJavaWrapper, GeneratesOneGetterPerIdAndNothingElse) {
    const qltest::JavaSettings settings = qltest::javaSettingsOfThisTarget();
    std::vector<std::string> expected = {"class QLProfileLib", "class QLProfileLibJNI"};
    // QLNotifyDriverErrorNoDriver, for example, becomes "native
    // QLProfileLibJNI.QLNotifyDriverErrorNoDriver_get". With the two classes that makes 34
    // entries.
    for (const Id& id : FrontEndIds()) expected.push_back(std::string("native QLProfileLibJNI.") + id.name + "_get");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(qltest::wrapperSurface(settings, settings.classPath, "org.quellora.profile"), expected);
}

}  // namespace
