// Metric descriptors: the name conversions of the four enumerations (also
// under a Turkish global locale), the archived form and the text form.
#include <clocale>
#include <locale>
#include <sstream>
#include <string>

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
const NameCase SortCases[] = {
    {"ASCENDING", 0},  {"DESCENDING", 1}, {" descending ", 1}, {"down", 0},
    {"Descending", 1}, {"", 0},           {"DESCENDINGLY", 0}, {"ascending", 0},
};

// value -> name, including values outside the tables.
struct ValueCase {
    int value;
    const char* name;
};
const ValueCase TypeNames[] = {{0, "OTHER"}, {1, "SYSTEM"},  {2, "PROCESS"}, {3, "THREAD"}, {4, "PROCESSOR"},
                               {5, "DISK"},  {6, "NETWORK"}, {7, "OTHER"},   {-1, "OTHER"}};
const ValueCase UnitsNames[] = {{0, "NONE"},       {1, "COUNT"},   {2, "BYTES"}, {3, "TIME"},
                                {4, "RATIO"},      {5, "PERCENT"}, {6, "RATE"},  {7, "RATE_COUNT"},
                                {8, "RATE_BYTES"}, {9, "STRING"},  {10, "NONE"}, {-3, "NONE"}};
const ValueCase ViewNames[] = {{0, "VALUE"}, {1, "DELTA_VALUE"}, {2, "DELTA_PERCENT_TIME"}, {3, "VALUE"}};
const ValueCase SortNames[] = {{0, "ASCENDING"}, {1, "DESCENDING"}, {2, "ASCENDING"}};

void checkAllConversions() {
    for (const NameCase& c : TypeCases) EXPECT_EQ(M::_typeForName(c.text), c.value) << "'" << c.text << "'";
    for (const NameCase& c : UnitsCases) EXPECT_EQ(M::_unitsForName(c.text), c.value) << "'" << c.text << "'";
    for (const NameCase& c : ViewCases) EXPECT_EQ(M::_viewForName(c.text), c.value) << "'" << c.text << "'";
    for (const NameCase& c : SortCases) EXPECT_EQ(M::_sortForName(c.text), c.value) << "'" << c.text << "'";
    for (const ValueCase& c : TypeNames) EXPECT_EQ(M::_nameForType(M::QLMetricType(c.value)), c.name) << c.value;
    for (const ValueCase& c : UnitsNames) EXPECT_EQ(M::_nameForUnits(M::QLMetricUnits(c.value)), c.name) << c.value;
    for (const ValueCase& c : ViewNames) EXPECT_EQ(M::_nameForView(M::QLMetricView(c.value)), c.name) << c.value;
    for (const ValueCase& c : SortNames) EXPECT_EQ(M::_nameForSort(M::QLMetricSort(c.value)), c.name) << c.value;
    // Every name reads back as its own value.
    for (int v = 0; v <= 6; ++v) EXPECT_EQ(M::_typeForName(M::_nameForType(M::QLMetricType(v))), v);
    for (int v = 0; v <= 9; ++v) EXPECT_EQ(M::_unitsForName(M::_nameForUnits(M::QLMetricUnits(v))), v);
    for (int v = 0; v <= 2; ++v) EXPECT_EQ(M::_viewForName(M::_nameForView(M::QLMetricView(v))), v);
    for (int v = 0; v <= 1; ++v) EXPECT_EQ(M::_sortForName(M::_nameForSort(M::QLMetricSort(v))), v);
}

// A descriptor that offers its views as the Linux process user-time
// reader does.
class UserTimeInfo : public QLMetricInfo {
public:
    UserTimeInfo()
        : QLMetricInfo(METRIC_TYPE_PROCESS, METRIC_ID_PROCESS_USER_TIME, METRIC_GROUP_CPU, "User Time",
                       "Time spent in user mode.", METRIC_UNITS_TIME) {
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

// Restores the classic global locale (C++ and C) when the test ends.
struct GlobalLocaleGuard {
    ~GlobalLocaleGuard() {
        std::locale::global(std::locale::classic());
        std::setlocale(LC_ALL, "C");
    }
};

}  // namespace

TEST(QLMetricInfo, NameConversionsByTable) { checkAllConversions(); }

// The names read and print the same under a global locale whose case rules
// differ from the classic ones: Turkish folds "i" to a dotted capital.
TEST(QLMetricInfo, NameConversionsIgnoreATurkishGlobalLocale) {
    QLTEST_SKIP_IF(missingTool("localedef", "libc-bin"));
    TempDir dir;
    const std::string target = dir.file("tr_TR.UTF-8");
    const CommandResult built = runCommand({"localedef", "-i", "tr_TR", "-f", "UTF-8", target});
    if (built.status != 0 && built.status != 1)  // 1: written, with warnings
        GTEST_SKIP() << "localedef cannot build tr_TR.UTF-8 here: " << built.err;
    const char* previous = std::getenv("LOCPATH");
    const std::string saved = previous ? previous : "";
    setenv("LOCPATH", dir.path().c_str(), 1);
    GlobalLocaleGuard guard;
    try {
        std::locale::global(std::locale("tr_TR.UTF-8"));
    } catch (const std::exception& e) {
        if (previous)
            setenv("LOCPATH", saved.c_str(), 1);
        else
            unsetenv("LOCPATH");
        GTEST_SKIP() << "the locale built by localedef cannot be loaded: " << e.what();
    }
    if (previous)
        setenv("LOCPATH", saved.c_str(), 1);
    else
        unsetenv("LOCPATH");
    // The locale really folds differently, else this test would show nothing.
    ASSERT_NE(boost::algorithm::to_upper_copy(std::string("descending"), std::locale()), "DESCENDING");
    checkAllConversions();
    EXPECT_EQ(describe(UserTimeInfo()),
              "[process.time.user] type:process name:User Time description:Time spent in user mode. units:time "
              "views: { delta_percent_time delta_value value } sort:descending");
}

TEST(QLMetricInfo, TextForms) {
    EXPECT_EQ(describe(UserTimeInfo()),
              "[process.time.user] type:process name:User Time description:Time spent in user mode. units:time "
              "views: { delta_percent_time delta_value value } sort:descending");
    EXPECT_EQ(describe(QLMetricInfo()), "[] type:other name: description: units:none views: { } sort:descending");
}

TEST(QLMetricInfo, ArchivesAndReadsBack) {
    QLTEST_SKIP_IF(missingXmllint());
    const UserTimeInfo written;
    const QLMetricInfo empty;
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
    EXPECT_EQ(XPathString(document, "concat(name(/Root/Info/*[1]),name(/Root/Info/*[7]),name(/Root/Info/*[8]))"),
              "TypeViewsSort");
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
        EXPECT_EQ(info.views(), M::Views({M::METRIC_VIEW_DELTA_VALUE, M::METRIC_VIEW_VALUE}));
        EXPECT_EQ(info.sort(), M::METRIC_SORT_DESCENDING);
    });
    QLMetricInfo partial;
    EXPECT_EQ(ThrownMessage([&] {
                  ReadDocument("<Root><Info><Type>DISK</Type><Id>x</Id><Name>n</Name></Info></Root>",
                               [&](QLUnarchiver& u) { u.decodeObjectForKey("Info", &partial); });
              }),
              "no element 'Group'");
    EXPECT_EQ(partial.type(), M::METRIC_TYPE_DISK);
    EXPECT_EQ(partial.identifier(), "x");
}
