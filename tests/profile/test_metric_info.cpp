// Metric descriptors: the name conversions of the four enumerations (also
// under a Turkish global locale), the archived form and the text form.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <locale>
#include <sstream>
#include <string>
#include <utility>

#include <boost/algorithm/string/case_conv.hpp>
#include <gtest/gtest.h>

#include "ArchiveDocuments.h"
#include "Capabilities.h"
#include "Commands.h"
#include "QLProfile/QLMetricInfo.h"
#include "TempDir.h"

using namespace Quellora;
using namespace qltest;

namespace {

typedef QLMetricInfo M;

// A text that names no value is expected as 0, the same number as the first name of its
// enumeration, so "proc" and "OTHER" both carry 0. A row with 0 therefore cannot tell an unknown
// name from the first one.
struct NameCase {
    const char* text;
    int value;
};

// text -> value, for each enumeration.
const NameCase TypeCases[] = {
    {"OTHER", 0}, {"SYSTEM", 1},   {"PROCESS", 2},   {"THREAD", 3},     {"PROCESSOR", 4},
    {"DISK", 5},  {"NETWORK", 6},  {" Process ", 2}, {"\tthread\n", 3}, {"proc", 0},
    {"", 0},      {"network ", 6}, {"Processor", 4}, {"disk\x0b", 5},   {"s ystem", 0},
};
// Case and surrounding blanks do not matter, but the inner characters must match: "rate_bytes"
// reads as 8, while "rate-count" and "rate bytes" fall back to 0.
const NameCase UnitsCases[] = {
    {"NONE", 0}, {"COUNT", 1},      {"BYTES", 2},      {"TIME", 3},   {"RATIO", 4},      {"PERCENT", 5},
    {"RATE", 6}, {"RATE_COUNT", 7}, {"RATE_BYTES", 8}, {"STRING", 9}, {"rate_bytes", 8}, {"", 0},
    {"none", 0}, {"rate-count", 0}, {" Time ", 3},     {"string", 9}, {"rate bytes", 0},
};
const NameCase ViewCases[] = {
    {"VALUE", 0},
    {"DELTA_VALUE", 1},
    {"DELTA_PERCENT_TIME", 2},
    {"delta value", 0},
    {"Delta_Percent_Time", 2},
    {"delta_value", 1},
    {"value", 0},
    {"percent", 0},
};
// "DESCENDINGLY" must give 0, so a text that merely begins with a known name is no match.
const NameCase SortCases[] = {
    {"ASCENDING", 0},  {"DESCENDING", 1}, {" descending ", 1}, {"down", 0},
    {"Descending", 1}, {"", 0},           {"DESCENDINGLY", 0}, {"ascending", 0},
};

// value -> name, including values outside the tables.
struct ValueCase {
    // Held as int so that rows can lie outside the enumeration; conversionMismatches() casts it to
    // the enumeration at the call.
    int value;
    const char* name;
};
// The last two rows step just outside 0 to 6 on either side and expect the name of value 0.
const ValueCase TypeNames[] = {{0, "OTHER"}, {1, "SYSTEM"},  {2, "PROCESS"}, {3, "THREAD"}, {4, "PROCESSOR"},
                               {5, "DISK"},  {6, "NETWORK"}, {7, "OTHER"},   {-1, "OTHER"}};
const ValueCase UnitsNames[] = {{0, "NONE"},       {1, "COUNT"},   {2, "BYTES"}, {3, "TIME"},
                                {4, "RATIO"},      {5, "PERCENT"}, {6, "RATE"},  {7, "RATE_COUNT"},
                                {8, "RATE_BYTES"}, {9, "STRING"},  {10, "NONE"}, {-3, "NONE"}};
const ValueCase ViewNames[] = {{0, "VALUE"}, {1, "DELTA_VALUE"}, {2, "DELTA_PERCENT_TIME"}, {3, "VALUE"}};
const ValueCase SortNames[] = {{0, "ASCENDING"}, {1, "DESCENDING"}, {2, "ASCENDING"}};

// Every mismatch of the tables, one a line; empty when all hold.
std::string conversionMismatches() {
    // The checks gather text instead of using gtest expectations because they also run in a forked
    // child, where a recorded failure would stay in the child's own memory and never reach the
    // parent's report.
    std::ostringstream out;
    auto check = [&out](const char* what, const std::string& input, int got, int want) {
        if (got != want) out << what << "('" << input << "') = " << got << ", not " << want << "\n";
    };
    auto checkName = [&out](const char* what, int value, const std::string& got, const char* want) {
        if (got != want) out << what << "(" << value << ") = " << got << ", not " << want << "\n";
    };
    for (const NameCase& c : TypeCases) check("_typeForName", c.text, M::_typeForName(c.text), c.value);
    for (const NameCase& c : UnitsCases) check("_unitsForName", c.text, M::_unitsForName(c.text), c.value);
    for (const NameCase& c : ViewCases) check("_viewForName", c.text, M::_viewForName(c.text), c.value);
    for (const NameCase& c : SortCases) check("_sortForName", c.text, M::_sortForName(c.text), c.value);
    for (const ValueCase& c : TypeNames)
        checkName("_nameForType", c.value, M::_nameForType(M::QLMetricType(c.value)), c.name);
    for (const ValueCase& c : UnitsNames)
        checkName("_nameForUnits", c.value, M::_nameForUnits(M::QLMetricUnits(c.value)), c.name);
    for (const ValueCase& c : ViewNames)
        checkName("_nameForView", c.value, M::_nameForView(M::QLMetricView(c.value)), c.name);
    for (const ValueCase& c : SortNames)
        checkName("_nameForSort", c.value, M::_nameForSort(M::QLMetricSort(c.value)), c.name);
    // Every name reads back as its own value.
    for (int v = 0; v <= 6; ++v) check("type round trip", "", M::_typeForName(M::_nameForType(M::QLMetricType(v))), v);
    // The upper bounds of these loops are written out by hand. A new enumerator goes untested
    // until its loop's bound is raised and its rows are added to the tables above.
    for (int v = 0; v <= 9; ++v)
        check("units round trip", "", M::_unitsForName(M::_nameForUnits(M::QLMetricUnits(v))), v);
    for (int v = 0; v <= 2; ++v) check("view round trip", "", M::_viewForName(M::_nameForView(M::QLMetricView(v))), v);
    for (int v = 0; v <= 1; ++v) check("sort round trip", "", M::_sortForName(M::_nameForSort(M::QLMetricSort(v))), v);
    return out.str();
}

// A descriptor that offers its views as the Linux process user-time
// reader does.
class UserTimeInfo : public QLMetricInfo {
public:
    UserTimeInfo()
        : QLMetricInfo(METRIC_TYPE_PROCESS, METRIC_ID_PROCESS_USER_TIME, METRIC_GROUP_CPU, "User Time",
                       "Time spent in user mode.", METRIC_UNITS_TIME) {
        // The order of these calls is what the tests look for: it is the order in UserTimeLine,
        // and the first view appended is the one expected at View[1] of the archive. No sort is
        // passed, so the expected "sort:descending" comes from the base class default.
        appendView(METRIC_VIEW_DELTA_PERCENT_TIME);
        appendView(METRIC_VIEW_DELTA_VALUE);
        appendView(METRIC_VIEW_VALUE);
    }
};

std::string describe(const QLMetricInfo& info) {
    std::ostringstream out;
    out << info;
    return out.str();
}

// The two literals join into one line without a break. Enumeration names appear here in lower
// case, whereas the archived form has them in upper case.
const char* const UserTimeLine =
    "[process.time.user] type:process name:User Time description:Time spent in user mode. units:time "
    "views: { delta_percent_time delta_value value } sort:descending";

// Runs body in a child process and answers its exit status and what it
// wrote. The Turkish locale is loaded there: glibc keeps a few bytes of a
// locale loaded through LOCPATH for good, which the leak checker of a
// sanitized test binary would report at exit.
std::pair<int, std::string> inChild(const std::function<int(std::string&)>& body) {
    int fds[2];
    // The -1 cannot be mistaken for a result of body, since an exit status lies between 0 and 255.
    if (pipe(fds) != 0) return {-1, "pipe failed"};
    // From here the child works on its own copy of the process, so the environment and global
    // locale it changes leave the parent and the later tests as they were.
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string message;
        // The value becomes an exit status, of which only the low eight bits survive. Body should
        // return small codes other than 125, which stands for a failed write.
        const int code = body(message);
        if (!message.empty() && write(fds[1], message.data(), message.size()) < 0) _exit(125);
        // _exit skips the atexit handlers and static destructors, and does not flush stdio buffers
        // copied from the parent, which would otherwise print the parent's pending output a second
        // time.
        _exit(code);
    }
    // The parent must give up its own write end, or the read loop below would never see end of
    // file, even after the child has gone.
    close(fds[1]);
    std::string message;
    char buffer[4096];
    // The pipe is drained before waitpid. A child with more text than the pipe can hold blocks in
    // write until someone reads, so waiting for it first could hang both processes.
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) message.append(buffer, n);
    close(fds[0]);
    int status = 0;
    // The test for a failed fork comes first because waitpid(-1) would wait for any child at all.
    // A child ended by a signal has no exit status and also gives -1, along with whatever it wrote
    // before.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return {-1, message};
    return {WEXITSTATUS(status), message};
}

}  // namespace

TEST(QLMetricInfo, NameConversionsByTable) { EXPECT_EQ(conversionMismatches(), ""); }

// The names read and print the same under a global locale whose case rules
// differ from the classic ones: Turkish folds "i" to a dotted capital.
TEST(QLMetricInfo, NameConversionsIgnoreATurkishGlobalLocale) {
    QLTEST_SKIP_IF(missingTool("localedef", "libc-bin"));
    TempDir dir;
    // The output is named like the locale requested below, because glibc looks up a locale by its
    // name under the LOCPATH directory.
    const CommandResult built = runCommand({"localedef", "-i", "tr_TR", "-f", "UTF-8", dir.file("tr_TR.UTF-8")});
    if (built.status != 0 && built.status != 1)  // 1: written, with warnings
        GTEST_SKIP() << "localedef cannot build tr_TR.UTF-8 here: " << built.err;
    // The child's codes are 0 when everything matches, 1 for mismatches, 2 when the locale cannot
    // be loaded and 3 when its case rules do not differ. Only 2 skips the test; any other code but
    // 0 fails it.
    const std::pair<int, std::string> result = inChild([&](std::string& message) {
        // This has to precede the std::locale constructor, which is what makes glibc search the
        // directory.
        setenv("LOCPATH", dir.path().c_str(), 1);
        try {
            // std::locale throws when the named locale cannot be loaded, and the handler below
            // turns that into code 2.
            std::locale::global(std::locale("tr_TR.UTF-8"));
        } catch (const std::exception& e) {
            message = e.what();
            return 2;
        }
        // The locale really folds differently, else this would show nothing.
        if (boost::algorithm::to_upper_copy(std::string("descending"), std::locale()) == "DESCENDING") {
            message = "tr_TR.UTF-8 folds \"i\" as the classic locale does";
            return 3;
        }
        message = conversionMismatches();
        std::ostringstream line;
        // Both the stream and the descriptor are created after the switch, so the printing runs
        // under the Turkish rules. Names such as "TIME" contain the affected letter, and a
        // locale-dependent lowering would not give "units:time".
        line << UserTimeInfo();
        if (line.str() != UserTimeLine) message += "description: " + line.str() + "\n";
        return message.empty() ? 0 : 1;
    });
    if (result.first == 2) GTEST_SKIP() << "the locale built by localedef cannot be loaded: " << result.second;
    EXPECT_EQ(result.first, 0) << result.second;
}

TEST(QLMetricInfo, TextForms) {
    EXPECT_EQ(describe(UserTimeInfo()), UserTimeLine);
    // A default descriptor sorts descending, which is value 1 and not the 0 that unknown names
    // fall back to.
    EXPECT_EQ(describe(QLMetricInfo()), "[] type:other name: description: units:none views: { } sort:descending");
}
TEST(QLMetricInfo, ArchivesAndReadsBack) {
    QLTEST_SKIP_IF(missingXmllint());
    const UserTimeInfo written;
    const QLMetricInfo empty;
    // 42 is no known unit, so this descriptor does not survive the round trip unchanged: it is
    // written as "NONE" and reads back as METRIC_UNITS_NONE.
    const QLMetricInfo odd(M::METRIC_TYPE_DISK, M::METRIC_ID_DISK_READ_BYTES, M::METRIC_GROUP_DISK, "Read",
                           "Bytes read.", M::QLMetricUnits(42));
    const std::string document = WriteDocument([&](QLArchiver& a) {
        a.encodeObjectForKey(&written, "Info");
        a.encodeObjectForKey(&empty, "Empty");
        a.encodeObjectForKey(&odd, "Odd");
    });
    ASSERT_TRUE(WellFormed(document));
    EXPECT_EQ(XPathString(document, "/Root/Info/Type"), "PROCESS");
    EXPECT_EQ(XPathString(document, "/Root/Info/Units"), "TIME");
    EXPECT_EQ(XPathString(document, "/Root/Info/Views/View[1]"), "DELTA_PERCENT_TIME");
    EXPECT_EQ(XPathString(document, "/Root/Info/Sort"), "DESCENDING");
    // Checks the order of the elements by position: the first is Type, the seventh Views and the
    // eighth Sort.
    EXPECT_EQ(XPathString(document, "concat(name(/Root/Info/*[1]),name(/Root/Info/*[7]),name(/Root/Info/*[8]))"),
              "TypeViewsSort");
    // A descriptor without views still has to be readable, which the decoding of "Empty" below
    // confirms.
    EXPECT_EQ(XPathString(document, "count(/Root/Empty/Views/*)"), "0");
    EXPECT_EQ(XPathString(document, "/Root/Odd/Units"), "NONE");
    ReadDocument(document, [&](QLUnarchiver& u) {
        QLMetricInfo info, none, odd2;
        u.decodeObjectForKey("Info", &info);
        u.decodeObjectForKey("Empty", &none);
        u.decodeObjectForKey("Odd", &odd2);
        EXPECT_EQ(info.type(), M::METRIC_TYPE_PROCESS);
        EXPECT_EQ(info.identifier(), "process.time.user");
        EXPECT_EQ(info.group(), "CPU");
        EXPECT_EQ(info.name(), "User Time");
        EXPECT_EQ(info.description(), "Time spent in user mode.");
        EXPECT_EQ(info.units(), M::METRIC_UNITS_TIME);
        EXPECT_EQ(info.views(), written.views());
        EXPECT_EQ(info.sort(), M::METRIC_SORT_DESCENDING);
        // Comparing the printed forms covers the printed fields together, in addition to the
        // single checks above.
        EXPECT_EQ(describe(info), describe(written));
        EXPECT_TRUE(none.views().empty());
        EXPECT_EQ(describe(none), describe(empty));
        EXPECT_EQ(odd2.units(), M::METRIC_UNITS_NONE);
    });
}

// Names in an archive read ignoring case and blanks; unknown ones read as
// value 0; a missing key is the reader's error, with what came before kept.
TEST(QLMetricInfo, ReadsHandWrittenDocuments) {
    const std::string document =
        "<Root><Info><Type> thread </Type><Id>i</Id><Group>g</Group><Name>n</Name><Description>d</Description>"
        "<Units>Bogus</Units><Views><View>delta_value</View><View>sideways</View><Other/></Views>"
        "<Sort>descending</Sort></Info></Root>";
    ReadDocument(document, [](QLUnarchiver& u) {
        QLMetricInfo info;
        u.decodeObjectForKey("Info", &info);
        EXPECT_EQ(info.type(), M::METRIC_TYPE_THREAD);
        EXPECT_EQ(info.units(), M::METRIC_UNITS_NONE);
        // The unknown "sideways" is not dropped but becomes METRIC_VIEW_VALUE, while the element
        // that is not a View adds nothing. Three children thus give two views.
        EXPECT_EQ(info.views(), M::Views({M::METRIC_VIEW_DELTA_VALUE, M::METRIC_VIEW_VALUE}));
        EXPECT_EQ(info.sort(), M::METRIC_SORT_DESCENDING);
    });
    // Declared outside the callback so that it can still be examined after the exception has left
    // ReadDocument.
    QLMetricInfo partial;
    EXPECT_EQ(ThrownMessage([&] {
                  ReadDocument("<Root><Info><Type>DISK</Type><Id>x</Id><Name>n</Name></Info></Root>",
                               [&](QLUnarchiver& u) { u.decodeObjectForKey("Info", &partial); });
              }),
              "no element 'Group'");
    // Type and Id are read before the missing Group, so they hold the document's values although
    // decoding ended with an exception.
    EXPECT_EQ(partial.type(), M::METRIC_TYPE_DISK);
    EXPECT_EQ(partial.identifier(), "x");
}
