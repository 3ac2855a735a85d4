// The session file: its header, its gzip stream and document as outside
// tools read them, replacement on a second write, and failures that leave
// neither the destination changed nor a temporary file behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "Capabilities.h"
#include "Commands.h"
#include "Files.h"
#include "LogCapture.h"
#include "TempDir.h"

#include "QLCore/QLSoftwareInfo.h"
#include "QLProfile/QLSessionConfig.h"
#include "QLProfile/QLSessionDataCallStackTenures.h"
#include "QLProfile/QLSessionProfile.h"
#include "QLProfile/QLTimeProfileConfig.h"
#include "QLVeskProcess/QLVeskProcessSessionRecorder.h"
#include "QLVeskProcess/QLVeskProcessUtility.h"

using namespace Quellora;

namespace {

// Records this process for a short while and returns the profile with the given notes, which let a
// test tell one written document from another. The result can be null when collecting failed.
boost::shared_ptr<QLSessionProfile> recordedProfile(const std::string& notes) {
    boost::shared_ptr<QLSessionConfig> config(new QLSessionConfig(QLSessionConfig::TRIGGER_TIMER_USER));
    config->timerConfig->interval = 0.005;
    QLVeskProcessSessionRecorder recorder(config);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one. The code therefore goes on after a failure, and the profile is
    // tested for null again before its notes are set.
    EXPECT_TRUE(recorder.start());
    // Long enough for samples even on a loaded machine: the document names
    // the writer in the machine record of the systems its samples refer to.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    recorder.stop();
    boost::shared_ptr<QLSessionProfile> profile = recorder.collect();
    EXPECT_TRUE(profile && profile->callStackData() && profile->callStackData()->samples().size() > 0);
    if (profile) profile->notes = notes;
    return profile;
}

// Lists hidden names too, so a temporary file that starts with a dot would show up. A directory
// that cannot be opened gives an empty list, the same as an empty one.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    // readdir gives names in no fixed order; sorting lets tests compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// The document of a session file, through gzip itself.
qltest::CommandResult unpack(const std::string& file, const std::string& document) {
    // "tail -c +9" starts at the ninth byte and so skips the 8-byte header in front of the gzip
    // stream. The paths stand in single quotes and must not contain one themselves.
    return qltest::runShellPipeline("tail -c +9 '" + file + "' | gzip -dc > '" + document + "'");
}

std::string xpath(const std::string& document, const std::string& expression) {
    // The exit status is not looked at: a failing xmllint shows as text that differs from the
    // expected value. The newline xmllint prints at the end is stripped below.
    std::string out = qltest::runCommand({"xmllint", "--xpath", expression, document}).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace

TEST(SessionFile, HeaderGzipStreamAndDocument) {
    for (const char* tool : {"gzip", "xmllint"}) {
        if (qltest::findOnPath(tool).empty()) GTEST_SKIP() << qltest::missingTool(tool, tool);
    }
    qltest::TempDir dir;
    const std::string path = dir.path() + "/vesk_process_1.vesk";
    ASSERT_TRUE(encodeSessionToFile(recordedProfile("first"), path));
    const std::string bytes = qltest::readFile(path);
    ASSERT_GT(bytes.size(), 8u);
    // The length is given because the last header byte is zero: without it the string would end
    // before that byte and have 7 bytes.
    EXPECT_EQ(bytes.substr(0, 8), std::string("VESK\x03\x03\x03\x00", 8));
    EXPECT_EQ(qltest::runShellPipeline("tail -c +9 '" + path + "' | gzip -t").status, 0);

    const std::string document = dir.path() + "/session.xml";
    ASSERT_EQ(unpack(path, document).status, 0);
    // With --noout, xmllint only parses the document, so status 0 means that it is well-formed.
    EXPECT_EQ(qltest::runCommand({"xmllint", "--noout", document}).status, 0);
    EXPECT_EQ(xpath(document, "name(/*)"), "Session");
    const std::string text = qltest::readFile(document);
    EXPECT_NE(text.find("first"), std::string::npos);
    // The writer's identity, stamped when the library loaded.
    const QLPropertyMap& properties = QLSoftwareInfo::currentSoftwareInfo()->applicationProperties();
    // The identity is checked twice: here in the running process, and further down in the
    // document, so a failure shows whether the value or its encoding is wrong.
    EXPECT_EQ(properties.stringForKey("Pid"), std::to_string(getpid()));
    char uid[32];
    std::snprintf(uid, sizeof(uid), "0x%llx", static_cast<unsigned long long>(getuid()));
    EXPECT_EQ(properties.stringForKey("RealUid"), uid);
    // local-name() matches elements by name without their namespace, so the expressions need no
    // prefix to be declared.
    const std::string application = "//*[local-name()='ApplicationInfo']";
    EXPECT_EQ(xpath(document, "string(" + application + "/*[local-name()='Name'])"), "Vesk");
    const std::string property = application + "//*[local-name()='Pair'][*[local-name()='Key']='";
    EXPECT_EQ(xpath(document, "string(" + property + "Pid']/*[local-name()='Val'])"), std::to_string(getpid()));
    EXPECT_EQ(xpath(document, "string(" + property + "RealUid']/*[local-name()='Val'])"), uid);
    // Exactly the two expected names: the write left no temporary file next to its destination.
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"session.xml", "vesk_process_1.vesk"}));

    // A second write replaces the whole file.
    ASSERT_TRUE(encodeSessionToFile(recordedProfile("second"), path));
    // The shell's ">" empties the document before gzip writes to it, so no text of the first one
    // can remain from unpacking.
    ASSERT_EQ(unpack(path, document).status, 0);
    const std::string second = qltest::readFile(document);
    EXPECT_NE(second.find("second"), std::string::npos);
    // The notes of the first session must be gone, which would fail if the second write added to
    // the file instead of replacing it.
    EXPECT_EQ(second.find("first"), std::string::npos);
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"session.xml", "vesk_process_1.vesk"}));
}

TEST(SessionFile, MissingDirectoryIsReportedOnStandardOutput) {
    qltest::TempDir dir;
    const std::string path = dir.path() + "/missing/s.vesk";
    // Recorded before the capture starts, so that output from recording does not mix with what the
    // write prints.
    const boost::shared_ptr<QLSessionProfile> profile = recordedProfile("x");
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const bool written = encodeSessionToFile(profile, path);
    // Both captures end before the checks, so that failure messages reach the real output.
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(written);
    EXPECT_NE(out.find("ERROR: Failed to create session file \"" + path +
                       "\". Please verify that you have permission to write to the output directory."),
              std::string::npos)
        << out;
    // A line for the user, no log entry.
    EXPECT_EQ(err.find("session file"), std::string::npos) << err;
    // The missing directory is not created on the way, and nothing is left in its parent.
    EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(SessionFile, FailedDocumentLeavesTheOldFileAndNoTemporaryFile) {
    qltest::TempDir dir;
    const std::string path = dir.path() + "/s.vesk";
    ASSERT_TRUE(encodeSessionToFile(recordedProfile("kept"), path));
    const std::string before = qltest::readFile(path);
    // Starts as true, so that the false checked below can only come from the call.
    bool written = true;
    const std::string log =
        qltest::LogCapture::during([&] { written = encodeSessionToFile(boost::shared_ptr<QLSessionProfile>(), path); });
    EXPECT_FALSE(written);
    EXPECT_NE(log.find("failed to write session file data to \"" + path + "\" - invalid_argument: null object pointer"),
              std::string::npos)
        << log;
    // The old file must keep every byte, its header included, so a failed write may not touch the
    // destination before the document is complete.
    EXPECT_EQ(qltest::readFile(path), before);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"s.vesk"});
}

TEST(SessionFile, ReadOnlyAndFullFileSystemsGiveFalse) {
    const std::string why = qltest::missingMountNamespaces();
    if (!why.empty()) GTEST_SKIP() << why;
    qltest::TempDir dir;
    const std::string ro = dir.path() + "/ro";
    const std::string full = dir.path() + "/full";
    // Room for the header but not the document.
    const std::string nearly = dir.path() + "/nearly";
    const std::string run = "'" + std::string(QL_VESK_SAMPLED_PATH) + "' session ";
    // Statuses 90 to 93 tell which step of the setup failed. The first dd asks for 64 * 4k = 256k
    // on a file system of 64k and stops when it is full, so its error is dropped. The second
    // writes 15 * 4k = 60k and leaves 4k. Each run is followed by "; echo", which prints its
    // status and lets the script go on. The error text of the last run goes to the outer
    // directory, which has room for it and can still be read after the script ends.
    const std::vector<std::string> lines = {
        "mkdir -p '" + ro + "' '" + full + "' '" + nearly + "' || exit 90",
        "mount -t tmpfs -o ro,size=64k tmpfs '" + ro + "' || exit 91",
        "mount -t tmpfs -o size=64k tmpfs '" + full + "' || exit 92",
        "mount -t tmpfs -o size=64k tmpfs '" + nearly + "' || exit 93",
        "dd if=/dev/zero of='" + full + "/fill' bs=4k count=64 2>/dev/null",
        "dd if=/dev/zero of='" + nearly + "/fill' bs=4k count=15 2>/dev/null",
        run + "'" + ro + "/s.vesk' >/dev/null; echo ro=$?",
        run + "'" + full + "/s.vesk' >/dev/null; echo full=$?",
        run + "'" + nearly + "/s.vesk' >/dev/null 2>'" + dir.path() + "/nearly.err'; echo nearly=$?",
        "echo ro-entries: $(ls -A '" + ro + "')",
        "echo full-entries: $(ls -A '" + full + "')",
        "echo nearly-entries: $(ls -A '" + nearly + "')",
    };
    std::string script;
    for (const std::string& line : lines) script += line + "\n";
    const qltest::CommandResult r = qltest::runInMountNamespace(script);
    // The script ends with an echo, so a failed write does not show here but in the printed lines;
    // a status from 90 to 93 means that the setup failed.
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("ro=1\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("full=1\n"), std::string::npos) << r.out << r.err;
    // With nothing to list, echo prints no blank after the colon, so the newline follows directly.
    // The listings are made inside the script because the mounts are gone once its namespace ends.
    EXPECT_NE(r.out.find("ro-entries:\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("full-entries: fill\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("nearly=1\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("nearly-entries: fill\n"), std::string::npos) << r.out;
    // The header fitted: the document is what failed.
    const std::string err = qltest::readFile(dir.path() + "/nearly.err");
    // This text belongs to a failure while writing data, unlike the "Failed to create session
    // file" line. The reason after the dash is left open.
    EXPECT_NE(err.find("failed to write session file data to \"" + nearly + "/s.vesk\" - "), std::string::npos) << err;
}
