// Call trees of a real workload beside perf: the call chains perf records of
// the busy workload (kept running, so its process and section map come from
// /proc) become samples of its threads, and the trees built from them agree
// with perf report's self and inclusive shares, with the distinct first and
// last addresses of the raw dump, and with addr2line's source lines. A
// recorded session gives the same reports when read back in a fresh process.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "Commands.h"
#include "Files.h"
#include "QLCore/QLArchiver.h"
#include "QLProfile/QLCallStackTenure.h"
#include "QLProfile/QLCallTree.h"
#include "QLProfile/QLProcess.h"
#include "QLProfile/QLSamplerProcess.h"
#include "QLProfile/QLSessionConfig.h"
#include "QLProfile/QLSessionDataCallStackTenures.h"
#include "QLProfile/QLSessionProfile.h"
#include "QLProfile/QLTimeProfileConfig.h"
#include "QLProfile/QLThread.h"
#include "QLSymbol/QLSymbol.h"
#include "TempDir.h"
#include "WaitUntil.h"
#include "WorkloadTargets.h"

using namespace Quellora;

namespace {

typedef boost::shared_ptr<QLAbstractCallStackTenure> Tenure;
typedef boost::shared_ptr<QLCallTreeNode> Node;

// One sample of the dump: its thread and its chain, innermost first, without
// perf's context markers.
struct PerfSample {
    long tid = 0;
    std::vector<uint64_t> frames;
};

// The samples of `perf script -D`: a PERF_RECORD_SAMPLE line names the
// thread ("pid/tid:"), the chain's lines follow (".....  i: address").
std::vector<PerfSample> ParseDump(const std::string& dump) {
    std::vector<PerfSample> samples;
    std::istringstream lines(dump);
    std::string line;
    bool inSample = false;
    while (std::getline(lines, line)) {
        if (line.find("PERF_RECORD_SAMPLE") != std::string::npos) {
            const std::size_t colon = line.find("): ");
            const std::size_t slash = line.find('/', colon);
            if (colon == std::string::npos || slash == std::string::npos) continue;
            samples.emplace_back();
            samples.back().tid = std::strtol(line.c_str() + slash + 1, nullptr, 10);
            inSample = true;
        } else if (inSample && line.compare(0, 5, ".....") == 0) {
            const std::size_t colon = line.find(": ");
            if (colon == std::string::npos) continue;
            const uint64_t address = std::strtoull(line.c_str() + colon + 2, nullptr, 16);
            // PERF_CONTEXT_* markers are the top 4095 values.
            if (address < uint64_t(-4095)) samples.back().frames.push_back(address);
        } else if (line.compare(0, 3, "...") != 0) {
            inSample = false;
        }
    }
    return samples;
}

// The workload under perf for a second, dumped; skip holds why not.
struct Recorded {
    std::unique_ptr<qltest::WorkloadTarget> target;
    qltest::TempDir dir;
    std::string perf;
    std::string dump;
    std::vector<PerfSample> samples;
    boost::shared_ptr<QLProcess> process;
    std::map<long, const QLThreadId*> threads;
    std::string skip;

    std::string data() const { return dir.path() + "/perf.data"; }
};

Recorded& TheRecording() {
    static Recorded* recorded = [] {
        Recorded* r = new Recorded;
        r->perf = qltest::findOnPath("perf");
        if (r->perf.empty()) {
            r->skip = "perf is not installed";
            return r;
        }
        r->target.reset(new qltest::WorkloadTarget(QL_WORKLOAD_TARGET_SOURCE, 2));
        // Never destroyed (registries it points into go first): its workload
        // and its files are ended at exit.
        static Recorded* const kept = r;
        std::atexit([] {
            kept->target.reset();
            std::error_code ignored;
            std::filesystem::remove_all(kept->dir.path(), ignored);
        });
        if (!r->target->error().empty()) {
            r->skip = r->target->error();
            return r;
        }
        // A fixed period of 1 ms, so that perf's shares are sample counts;
        // perf mounts tracefs as it runs: that stays inside a namespace.
        const qltest::CommandResult recorded =
            qltest::runCommand({"unshare", "-m", r->perf, "record", "-q", "-g", "-e", "cpu-clock", "-c", "1000000",
                                "-p", std::to_string(r->target->pid()), "-o", r->data(), "--", "sleep", "1"});
        if (recorded.status != 0) {
            r->skip = "perf cannot record here: " + recorded.err;
            return r;
        }
        const qltest::CommandResult dump = qltest::runCommand({r->perf, "script", "-D", "-i", r->data()});
        if (dump.status != 0) {
            r->skip = "perf script fails: " + dump.err;
            return r;
        }
        r->dump = dump.out;
        r->samples = ParseDump(dump.out);
        return r;
    }();
    return *recorded;
}

class CallTreeWorkloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        Recorded& r = TheRecording();
        if (!r.skip.empty()) GTEST_SKIP() << r.skip;
        ASSERT_FALSE(r.samples.empty());
        // Registered (again) for every test: other tests empty the
        // registries between tests.
        process = QLProcess::processWithNativeIdentifier(r.target->pid(), true, true);
        ASSERT_TRUE(process);
        QLThread::updateThreadListForProcess(process->processId(), false);
        for (const PerfSample& sample : r.samples) {
            if (threads.count(sample.tid)) continue;
            const boost::shared_ptr<QLThread> thread =
                QLThread::threadWithNativeIdentifier(r.target->pid(), sample.tid);
            ASSERT_TRUE(thread) << sample.tid;
            threads[sample.tid] = &thread->threadId();
        }
    }

    // The dump's samples as samples of the workload's threads, those the
    // filter keeps.
    std::vector<Tenure> tenures(const std::function<bool(const PerfSample&)>& keep = nullptr) {
        std::vector<Tenure> out;
        for (const PerfSample& sample : TheRecording().samples) {
            if (keep && !keep(sample)) continue;
            boost::shared_ptr<QLCallStackTenure> tenure(
                new QLCallStackTenure(QLContext::uniqueContext(*threads[sample.tid], 0, QLContext::USER), 0, 1));
            tenure->setFrames(sample.frames);
            out.push_back(tenure);
        }
        kept.insert(kept.end(), out.begin(), out.end());
        return out;
    }

    // perf report's shares by symbol, in percent.
    static std::map<std::string, double> PerfShares(bool children) {
        Recorded& r = TheRecording();
        const qltest::CommandResult report =
            qltest::runCommand({r.perf, "report", "-i", r.data(), "--stdio", children ? "--children" : "--no-children",
                                "-g", "none", "--sort", "sym", "--percent-limit", "0"});
        EXPECT_EQ(report.status, 0) << report.err;
        std::map<std::string, double> shares;
        std::istringstream lines(report.out);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.empty() || line[0] == '#') continue;
            const std::size_t mark = line.find("[.] ");
            if (mark == std::string::npos) continue;
            std::string name = line.substr(mark + 4);
            name.erase(name.find_last_not_of(' ') + 1);
            shares[name] = std::strtod(line.c_str() + line.find_first_not_of(' '), nullptr);
        }
        return shares;
    }

    boost::shared_ptr<QLProcess> process;
    std::map<long, const QLThreadId*> threads;
    std::vector<Tenure> kept;
};

const char* const kWorkloadFunctions[] = {"ql_hot_alpha", "ql_hot_beta", "ql_work_round", "ql_worker"};

// The sum of the totals of the nodes named `name` that have no ancestor of
// that name: the number of stacks that hold the function at all.
double InclusiveWeight(const Node& node, const std::string& name) {
    std::vector<Node> children;
    node->getChildren(children);
    double weight = 0.0;
    for (const Node& child : children)
        weight += child->symbolName() == name ? child->totalWeight() : InclusiveWeight(child, name);
    return weight;
}

}  // namespace

TEST_F(CallTreeWorkloadTest, SymbolSharesAgreeWithPerfReport) {
    const std::vector<Tenure> samples = tenures();
    QLCallTree up(samples, QLCallTree::TopologyLeaf, QLCallTree::GranularitySymbol);
    QLCallTree down(samples, QLCallTree::TopologyTree, QLCallTree::GranularitySymbol);
    const double total = double(samples.size());
    ASSERT_EQ(up.rootNode()->totalWeight(), total);
    ASSERT_EQ(down.rootNode()->totalWeight(), total);

    std::map<std::string, double> self;
    std::vector<Node> leaves;
    up.rootNode()->getChildren(leaves);
    for (const Node& leaf : leaves) self[leaf->symbolName()] += 100.0 * leaf->totalWeight() / total;
    const std::map<std::string, double> perfSelf = PerfShares(false);
    const std::map<std::string, double> perfChildren = PerfShares(true);
    for (const char* name : kWorkloadFunctions) {
        // perf prints two decimals.
        const auto found = perfSelf.find(name);
        EXPECT_NEAR(self[name], found == perfSelf.end() ? 0.0 : found->second, 0.0051) << name;
        // A function that no chain holds (the hot functions keep no frame of
        // their own, so their caller is often skipped) is absent from both.
        const auto inclusive = perfChildren.find(name);
        EXPECT_NEAR(100.0 * InclusiveWeight(down.rootNode(), name) / total,
                    inclusive == perfChildren.end() ? 0.0 : inclusive->second, 0.0051)
            << name;
    }
    // The hot functions lead: about three quarters and one quarter.
    EXPECT_GT(self["ql_hot_alpha"], 50.0);
    EXPECT_GT(self["ql_hot_beta"], 10.0);
}

TEST_F(CallTreeWorkloadTest, FirstLevelAddressesMatchAwkOverTheDump) {
    // Per thread, the distinct innermost and outermost addresses of the
    // dump's chains, as awk counts them.
    qltest::TempDir dir;
    qltest::writeFile(dir.file("dump"), TheRecording().dump);
    const std::string program =
        "function flush() { if (tid != \"\" && first != \"\") { inner[tid \" \" first] = 1; outer[tid \" \" last] = 1 "
        "} "
        "first = \"\" } "
        "/PERF_RECORD_SAMPLE/ { flush(); for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+\\/[0-9]+:$/) { split($i, p, "
        "\"/\"); tid = p[2] + 0 } next } "
        "/^\\.\\.\\.\\.\\. / { a = $3; if (a < \"fffffffffffff001\") { if (first == \"\") first = a; last = a } next } "
        "END { flush(); for (k in inner) { split(k, p, \" \"); ni[p[1]]++ } for (k in outer) { split(k, p, \" \"); "
        "no[p[1]]++ } for (t in ni) print t, ni[t], no[t] }";
    const qltest::CommandResult awk = qltest::runCommand({"awk", program, dir.file("dump")});
    ASSERT_EQ(awk.status, 0) << awk.err;
    QLCallTree up(tenures(), QLCallTree::TopologyLeaf, QLCallTree::GranularityAddress);
    QLCallTree down(tenures(), QLCallTree::TopologyTree, QLCallTree::GranularityAddress);
    std::istringstream rows(awk.out);
    long tid = 0;
    uint64_t innermost = 0, outermost = 0;
    int checked = 0;
    while (rows >> tid >> innermost >> outermost) {
        ASSERT_TRUE(threads.count(tid)) << tid;
        EXPECT_EQ(up.rootNodeForThreadId(*threads[tid])->numberOfChildren(), innermost) << tid;
        EXPECT_EQ(down.rootNodeForThreadId(*threads[tid])->numberOfChildren(), outermost) << tid;
        ++checked;
    }
    EXPECT_EQ(checked, int(threads.size()));
}

TEST_F(CallTreeWorkloadTest, LinesAndModulesAgreeWithAddr2line) {
    Recorded& r = TheRecording();
    // The program's mapping: leaf addresses in it, as file addresses.
    std::ifstream maps("/proc/" + std::to_string(r.target->pid()) + "/maps");
    struct Mapping {
        uint64_t start, end, offset;
    };
    std::vector<Mapping> program;
    std::string line;
    while (std::getline(maps, line)) {
        if (line.size() < r.target->program().size() ||
            line.compare(line.size() - r.target->program().size(), std::string::npos, r.target->program()) != 0)
            continue;
        Mapping m;
        if (std::sscanf(line.c_str(), "%lx-%lx %*s %lx", &m.start, &m.end, &m.offset) == 3) program.push_back(m);
    }
    ASSERT_FALSE(program.empty());
    auto inProgram = [&](uint64_t address) {
        for (const Mapping& m : program)
            if (address >= m.start && address < m.end) return true;
        return false;
    };
    auto fileAddress = [&](uint64_t address) {
        for (const Mapping& m : program)
            if (address >= m.start && address < m.end) return address - m.start + m.offset;
        return uint64_t(0);
    };
    const std::vector<Tenure> samples =
        tenures([&](const PerfSample& s) { return !s.frames.empty() && inProgram(s.frames.front()); });
    ASSERT_FALSE(samples.empty());

    // addr2line's file and line of every distinct leaf address.
    std::set<uint64_t> leaves;
    for (const Tenure& t : samples) leaves.insert(t->frameAtIndex(0)->address());
    std::vector<std::string> argv = {"addr2line", "-e", r.target->program()};
    for (uint64_t address : leaves) {
        char text[32];
        std::snprintf(text, sizeof text, "0x%lx", (unsigned long)fileAddress(address));
        argv.push_back(text);
    }
    const qltest::CommandResult lines = qltest::runCommand(argv);
    ASSERT_EQ(lines.status, 0) << lines.err;
    std::map<uint64_t, std::string> lineOf;
    std::istringstream out(lines.out);
    for (uint64_t address : leaves) {
        std::string where;
        ASSERT_TRUE(std::getline(out, where));
        where = where.substr(0, where.find(" (discriminator"));
        ASSERT_EQ(where.find("??"), std::string::npos) << where;
        lineOf[address] = where;
    }
    std::map<std::string, double> perLine;
    for (const Tenure& t : samples) perLine[lineOf[t->frameAtIndex(0)->address()]] += 1.0;

    // Bottom-up by line: one node per source line, weighing its samples.
    QLCallTree byLine(samples, QLCallTree::TopologyLeaf, QLCallTree::GranularityLine);
    std::vector<Node> nodes;
    byLine.rootNode()->getChildren(nodes);
    EXPECT_EQ(nodes.size(), perLine.size());
    for (const Node& node : nodes) {
        const std::string& where = lineOf[node->address()];
        EXPECT_EQ(node->totalWeight(), perLine[where]) << where;
        int number = 0;
        const QLFileId& file = node->templateCallFrame()->sourceLocation(number);
        EXPECT_EQ(file.path().substr(file.path().rfind('/')),
                  where.substr(where.rfind('/'), where.rfind(':') - where.rfind('/')));
        EXPECT_EQ(std::to_string(number), where.substr(where.rfind(':') + 1));
    }

    // By module: the program's frames in one node, frames in no module
    // (made up below every mapping) in the node of key 0.
    std::vector<Tenure> strays;
    for (uint64_t address : {uint64_t(0x10), uint64_t(0x20)}) {
        boost::shared_ptr<QLCallStackTenure> stray(
            new QLCallStackTenure(QLContext::uniqueContext(*threads.begin()->second, 0, QLContext::USER), 0, 1));
        stray->setFrames({address});
        strays.push_back(stray);
    }
    std::vector<Tenure> mixed(samples);
    mixed.insert(mixed.end(), strays.begin(), strays.end());
    QLCallTree byModule(mixed, QLCallTree::TopologyLeaf, QLCallTree::GranularityModule);
    byModule.rootNode()->getSortedChildren(nodes, QLCallTreeNode::SortPredicateTotalWeight, false);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0]->totalWeight(), 2);
    EXPECT_EQ(nodes[0]->address(), 0x10u);
    EXPECT_EQ(byModule.uniqueCallFrame(nodes[0]->templateCallFrame()), 0u);
    EXPECT_EQ(nodes[1]->totalWeight(), double(samples.size()));
    EXPECT_EQ(nodes[1]->moduleName(), r.target->program().substr(r.target->program().rfind('/') + 1));
}

namespace {

std::string Reports(const QLSessionProfile& profile) {
    std::ostringstream os;
    for (QLCallTree::Topology topology : {QLCallTree::TopologyTree, QLCallTree::TopologyLeaf}) {
        const QLCallTree tree(profile.callStackData()->samples(), topology, QLCallTree::GranularitySymbol);
        tree.getSummaryDescription(os);
        tree.getDescription(os);
    }
    return os.str();
}

}  // namespace

// Every frame of a recorded session that calls another is filed under the
// line of its call: the line llvm-symbolizer gives one byte before the
// return address, which for the workload's ql_work_round are the two lines
// that call the hot functions. A line tree's text shows each line number.
TEST(CallTreeSession, CallersAreFiledUnderTheLinesOfTheirCalls) {
    std::string symbolizer;
    for (const char* name : {"llvm-symbolizer", "llvm-symbolizer-14", "/usr/lib/llvm-14/bin/llvm-symbolizer"})
        if (symbolizer.empty()) symbolizer = qltest::findOnPath(name);
    if (symbolizer.empty()) GTEST_SKIP() << "llvm-symbolizer is not installed (llvm-14)";
    qltest::WorkloadTarget target(QL_WORKLOAD_TARGET_SOURCE, 2);
    if (!target.error().empty()) GTEST_SKIP() << target.error();
    // The lines the source calls the hot functions on.
    std::map<std::string, int> callLines;
    {
        std::ifstream source(QL_WORKLOAD_TARGET_SOURCE);
        int number = 0;
        for (std::string line; std::getline(source, line);) {
            ++number;
            for (const char* call : {"    ql_hot_alpha();", "    ql_hot_beta();"})
                if (line == call) callLines[call + 4] = number;
        }
    }
    ASSERT_EQ(callLines.size(), 2u);

    boost::shared_ptr<QLSessionConfig> config(new QLSessionConfig(QLSessionConfig::TRIGGER_TIMER_USER));
    config->timerConfig->interval = 0.005;
    config->timeLimitEnable = true;
    config->timeLimit = 1.0;
    QLSamplerProcess sampler(config);
    ASSERT_TRUE(sampler.setTargetProcess(QLProcess::processWithNativeIdentifier(target.pid(), true)));
    ASSERT_TRUE(sampler.start());
    ASSERT_TRUE(qltest::waitUntil([&] { return !sampler.isActive(); }, std::chrono::seconds(60)));
    const boost::shared_ptr<QLSessionProfile> profile = sampler.collect();
    ASSERT_TRUE(profile && profile->callStackData());
    const std::vector<Tenure>& samples = profile->callStackData()->samples();
    ASSERT_GT(samples.size(), 0u);

    // The program's mappings, to turn addresses into the file's own.
    struct Mapping {
        uint64_t start, end, offset;
    };
    std::vector<Mapping> program;
    std::ifstream maps("/proc/" + std::to_string(target.pid()) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.size() < target.program().size() ||
            line.compare(line.size() - target.program().size(), std::string::npos, target.program()) != 0)
            continue;
        Mapping m;
        if (std::sscanf(line.c_str(), "%lx-%lx %*s %lx", &m.start, &m.end, &m.offset) == 3) program.push_back(m);
    }
    ASSERT_FALSE(program.empty());
    auto fileAddress = [&](uint64_t address) {
        for (const Mapping& m : program)
            if (address >= m.start && address < m.end) return address - m.start + m.offset;
        return uint64_t(0);
    };

    // Every caller frame in the program, by its address.
    std::map<uint64_t, const QLAbstractCallFrame*> callers;
    std::vector<const QLAbstractCallFrame*> frames;
    for (const Tenure& t : samples) {
        t->getFrames(frames);
        for (std::size_t i = 1; i < frames.size(); ++i)
            if (fileAddress(frames[i]->address()) != 0) callers.emplace(frames[i]->address(), frames[i]);
    }
    ASSERT_FALSE(callers.empty());
    std::vector<std::string> argv = {symbolizer, "--no-inlines", "--basenames", "--obj=" + target.program()};
    for (const auto& caller : callers) {
        char text[32];
        std::snprintf(text, sizeof text, "0x%lx", (unsigned long)(fileAddress(caller.first) - 1));
        argv.push_back(text);
    }
    const qltest::CommandResult symbolized = qltest::runCommand(argv);
    ASSERT_EQ(symbolized.status, 0) << symbolized.err;
    // Blocks of a function name and "file:line:column", then an empty line.
    std::istringstream out(symbolized.out);
    std::set<int> workRoundLines;
    for (const auto& caller : callers) {
        std::string function, where, blank;
        ASSERT_TRUE(std::getline(out, function) && std::getline(out, where));
        std::getline(out, blank);
        const std::size_t first = where.find(':');
        ASSERT_NE(first, std::string::npos) << where;
        const int expected = std::atoi(where.c_str() + first + 1);
        int line = -1;
        const QLFileId& file = caller.second->sourceLocation(line);
        QLRange<unsigned long> range;
        const boost::shared_ptr<QLSymbol> symbol = caller.second->symbol(range);
        ASSERT_TRUE(symbol) << function;
        EXPECT_EQ(symbol->mangledName(), function);
        // Start-up code without line tables (_start) has no line either way.
        if (where.compare(0, 2, "??") == 0) {
            EXPECT_FALSE(file.isValid()) << function << ": " << file.path() << ":" << line;
            continue;
        }
        ASSERT_TRUE(file.isValid()) << function;
        EXPECT_EQ(file.path().substr(file.path().rfind('/') + 1), where.substr(0, first)) << function;
        EXPECT_EQ(line, expected) << function << " at 0x" << std::hex << caller.first;
        if (function == "ql_work_round") workRoundLines.insert(line);
    }
    // Both calls were on some stack: the work round spends a quarter of its
    // time in each hot function at the least.
    EXPECT_EQ(workRoundLines, (std::set<int>{callLines["ql_hot_alpha();"], callLines["ql_hot_beta();"]}));

    // The top-down line tree: the work round's node of each call line holds
    // the hot function that line calls, and its text ends its name with the
    // line number.
    QLCallTree byLine(samples, QLCallTree::TopologyTree, QLCallTree::GranularityLine);
    std::ostringstream text;
    byLine.getDescription(text);
    for (const auto& call : callLines) {
        const std::string callee = call.first.substr(0, call.first.find('('));
        const std::string line = "ql_work_round  @:" + std::to_string(call.second) + "  [workload_target]";
        const std::size_t at = text.str().find(line);
        ASSERT_NE(at, std::string::npos) << line << "\n" << text.str();
        const std::size_t next = text.str().find('\n', at);
        ASSERT_NE(next, std::string::npos);
        const std::string child = text.str().substr(next + 1, text.str().find('\n', next + 1) - next - 1);
        EXPECT_NE(child.find(" " + callee + "  @:"), std::string::npos) << child;
    }
}

// A damaged document that still reads, read before an intact one of the
// same program in one process, changes nothing the intact one says: the
// intact one's reports are those of a process that reads it alone.
TEST(CallTreeSession, DamagedDocumentsReadFirstChangeNothingALaterOneSays) {
    qltest::WorkloadTarget target(QL_WORKLOAD_TARGET_SOURCE, 2);
    if (!target.error().empty()) GTEST_SKIP() << target.error();
    boost::shared_ptr<QLSessionConfig> config(new QLSessionConfig(QLSessionConfig::TRIGGER_TIMER_USER));
    config->timerConfig->interval = 0.01;
    config->timeLimitEnable = true;
    config->timeLimit = 0.5;
    QLSamplerProcess sampler(config);
    ASSERT_TRUE(sampler.setTargetProcess(QLProcess::processWithNativeIdentifier(target.pid(), true)));
    ASSERT_TRUE(sampler.start());
    ASSERT_TRUE(qltest::waitUntil([&] { return !sampler.isActive(); }, std::chrono::seconds(60)));
    const boost::shared_ptr<QLSessionProfile> profile = sampler.collect();
    ASSERT_TRUE(profile && profile->callStackData());
    ASSERT_GT(profile->callStackData()->size(), 0u);
    std::ostringstream written;
    boost::shared_ptr<QLArchiver> archiver = QLArchiver::createArchiver(written);
    archiver->setObjectUniquingEnabled(true);
    archiver->encodeObjectForKey(profile.get(), "Session");
    archiver->finishEncoding();
    const std::string document = written.str();

    // An empty symbol list; a section index no module has (the first one
    // written, which every later mention of that section refers to).
    std::string noSymbols = document;
    const std::size_t symbols = noSymbols.find("<Symbols>");
    const std::size_t symbolsEnd = noSymbols.find("</Symbols>");
    ASSERT_NE(symbols, std::string::npos);
    ASSERT_NE(symbolsEnd, std::string::npos);
    noSymbols.replace(symbols, symbolsEnd + 10 - symbols, "<Symbols/>");
    std::string badIndex = document;
    const std::size_t index = badIndex.find("<Index>");
    ASSERT_NE(index, std::string::npos);
    badIndex.replace(index + 7, badIndex.find("</Index>", index) - index - 7, "99999999");

    qltest::TempDir dir;
    const struct {
        const char* file;
        const std::string& text;
    } files[] = {{"intact.xml", document}, {"no-symbols.xml", noSymbols}, {"bad-index.xml", badIndex}};
    for (const auto& file : files) ASSERT_TRUE(qltest::writeFile(dir.file(file.file), file.text));
    const qltest::CommandResult alone = qltest::runCommand({QL_CALL_TREE_PROBE_PATH, dir.file("intact.xml")});
    ASSERT_EQ(alone.status, 0) << alone.out << alone.err;
    EXPECT_NE(alone.out.find("ql_hot_beta"), std::string::npos) << alone.out;
    const std::vector<std::vector<std::string>> orders = {{"no-symbols.xml"},
                                                          {"bad-index.xml"},
                                                          {"no-symbols.xml", "bad-index.xml"},
                                                          {"bad-index.xml", "no-symbols.xml"}};
    for (const std::vector<std::string>& order : orders) {
        std::vector<std::string> argv = {QL_CALL_TREE_PROBE_PATH};
        for (const std::string& file : order) argv.push_back(dir.file(file));
        argv.push_back(dir.file("intact.xml"));
        const qltest::CommandResult after = qltest::runCommand(argv);
        SCOPED_TRACE(after.err);
        ASSERT_EQ(after.status, 0) << after.out;
        EXPECT_EQ(after.out, alone.out);
        // Each damaged document was refused whole, before it registered
        // what the intact one names.
        for (const std::string& file : order) EXPECT_NE(after.err.find("refused " + dir.file(file)), std::string::npos);
    }
}

TEST(CallTreeSession, ReadBackInAFreshProcessGivesTheSameReports) {
    qltest::WorkloadTarget target(QL_WORKLOAD_TARGET_SOURCE, 2);
    if (!target.error().empty()) GTEST_SKIP() << target.error();
    boost::shared_ptr<QLSessionConfig> config(new QLSessionConfig(QLSessionConfig::TRIGGER_TIMER_USER));
    config->timerConfig->interval = 0.01;
    config->timeLimitEnable = true;
    config->timeLimit = 1.0;
    QLSamplerProcess sampler(config);
    ASSERT_TRUE(sampler.setTargetProcess(QLProcess::processWithNativeIdentifier(target.pid(), true)));
    ASSERT_TRUE(sampler.start());
    ASSERT_TRUE(qltest::waitUntil([&] { return !sampler.isActive(); }, std::chrono::seconds(60)));
    const boost::shared_ptr<QLSessionProfile> profile = sampler.collect();
    ASSERT_TRUE(profile && profile->callStackData());
    ASSERT_GT(profile->callStackData()->size(), 0u);
    const std::string reports = Reports(*profile);
    EXPECT_NE(reports.find("ql_hot_alpha"), std::string::npos);

    std::ostringstream document;
    boost::shared_ptr<QLArchiver> archiver = QLArchiver::createArchiver(document);
    archiver->setObjectUniquingEnabled(true);
    archiver->encodeObjectForKey(profile.get(), "Session");
    archiver->finishEncoding();
    qltest::TempDir dir;
    qltest::writeFile(dir.file("session.xml"), document.str());
    const qltest::CommandResult fresh = qltest::runCommand({QL_CALL_TREE_PROBE_PATH, dir.file("session.xml")});
    ASSERT_EQ(fresh.status, 0) << fresh.out << fresh.err;
    EXPECT_EQ(fresh.out, reports);
}
