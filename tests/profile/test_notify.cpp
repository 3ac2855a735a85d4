// The task-exit notifier base, the notify driver base with its texts and
// archived form, and the Linux notify driver's buffer configuration over a
// stand-in control directory.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "ArchiveDocuments.h"
#include "QLCore/QLInstallLayout.h"
#include "QLProfile/QLNotify.h"
#include "QLProfile/QLProfileErrorIds.h"
#include "QLTestSupport.h"
#include "StandInDriver.h"

using namespace Quellora;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The pure life cycle calls are stubbed to false so that the base can be instantiated. The using
// declarations make its session calls public here, letting a test set state without a real
// notifier running.
class TestNotify : public QLNotify {
public:
    bool start() override { return false; }
    bool stop() override { return false; }
    bool abort() override { return false; }
    using QLNotify::clearSessionErrors;
    using QLNotify::setActive;
    using QLNotify::setSessionErrorId;
    using QLNotify::setSessionWarningId;
};

// The text and the answer travel separately: the provider writes into a local stream, and its bool
// goes to `known` only when the caller passes a pointer. An id the provider does not know shows up
// as an empty string with `known` false.
std::string warningText(const QLErrorMessageProvider& provider, const std::string& id, bool* known = nullptr) {
    std::ostringstream out;
    const bool ok = provider.getWarningMessage(out, id);
    if (known) *known = ok;
    return out.str();
}

std::string errorText(const QLErrorMessageProvider& provider, const std::string& id, bool* known = nullptr) {
    std::ostringstream out;
    const bool ok = provider.getErrorMessage(out, id);
    if (known) *known = ok;
    return out.str();
}

// MemTotal of /proc/meminfo in bytes, read here without the library.
uint64_t memoryOfThisMachine() {
    // Read independently so that the expected default buffer size does not come from the code
    // under test. A file that cannot be opened ends the loop at once and yields 0, which the
    // caller rejects with an assertion.
    std::ifstream in("/proc/meminfo");
    std::string key, unit;
    uint64_t value = 0;
    // Takes three fields at a time: key, number, unit. The MemTotal line comes first and counts in
    // kB, hence the factor 1024; 2048 kB would become 2097152 bytes.
    while (in >> key >> value >> unit)
        if (key == "MemTotal:") return value * 1024;
    return 0;
}

}  // namespace

TEST(Notify, FreshNotifierAndSessionErrors) {
    TestNotify notify;
    EXPECT_FALSE(notify.isActive());
    QLErrorManager errors;
    // A foreign error is planted first so that the flag's effect shows: with true the collector
    // keeps what it held, with false it is emptied before the notifier adds its own ids.
    errors.setErrorId("QLOtherErrorX");
    notify.getSessionErrors(errors, true);
    EXPECT_EQ(errors.errorCount(), 1u);
    EXPECT_EQ(errors.warningCount(), 0u);
    notify.getSessionErrors(errors, false);
    EXPECT_EQ(errors.errorCount() + errors.warningCount(), 0u);

    notify.setActive(true);
    EXPECT_TRUE(notify.isActive());
    notify.setSessionWarningId(QLNotifyWarningBufferOverflow);
    notify.setSessionErrorId(QLNotifyLinuxErrorFailedToStop);
    // Together with the notifier's own warning this makes two after the appending call. The
    // replacing call below drops this one, leaving a warning count of 1.
    errors.setWarningId("QLOtherWarningX");
    notify.getSessionErrors(errors, true);
    EXPECT_TRUE(errors.testWarningId(QLNotifyWarningBufferOverflow));
    EXPECT_TRUE(errors.testWarningId("QLOtherWarningX"));
    EXPECT_TRUE(errors.testErrorId(QLNotifyLinuxErrorFailedToStop));
    notify.getSessionErrors(errors, false);
    EXPECT_FALSE(errors.testWarningId("QLOtherWarningX"));
    EXPECT_EQ(errors.warningCount(), 1u);
    notify.clearSessionErrors();
    notify.getSessionErrors(errors, false);
    EXPECT_EQ(errors.errorCount() + errors.warningCount(), 0u);
}

TEST(Notify, WarningTexts) {
    TestNotify notify;
    bool known = false;
    EXPECT_EQ(warningText(notify, QLNotifyWarningBufferOverflow, &known),
              "Process exit notification driver buffer overflow detected - symbol \n"
              "information may be incomplete. Please try sampling again or increase \n"
              "the size of the notify driver task exit buffer.");
    EXPECT_TRUE(known);
    const std::string corrupt = warningText(notify, QLNotifyWarningBufferCorrupt, &known);
    EXPECT_TRUE(known);
    EXPECT_EQ(corrupt,
              "Process exit notification driver buffer corruption detected - symbol \n"
              "information may be incomplete. Please submit a bug report or email \n"
              "support@quellora.org.");
    // Two line breaks for three lines of text: the message ends without a newline, so whoever
    // prints it must add one.
    EXPECT_EQ(qltest::countOccurrences(corrupt, "\n"), 2u);
}

// Ids of the wrong kind are reported with the call stack; unknown ids of the
// right kind are not; nothing is written and the answer is false.
TEST(Notify, UnknownAndInvalidIds) {
    TestNotify notify;
    QLNotifyDriver placeholder(QLNotifyDriver::QL_NOTIFY_DRIVER_ID_UNKNOWN);
    // Both bases go through the same table, since neither knows these ids. The expected report
    // depends on the kind of id asked for, not on which provider is asked.
    const QLErrorMessageProvider* providers[] = {&notify, &placeholder};
    for (const QLErrorMessageProvider* provider : providers) {
        struct Case {
            bool warning;
            std::string id;
            std::string report;  // "" when nothing is logged
        };
        const Case cases[] = {
            {true, "QLNotifyWarningOther", ""},
            {true, QLNotifyDriverErrorUnknown, "invalid warning id: QLNotifyDriverErrorUnknown"},
            {false, "QLNotifyLinuxErrorFailedToStop", ""},
            {false, QLNotifyWarningBufferOverflow, "invalid error id: QLNotifyWarningBufferOverflow"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.id);
            bool known = true;
            std::string text;
            // The lookup has to run inside the capture for its log output to be collected. Text
            // and answer are taken by reference and checked once the capture has ended.
            const std::string log = qltest::LogCapture::during(
                [&] { text = c.warning ? warningText(*provider, c.id, &known) : errorText(*provider, c.id, &known); });
            EXPECT_FALSE(known);
            EXPECT_EQ(text, "");
            if (c.report.empty()) {
                EXPECT_EQ(log, "");
            } else {
                EXPECT_TRUE(contains(log, "ERROR: " + c.report + "  [")) << log;
                EXPECT_EQ(qltest::countOccurrences(log, "ERROR:"), 1u) << log;
                // More than one line with only a single "ERROR:" among them means that the stack
                // lines do not carry the prefix themselves.
                EXPECT_GT(qltest::lines(log).size(), 1u) << "the call stack follows: " << log;
            }
        }
    }
    // The notifier knows no error at all, not even the driver's.
    bool known = true;
    EXPECT_EQ(errorText(notify, QLNotifyDriverErrorNoDriver, &known), "");
    EXPECT_FALSE(known);
}

TEST(NotifyDriver, NamesDescriptionAndBaseLifeCycle) {
    // The short name comes from an exact match on the identifier. One trailing blank is enough to
    // give "unknown", while identifier() still returns the text as it was passed in.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"notify.driver.linux.qlnotify", "qlnotify"},
        {"notify.driver.unknown", "unknown"},
        {"notify.driver.linux.qlnotify ", "unknown"},
        {"", "unknown"},
    };
    for (const auto& n : names) {
        QLNotifyDriver driver(n.first);
        EXPECT_EQ(driver.identifier(), n.first);
        EXPECT_EQ(driver.name(), n.second) << n.first;
    }
    QLNotifyDriver driver(QLNotifyDriver::QL_NOTIFY_DRIVER_ID_UNKNOWN);
    std::ostringstream description;
    description << driver;
    // The printed form starts with "qlnotify" even though this driver's name is "unknown", so the
    // label cannot be used to tell drivers apart.
    EXPECT_EQ(description.str(), "qlnotify -  bufferSize:0 bufferWatershed:0");
    driver.setBufferConfig(131072, 32768);
    unsigned long size = 0, watershed = 0;
    driver.getBufferConfig(size, watershed);
    EXPECT_EQ(size, 131072u);
    EXPECT_EQ(watershed, 32768u);
    std::ostringstream shared;
    // An empty pointer prints nothing at all, which is why the expected text begins with the
    // separator.
    shared << boost::shared_ptr<QLNotifyDriver>() << "|"
           << boost::shared_ptr<QLNotifyDriver>(new QLNotifyDriver("notify.driver.linux.qlnotify"));
    EXPECT_EQ(shared.str(), "|qlnotify -  bufferSize:0 bufferWatershed:0");
    // Both variables still hold 131072 and 32768 from the earlier call, so a sum of 0 proves that
    // the base overwrites them with zeros and does not leave them alone.
    driver.getDefaultBufferConfig(size, watershed);
    EXPECT_EQ(size + watershed, 0u);
    // The base refuses each of these steps. A concrete driver has to override them, as the Linux
    // driver's init, setup and shutdown do in the tests below.
    EXPECT_FALSE(driver.load({"a"}));
    EXPECT_FALSE(driver.init());
    EXPECT_FALSE(driver.setup());
    EXPECT_FALSE(driver.shutdown());
    EXPECT_FALSE(driver.unload());
    EXPECT_FALSE(driver.isLoaded());
    QLErrorManager errors;
    errors.setErrorId("QLOtherErrorX");
    driver.getEnvironmentErrors(errors, true);
    EXPECT_EQ(errors.errorCount(), 1u);
    driver.getEnvironmentErrors(errors, false);
    EXPECT_EQ(errors.errorCount(), 0u);
}

TEST(NotifyDriver, ErrorTexts) {
    QLNotifyDriver driver(QLNotifyDriver::QL_NOTIFY_DRIVER_ID_UNKNOWN);
    bool known = false;
    EXPECT_EQ(errorText(driver, QLNotifyDriverErrorNoDriver, &known),
              "The process exit notification kernel driver is not installed.\n"
              "       To install the required kernel drivers, open a terminal and type:\n"
              "       > su root\n"
              "       > " +
                  GetInstallDirectory() + "setup/install_driver.sh");
    EXPECT_TRUE(known);
    EXPECT_EQ(errorText(driver, QLNotifyDriverErrorUnknown, &known), "Unknown notify driver error.");
    EXPECT_TRUE(known);
    // Session warnings belong to the notifier base. The driver base answers only for driver
    // errors, so a caller holding a warning id must ask the notifier.
    EXPECT_EQ(warningText(driver, QLNotifyWarningBufferOverflow, &known), "");
    EXPECT_FALSE(known);
}

TEST(NotifyDriver, ArchivedForm) {
    QLNotifyDriver driver(QLNotifyDriver::QL_NOTIFY_DRIVER_ID_QLNOTIFY);
    driver.setBufferConfig(131072, 32768);
    const std::string document =
        qltest::WriteDocument([&](QLArchiver& a) { a.encodeObjectForKey(&driver, "NotifyDriver"); });
    // The XPath checks run only when the tool is available. The plain text comparisons after this
    // block need no tool and run in either case.
    if (qltest::missingXmllint().empty()) {
        EXPECT_TRUE(qltest::WellFormed(document));
        // Sizes are archived in hex with a prefix: 131072 is 0x20000 and 32768 is 0x8000. The
        // prefix matters on the way back, because the reader picks the base from it.
        EXPECT_EQ(qltest::XPathString(document, "string(/Root/NotifyDriver/BufferSize)"), "0x20000");
        EXPECT_EQ(qltest::XPathString(document, "string(/Root/NotifyDriver/BufferWatershed)"), "0x8000");
        EXPECT_EQ(qltest::XPathString(document, "string(/Root/NotifyDriver/Name)"), "qlnotify");
    }
    const std::string order = "<Identifier>notify.driver.linux.qlnotify</Identifier>";
    EXPECT_LT(document.find(order), document.find("<Name>qlnotify</Name>")) << document;
    EXPECT_LT(document.find("<BufferSize>0x20000</BufferSize>"), document.find("<BufferWatershed>0x8000<")) << document;

    // Starts with the other identifier and no sizes, so everything checked below must have come
    // out of the document.
    QLNotifyDriver back(QLNotifyDriver::QL_NOTIFY_DRIVER_ID_UNKNOWN);
    qltest::ReadDocument(document, [&](QLUnarchiver& u) { u.decodeObjectForKey("NotifyDriver", &back); });
    EXPECT_EQ(back.identifier(), QLNotifyDriver::QL_NOTIFY_DRIVER_ID_QLNOTIFY);
    EXPECT_EQ(back.name(), "qlnotify");
    unsigned long size = 0, watershed = 0;
    back.getBufferConfig(size, watershed);
    EXPECT_EQ(size, 131072u);
    EXPECT_EQ(watershed, 32768u);
}

TEST(NotifyDriver, SizeTextsTakeTheBaseOfTheirPrefix) {
    // A 0x or 0X prefix means hex and a leading 0 means octal, so "010" is 8. Leading blanks are
    // skipped, reading stops at the first character that is no digit ("12ab" gives 12), and an
    // empty text gives 0.
    const std::vector<std::pair<std::string, unsigned long>> cases = {
        {"0x20000", 131072}, {"010", 8}, {"12ab", 12}, {"", 0}, {"  42", 42}, {"0X8000", 32768},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const std::string document =
            "<Root><D><Identifier>notify.driver.unknown</Identifier><Name>unknown</Name>"
            "<BufferSize>" +
            c.first + "</BufferSize><BufferWatershed>" + c.first + "</BufferWatershed></D></Root>";
        QLNotifyDriver driver(QLNotifyDriver::QL_NOTIFY_DRIVER_ID_QLNOTIFY);
        qltest::ReadDocument(document, [&](QLUnarchiver& u) { u.decodeObjectForKey("D", &driver); });
        // Starting at 1 makes the 0 expected for the empty text a value that was really delivered.
        unsigned long size = 1, watershed = 1;
        driver.getBufferConfig(size, watershed);
        EXPECT_EQ(size, c.second);
        EXPECT_EQ(watershed, c.second);
        EXPECT_EQ(driver.name(), "unknown");
    }
}

// The name picks the module, the script and the control directory: one the
// identifier does not give is refused, and nothing changes.
TEST(NotifyDriver, ForeignNamesAreRefused) {
    // A path, a known name under the wrong identifier, "unknown" under a known identifier, and an
    // empty name. The name has to equal the one derived from the identifier; being a valid name
    // elsewhere is not enough.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"notify.driver.linux.qlnotify", "../../tmp/x"},
        {"notify.driver.unknown", "qlnotify"},
        {"notify.driver.linux.qlnotify", "unknown"},
        {"notify.driver.linux.qlnotify", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        const std::string document = "<Root><D><Identifier>" + c.first + "</Identifier><Name>" + c.second +
                                     "</Name><BufferSize>0x10</BufferSize><BufferWatershed>0x4</BufferWatershed>"
                                     "</D></Root>";
        QLNotifyDriver driver(QLNotifyDriver::QL_NOTIFY_DRIVER_ID_UNKNOWN);
        // 7 and 3 differ from the document's 16 and 4, so a decode that stored the sizes before
        // refusing the name would be noticed.
        driver.setBufferConfig(7, 3);
        const std::string message = qltest::ThrownMessage(
            [&] { qltest::ReadDocument(document, [&](QLUnarchiver& u) { u.decodeObjectForKey("D", &driver); }); });
        EXPECT_EQ(message, "invalid notify driver name: " + c.second);
        EXPECT_EQ(driver.identifier(), QLNotifyDriver::QL_NOTIFY_DRIVER_ID_UNKNOWN);
        EXPECT_EQ(driver.name(), "unknown");
        unsigned long size = 0, watershed = 0;
        driver.getBufferConfig(size, watershed);
        EXPECT_EQ(size, 7u);
        EXPECT_EQ(watershed, 3u);
    }
}

class NotifyDriverLinuxTest : public ::testing::Test {
protected:
    // Runs after the members are built, so the driver is constructed on a path whose control files
    // do not exist yet. A failed assertion here keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(standin::makeNotifyControlDirectory(root_)); }

    // Returns the raw content, newline included. That tells an untouched "0\n" from a value the
    // driver wrote, which has no newline.
    std::string file(const std::string& name) const { return qltest::readFile(root_ + "/" + name); }

    // The declaration order matters: root_ is made from dir_ and driver_ from root_. Destruction
    // runs in reverse, so the directory outlives the driver.
    qltest::TempDir dir_;
    std::string root_ = dir_.file("qlnotify");
    standin::NotifyDriver driver_{root_};
};

TEST_F(NotifyDriverLinuxTest, InitWritesTheDefaultBufferOfThisMachine) {
    const uint64_t memory = memoryOfThisMachine();
    ASSERT_GT(memory, 0u);
    // From 1 GiB of memory the default is 131072 words, below that 16384. With 8-byte words this
    // is 1 MiB or 128 KiB.
    const unsigned long words = memory >= 0x40000000 ? 131072 : 16384;
    EXPECT_TRUE(driver_.isLoaded());
    EXPECT_FALSE(driver_.isInitialised());
    ASSERT_TRUE(driver_.init());
    EXPECT_EQ(driver_.pointerSize(), 8u);
    EXPECT_EQ(file("buffer_size"), std::to_string(words));
    // The watershed is a quarter of the size. The file counts words while getBufferConfig reports
    // bytes, so words / 4 in the file appears below as words * 2.
    EXPECT_EQ(file("buffer_watershed"), std::to_string(words / 4));
    unsigned long size = 0, watershed = 0;
    driver_.getBufferConfig(size, watershed);
    EXPECT_EQ(size, words * 8);
    EXPECT_EQ(watershed, words * 2);
    // The newline shows that init did not write here; a 0 written by the driver would be a bare
    // "0".
    EXPECT_EQ(file("enable"), "0\n");
    // Initialised: a second init touches nothing.
    ASSERT_TRUE(qltest::writeFile(root_ + "/buffer_size", "5\n"));
    EXPECT_TRUE(driver_.init());
    EXPECT_EQ(file("buffer_size"), "5\n");
}

TEST_F(NotifyDriverLinuxTest, DefaultSizeFollowsTheMemory) {
    struct Case {
        uint64_t memory;
        bool described;
        unsigned long size, watershed;
    };
    // The limit itself counts as large, and one byte less gives the small default. Without a
    // machine description the small default applies too. These are bytes: 0x100000 is 131072 words
    // of 8.
    const Case cases[] = {
        {0x40000000, true, 0x100000, 0x40000},
        {0x3fffffff, true, 0x20000, 0x8000},
        {0, false, 0x20000, 0x8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.memory);
        driver_.machine.reset(new standin::SizedMachineInfo(c.memory));
        driver_.noMachine = !c.described;
        unsigned long size = 0, watershed = 0;
        driver_.getDefaultBufferConfig(size, watershed);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(watershed, c.watershed);
    }
}

TEST_F(NotifyDriverLinuxTest, NotLoadedInitTouchesNothing) {
    // The presence of this file decides whether the driver counts as loaded. It is looked up when
    // asked, so removing it after construction is enough.
    ASSERT_EQ(::unlink((root_ + "/buffer").c_str()), 0);
    EXPECT_FALSE(driver_.isLoaded());
    EXPECT_FALSE(driver_.init());
    EXPECT_EQ(driver_.pointerSize(), 0u);
    EXPECT_EQ(file("buffer_size"), "0\n");
    EXPECT_EQ(file("buffer_watershed"), "0\n");
}

TEST_F(NotifyDriverLinuxTest, BufferConfigIsWhatTheDriverReadsBack) {
    // Needed first: init learns the pointer size, without which bytes cannot be converted to
    // words.
    ASSERT_TRUE(driver_.init());
    unsigned long size = 0, watershed = 0;
    driver_.getBufferConfig(size, watershed);
    // The stored values again: nothing is written.
    ASSERT_TRUE(qltest::writeFile(root_ + "/buffer_size", "7\n"));
    ASSERT_TRUE(qltest::writeFile(root_ + "/buffer_watershed", "3\n"));
    driver_.setBufferConfig(size, watershed);
    EXPECT_EQ(file("buffer_size"), "7\n");
    EXPECT_EQ(file("buffer_watershed"), "3\n");
    unsigned long after = 0, afterWatershed = 0;
    driver_.getBufferConfig(after, afterWatershed);
    // The planted 7 and 3 do not show up here: when the values are unchanged the call neither
    // writes the files nor reads them again.
    EXPECT_EQ(after, size);
    // New values: written as words (bytes / 8, rounded down), then read back.
    driver_.setBufferConfig(0x100007, 0x40000);
    EXPECT_EQ(file("buffer_size"), "131072");
    // With 1 GiB or more, 0x40000 is already the stored watershed, yet the planted 3 is replaced:
    // a change in one value writes both files.
    EXPECT_EQ(file("buffer_watershed"), "32768");
    driver_.getBufferConfig(after, afterWatershed);
    EXPECT_EQ(after, 0x100000u);
    EXPECT_EQ(afterWatershed, 0x40000u);
    // What the driver holds wins: a text with trailing words, one without
    // digits, a missing file.
    ASSERT_TRUE(qltest::writeFile(root_ + "/buffer_size", "4096 words\n"));
    ASSERT_TRUE(qltest::writeFile(root_ + "/buffer_watershed", "many\n"));
    // Only the leading number counts: 4096 words * 8 = 32768 bytes.
    EXPECT_EQ(driver_._readBufferSize(), 32768u);
    EXPECT_EQ(driver_._readBufferWatershed(), 0u);
    ASSERT_EQ(::unlink((root_ + "/buffer_watershed").c_str()), 0);
    EXPECT_EQ(driver_._readBufferWatershed(), 0u);
    // Would be written as 100 if the file were there.
    driver_._writeBufferWatershed(800);
    EXPECT_NE(::access((root_ + "/buffer_watershed").c_str(), F_OK), 0) << "a missing control file is never made";
    // Unlike in the base, both steps succeed here, even with the watershed file gone.
    EXPECT_TRUE(driver_.setup());
    EXPECT_TRUE(driver_.shutdown());
}

// Before the pointer size is known, bytes cannot become words.
TEST_F(NotifyDriverLinuxTest, UnknownPointerSizeWritesNothing) {
    std::string log = qltest::LogCapture::during([&] {
        // init has not run, so the pointer size is still 0. Each write is refused with its own log
        // line, which makes two in total.
        driver_._writeBufferSize(0x100000);
        driver_._writeBufferWatershed(0x40000);
    });
    EXPECT_EQ(qltest::countOccurrences(log, "ERROR: [qlnotify] invalid buffer word size"), 2u) << log;
    EXPECT_EQ(file("buffer_size"), "0\n");
    EXPECT_EQ(driver_._readBufferSize(), 0u);
    // A pointer size the driver cannot tell: init leaves the sizes alone.
    ASSERT_TRUE(qltest::writeFile(root_ + "/pointer_size", "none\n"));
    // init still reports success although no size could be written, so its result alone does not
    // tell whether the buffer was configured.
    log = qltest::LogCapture::during([&] { EXPECT_TRUE(driver_.init()); });
    EXPECT_TRUE(contains(log, "invalid buffer word size")) << log;
    EXPECT_EQ(file("buffer_size"), "0\n");
    EXPECT_EQ(file("buffer_watershed"), "0\n");
}

TEST_F(NotifyDriverLinuxTest, WriteIntWritesPlainDecimal) {
    QLDriverFilesystem& fs = *driver_.filesystem();
    // Each write replaces the whole content: the "0" that follows "-5" leaves nothing of the
    // longer text behind.
    EXPECT_TRUE(fs.writeInt<int>("enable", -5));
    EXPECT_EQ(file("enable"), "-5");
    EXPECT_TRUE(fs.writeInt<int>("enable", 0));
    EXPECT_EQ(file("enable"), "0");
    EXPECT_TRUE(fs.writeInt<unsigned long>("enable", 131072ul));
    EXPECT_EQ(file("enable"), "131072");
    // Writing to a file that does not exist fails and reports false, the same rule that keeps the
    // driver from creating control files.
    EXPECT_FALSE(fs.writeInt<int>("missing", 1));
}

TEST_F(NotifyDriverLinuxTest, EnvironmentErrorsAreTheBases) {
    QLErrorManager errors;
    errors.setWarningId("QLOtherWarningX");
    // The Linux driver adds no errors of its own: appending leaves the planted warning alone, and
    // replacing leaves the collector empty.
    driver_.getEnvironmentErrors(errors, true);
    EXPECT_EQ(errors.warningCount(), 1u);
    driver_.getEnvironmentErrors(errors, false);
    EXPECT_EQ(errors.warningCount(), 0u);
    EXPECT_EQ(driver_.name(), "qlnotify");
    // The script's file name is the driver's short name, one reason why a decoded name must match
    // its identifier.
    EXPECT_EQ(driver_.initScriptPath(), GetEtcDirectory() + "/init.d/qlnotify");
}
