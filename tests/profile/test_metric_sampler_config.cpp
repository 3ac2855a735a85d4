// Metric sampler configuration: archived form, reading into a filled
// configuration, equality and the text form.
#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "ArchiveDocuments.h"
#include "QLProfile/QLMetricInfo.h"
#include "QLProfile/QLMetricSamplerConfig.h"

using namespace Quellora;
using namespace qltest;

namespace {

// Checks a sampler configuration from four sides: what it writes to an archive, what decoding does
// to an object that already holds values, when two configurations count as equal, and how one
// prints. The XPath checks look at the written document itself, while hand-written documents feed
// the reader alone, so writer and reader are tested apart as well as together. filled() supplies
// the populated configuration that the round trip, equality and copy tests start from.
typedef QLMetricSamplerConfig::MetricIds Ids;

std::string text(const QLMetricSamplerConfig& config) {
    std::ostringstream out;
    out << config;
    return out.str();
}

QLMetricSamplerConfig filled() {
    QLMetricSamplerConfig config(0.5, 30.0);
    config.setSystemMetricIds({QLMetricInfo::METRIC_ID_SYSTEM_USER_TIME, QLMetricInfo::METRIC_ID_SYSTEM_IDLE_TIME});
    config.setProcessMetricIds({QLMetricInfo::METRIC_ID_PROCESS_USER_TIME});
    config.setThreadMetricIds({QLMetricInfo::METRIC_ID_THREAD_USER_TIME});
    // Not one of the QLMetricInfo constants used around it, so the round trip also covers an
    // identifier chosen freely.
    config.setProcessorMetricIds({"processor.made_up"});
    config.setDiskMetricIds({QLMetricInfo::METRIC_ID_DISK_READ_BYTES, QLMetricInfo::METRIC_ID_DISK_WRITE_BYTES});
    config.setNetworkMetricIds({QLMetricInfo::METRIC_ID_NETWORK_PACKET_SEND_BYTES});
    return config;
}

}  // namespace

TEST(QLMetricSamplerConfig, DefaultArchivedForm) {
    QLTEST_SKIP_IF(missingXmllint());
    const QLMetricSamplerConfig config(1.0, 60.0);
    const std::string document = WriteDocument([&](QLArchiver& a) { a.encodeObjectForKey(&config, "Config"); });
    ASSERT_TRUE(WellFormed(document));
    EXPECT_EQ(XPathString(document, "/Root/Config/@majorVersion"), "0");
    EXPECT_EQ(XPathString(document, "/Root/Config/@minorVersion"), "1");
    EXPECT_EQ(XPathString(document, "/Root/Config/Name"), "Metric Sampling Config");
    EXPECT_EQ(XPathString(document, "count(/Root/Config/Description)"), "1");
    EXPECT_EQ(XPathString(document, "/Root/Config/Description"), "");
    EXPECT_EQ(XPathString(document, "/Root/Config/Interval"), "1.0000000000");
    EXPECT_EQ(XPathString(document, "/Root/Config/Window"), "60.0000000000");
    // Positions 5 to 10 come after Name, Description, Interval and Window. The one string pins the
    // order of the six lists, the total of ten children and, by the final 0, that an empty set
    // still writes its element with nothing inside.
    EXPECT_EQ(
        XPathString(document,
                    "concat(name(/Root/Config/*[5]),' ',name(/Root/Config/*[6]),' ',name(/Root/Config/*[7]),' ',"
                    "name(/Root/Config/*[8]),' ',name(/Root/Config/*[9]),' ',name(/Root/Config/*[10]),' ',"
                    "count(/Root/Config/*),' ',count(/Root/Config/*/*))"),
        "SystemMetricIds ProcessMetricIds ThreadMetricIds ProcessorMetricIds DiskMetricIds NetworkMetricIds 10 0");
}

TEST(QLMetricSamplerConfig, RoundTripAddsToTheIdentifiersHeld) {
    QLTEST_SKIP_IF(missingXmllint());
    QLMetricSamplerConfig written = filled();
    written.setName("mine");
    written.setDescription("for the test");
    // 0.1 has no exact binary form, so the text 0.1000000000 must parse back to the very same
    // double for the exact comparison further down to hold.
    written.setInterval(0.1);
    const std::string document = WriteDocument([&](QLArchiver& a) { a.encodeObjectForKey(&written, "Config"); });
    ASSERT_TRUE(WellFormed(document));
    EXPECT_EQ(XPathString(document, "/Root/Config/Interval"), "0.1000000000");
    EXPECT_EQ(XPathString(document, "count(/Root/Config/DiskMetricIds/MetricId)"), "2");
    QLMetricSamplerConfig read(9.0, 9.0);
    // Decoding overwrites the 9.0 values but merges into the sets. This identifier is not in the
    // archive and must survive, so two identifiers read make three held.
    read.setSystemMetricIds({"system.held"});
    ReadDocument(document, [&](QLUnarchiver& u) { u.decodeObjectForKey("Config", &read); });
    EXPECT_EQ(read.name(), "mine");
    EXPECT_EQ(read.description(), "for the test");
    EXPECT_EQ(read.interval(), 0.1);
    EXPECT_EQ(read.window(), 30.0);
    Ids expectedSystem = written.systemMetricIds();
    expectedSystem.insert("system.held");
    EXPECT_EQ(read.systemMetricIds(), expectedSystem);
    EXPECT_EQ(read.diskMetricIds(), written.diskMetricIds());
    EXPECT_EQ(read.processorMetricIds(), written.processorMetricIds());
    // Reading the same archive again adds nothing more.
    const QLMetricSamplerConfig once(boost::make_shared<QLMetricSamplerConfig>(read));
    ReadDocument(document, [&](QLUnarchiver& u) { u.decodeObjectForKey("Config", &read); });
    EXPECT_EQ(read, once);
    // The setter replaces the set instead of adding to it, which drops system.held; the two
    // configurations can be equal only after that.
    read.setSystemMetricIds(written.systemMetricIds());
    EXPECT_EQ(read, written);
}

// Version attributes other than 0 and 1 read the same; a list that is
// missing leaves its set alone.
TEST(QLMetricSamplerConfig, ReadsAnyVersionAndSkipsMissingLists) {
    for (const char* element : {"<Config majorVersion=\"3\" minorVersion=\"9\">", "<Config>"}) {
        // The leading space and the exponent in Window must both be accepted to give 10.0, and the
        // repeated disk.read_count must end as one entry of the set.
        const std::string document = std::string("<Root>") + element +
                                     "<Name>n</Name><Description/><Interval>2.5</Interval><Window> 1e1</Window>"
                                     "<SystemMetricIds><MetricId>system.time.user</MetricId></SystemMetricIds>"
                                     "<ProcessMetricIds/><DiskMetricIds><MetricId>disk.read_count</MetricId>"
                                     "<MetricId>disk.read_count</MetricId></DiskMetricIds></Config></Root>";
        QLMetricSamplerConfig config(1.0, 60.0);
        config.setThreadMetricIds({"thread.kept"});
        config.setNetworkMetricIds({"net.kept"});
        ReadDocument(document, [&](QLUnarchiver& u) { u.decodeObjectForKey("Config", &config); });
        EXPECT_EQ(config.interval(), 2.5);
        EXPECT_EQ(config.window(), 10.0);
        EXPECT_EQ(config.systemMetricIds(), Ids({"system.time.user"}));
        EXPECT_EQ(config.threadMetricIds(), Ids({"thread.kept"}));
        EXPECT_EQ(config.diskMetricIds(), Ids({"disk.read_count"}));
        EXPECT_EQ(config.networkMetricIds(), Ids({"net.kept"}));
    }
}

TEST(QLMetricSamplerConfig, EqualityIgnoresNamesAndOrder) {
    QLMetricSamplerConfig a = filled(), b(0.5, 30.0);
    b.setName("other");
    b.setDescription("other");
    Ids reversed;
    // The same two system metrics as in filled(), inserted the other way round and spelled as
    // literals, so the equality below also ties these literals to the constants.
    for (const char* id : {"system.time.idle", "system.time.user"}) reversed.insert(id);
    b.setSystemMetricIds(reversed);
    b.setProcessMetricIds(a.processMetricIds());
    b.setThreadMetricIds(a.threadMetricIds());
    b.setProcessorMetricIds(a.processorMetricIds());
    b.setDiskMetricIds(a.diskMetricIds());
    b.setNetworkMetricIds(a.networkMetricIds());
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
    // First a list of another length, then one of the same length with another member, so that
    // comparing sizes alone would not pass.
    b.setNetworkMetricIds({"net.send_bytes", "net.send_count"});
    EXPECT_NE(a, b);
    b.setNetworkMetricIds({"net.send_count"});
    EXPECT_NE(a, b);
    QLMetricSamplerConfig c = filled();
    c.setWindow(30.5);
    EXPECT_NE(a, c);
    // NaN is unequal to itself, and the configuration follows that rule: comparing one object with
    // itself must not be cut short because the addresses match.
    const QLMetricSamplerConfig nan(std::numeric_limits<double>::quiet_NaN(), 60.0);
    EXPECT_FALSE(nan == nan);
    EXPECT_TRUE(nan != nan);
    const QLMetricSamplerConfig nanWindow(1.0, std::nan(""));
    EXPECT_NE(nanWindow, nanWindow);
}

TEST(QLMetricSamplerConfig, TextForm) {
    // The unit follows the size: 1 second stays in sec, while 60 seconds become 1.00min. An empty
    // list leaves nothing after its colon, not even a space.
    EXPECT_EQ(text(QLMetricSamplerConfig(1.0, 60.0)),
              "interval: 1.00sec\nwindow: 1.00min\nsystem metrics:\nprocess metrics:\nthread metrics:\n"
              "processor metrics:\ndisk metrics:\nnetwork metrics:\n");
    QLMetricSamplerConfig config(1.0, 60.0);
    config.setDiskMetricIds({"disk.read_count"});
    EXPECT_NE(text(config).find("\ndisk metrics: disk.read_count\nnetwork metrics:\n"), std::string::npos)
        << text(config);
    std::ostringstream viaNull, viaPointer;
    // An empty pointer prints nothing, and a filled one prints the configuration it points to, not
    // an address.
    viaNull << boost::shared_ptr<QLMetricSamplerConfig>();
    viaPointer << boost::make_shared<QLMetricSamplerConfig>(config);
    EXPECT_EQ(viaNull.str(), "");
    EXPECT_EQ(viaPointer.str(), text(config));
}

TEST(QLMetricSamplerConfig, CopyFromAPointerIsDeep) {
    auto original = boost::make_shared<QLMetricSamplerConfig>(filled());
    original->setName("orig");
    const QLMetricSamplerConfig copy(original);
    EXPECT_EQ(copy, *original);
    EXPECT_EQ(copy.name(), "orig");
    // Emptied after the copy was made: the copy keeps its two disk identifiers only if the sets
    // are not shared.
    original->setDiskMetricIds({});
    EXPECT_EQ(copy.diskMetricIds().size(), 2u);
}
