// A frame of a recorded session that is the innermost frame of one sample and
// a caller in another: the thread stopped on the instruction after a call it
// makes at other times, with the same callers, so both samples share one
// frame of the trie. Each sample looks it up as its place there asks, as
// addr2line names the two addresses: where the thread stopped at the address
// itself, the call one byte before it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ArchiveDocuments.h"
#include "Capabilities.h"
#include "FixturePrograms.h"
#include "ProfileTestSupport.h"
#include "QLCore/QLContext.h"
#include "QLCore/QLThreadId.h"
#include "QLProfile/QLCallTree.h"
#include "QLProfile/QLProcess.h"
#include "QLProfile/QLUniqueCallStackTenureArchiver.h"
#include "QLSymbol/QLSymbol.h"

using namespace Quellora;
using namespace ProfileTest;
using ::testing::HasSubstr;

namespace {

typedef boost::shared_ptr<QLAbstractCallStackTenure> Tenure;
typedef boost::shared_ptr<QLCallTreeNode> Node;
typedef std::vector<uint64_t> Stack;

std::string Basename(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// "function file:line" of a frame, "?" for what it lacks.
std::string Where(const QLAbstractCallFrame& frame) {
    QLRange<unsigned long> range;
    const boost::shared_ptr<QLSymbol> symbol = frame.symbol(range);
    int line = -1;
    const QLFileId& file = frame.sourceLocation(line);
    return (symbol ? symbol->mangledName() : "?") + " " + (file.isValid() ? Basename(file.path()) : "?") + ":" +
           std::to_string(line);
}

// The same as addr2line gives it for an address of the program.
std::string Addr2line(const std::string& program, uint64_t address) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(address));
    const qltest::CommandResult named = qltest::runCommand({"addr2line", "-f", "-e", program, text});
    std::istringstream out(named.out);
    std::string function, where;
    if (named.status != 0 || !std::getline(out, function) || !std::getline(out, where)) return "addr2line failed";
    const std::size_t colon = where.rfind(':');
    if (colon == std::string::npos) return "addr2line gave " + where;
    return function + " " + Basename(where.substr(0, colon)) + ":" +
           std::to_string(std::atoi(where.c_str() + colon + 1));
}

std::string WriteStore(const QLUniqueCallStackTenureArchiver& store) {
    return qltest::WriteDocument(
        [&](QLArchiver& archiver) {
            archiver.beginElementWithName("UniqueCallStacksV2");
            store.encodeWithArchiver(&archiver);
            archiver.endElementWithName("UniqueCallStacksV2");
        },
        true);
}

void ReadStore(const std::string& document, QLUniqueCallStackTenureArchiver& store) {
    qltest::ReadDocument(document, [&](QLUnarchiver& unarchiver) {
        unarchiver.enterElementWithName("UniqueCallStacksV2");
        store.decodeWithUnarchiver(&unarchiver);
        unarchiver.exitElementWithName("UniqueCallStacksV2");
    });
}

std::vector<Node> Children(const QLCallTreeNode& node) {
    std::vector<Node> children;
    node.getChildren(children);
    return children;
}

class FrameRolesTest : public ProfileRegistryTest {};

}  // namespace

TEST_F(FrameRolesTest, AFrameInnermostInOneSampleAndACallerInAnotherResolvesAsEach) {
    QLTEST_SKIP_IF(qltest::missingTool("gcc", "gcc"));
    QLTEST_SKIP_IF(qltest::missingTool("addr2line", "binutils"));
    qltest::TempDir dir;
    const std::string program = dir.path() + "/return_roles";
    // Unoptimised and at a fixed address: the addresses it reports are the
    // file's, and a function ending in a call is followed by the next one.
    ASSERT_EQ(Compile({"-O0", "-g", "-no-pie", "-o", program, FixtureSource("return_roles_target.c")}), "");
    FixtureProgram target(program, {}, dir.path());
    ASSERT_EQ(target.error(), "");
    const boost::shared_ptr<QLProcess> process = QLProcess::processWithNativeIdentifier(target.pid(), true);
    ASSERT_TRUE(process);
    const QLThreadId& thread = QLThreadIdFromNativeIdentifier(process->processId(), target.pid());
    const QLContext& context = QLContext::uniqueContext(thread, 0, QLContext::USER);

    // Each case: the return address, an address in the function its call
    // calls, and where main's call of the function returns to.
    struct Case {
        std::string name;
        uint64_t returnsTo = 0, inCallee = 0, outer = 0;
    };
    std::vector<Case> cases;
    unsigned long long afterTheCall = 0;
    std::istringstream report(target.report());
    for (std::string line; std::getline(report, line);) {
        char name[32];
        unsigned long long r = 0, c = 0, m = 0;
        if (std::sscanf(line.c_str(), "%31s %llx %llx %llx", name, &r, &c, &m) == 4) cases.push_back({name, r, c, m});
        std::sscanf(line.c_str(), "after_the_call %llx", &afterTheCall);
    }
    ASSERT_EQ(cases.size(), 2u) << target.report();
    ASSERT_EQ(cases[1].returnsTo, afterTheCall)
        << "the compiler put something between a function that ends in a call and the next one";

    for (const Case& c : cases) {
        const std::string stopped = Addr2line(program, c.returnsTo);
        const std::string calling = Addr2line(program, c.returnsTo - 1);
        // The two differ, on the line or on the function.
        ASSERT_NE(stopped, calling) << c.name;
        for (const bool stoppedFirst : {true, false}) {
            for (const bool readBack : {false, true}) {
                SCOPED_TRACE(c.name + (stoppedFirst ? ", stopped sample first" : ", calling sample first") +
                             (readBack ? ", read back" : ""));
                QLUniqueCallStackTenureArchiver recorded;
                const Stack stoppedStack{c.returnsTo, c.outer}, callingStack{c.inCallee, c.returnsTo, c.outer};
                recorded.archive(context, 0, 1, stoppedFirst ? stoppedStack : callingStack);
                recorded.archive(context, 1, 2, stoppedFirst ? callingStack : stoppedStack);
                QLUniqueCallStackTenureArchiver read;
                if (readBack) ReadStore(WriteStore(recorded), read);
                const QLUniqueCallStackTenureArchiver& store = readBack ? read : recorded;
                ASSERT_EQ(store.samples().size(), 2u);
                const Tenure& stoppedSample = store.samples()[stoppedFirst ? 0 : 1];
                const Tenure& callingSample = store.samples()[stoppedFirst ? 1 : 0];
                ASSERT_EQ(stoppedSample->size(), 2);
                ASSERT_EQ(callingSample->size(), 3);

                // The samples' own frames.
                EXPECT_EQ(Where(*stoppedSample->frameAtIndex(0)), stopped);
                EXPECT_EQ(Where(*callingSample->frameAtIndex(1)), calling);
                std::vector<const QLAbstractCallFrame*> frames;
                stoppedSample->getFrames(frames);
                EXPECT_EQ(Where(*frames[0]), stopped);
                EXPECT_TRUE(stoppedSample->isLeaf(*frames[0]));
                EXPECT_EQ(stoppedSample->caller(*frames[0]), stoppedSample->frameAtIndex(1));
                callingSample->getFrames(frames);
                EXPECT_EQ(Where(*frames[1]), calling);
                EXPECT_EQ(callingSample->caller(*frames[0]), frames[1]);
                EXPECT_EQ(callingSample->callee(*frames[1]), frames[0]);

                // Bottom-up by line: where the thread stopped is a line of its own.
                QLCallTree leaves(store.samples(), QLCallTree::TopologyLeaf, QLCallTree::GranularityLine);
                std::vector<Node> tops = Children(*leaves.rootNodeForThreadId(thread));
                ASSERT_EQ(tops.size(), 2u);
                const Node& top = tops[0]->address() == c.returnsTo ? tops[0] : tops[1];
                ASSERT_EQ(top->address(), c.returnsTo);
                EXPECT_EQ(Where(*top->templateCallFrame()), stopped);
                EXPECT_EQ(top->selfWeight(), 1);
                std::ostringstream text;
                leaves.rootNodeForThreadId(thread)->getDescription(text);
                const std::string function = stopped.substr(0, stopped.find(' '));
                EXPECT_THAT(text.str(), HasSubstr(function + "  @:" + stopped.substr(stopped.rfind(':') + 1) + "  ["));

                // Top-down by line, through the samples' frames and through
                // walks from a frame: below main's call, the line the thread
                // stopped on and the line of the call, apart.
                QLCallTree calls(store.samples(), QLCallTree::TopologyTree, QLCallTree::GranularityLine);
                std::vector<Node> outer = Children(*calls.rootNodeForThreadId(thread));
                ASSERT_EQ(outer.size(), 1u);
                QLCallTree walks(std::vector<Tenure>(), QLCallTree::TopologyTree, QLCallTree::GranularityLine);
                QLCallTreeNode walked(walks);
                for (const Tenure& sample : {stoppedSample, callingSample})
                    walked.addCallFrame(sample, sample->frameAtIndex(sample->size() - 1));
                for (const QLCallTreeNode* below : {outer[0].get(), &walked}) {
                    const std::vector<Node> lines = Children(*below);
                    EXPECT_EQ(lines.size(), 2u);
                    for (const Node& line : lines) {
                        EXPECT_EQ(line->address(), c.returnsTo);
                        EXPECT_EQ(Where(*line->templateCallFrame()), line->hasChildren() ? calling : stopped);
                        EXPECT_EQ(line->selfWeight(), line->hasChildren() ? 0 : 1);
                    }
                }
                // Bottom-up from the innermost frame, caller by caller.
                QLCallTree up(std::vector<Tenure>(), QLCallTree::TopologyLeaf, QLCallTree::GranularityLine);
                QLCallTreeNode fromLeaf(up);
                fromLeaf.addCallFrame(stoppedSample, stoppedSample->frameAtIndex(0));
                EXPECT_EQ(Where(*fromLeaf.templateCallFrame()), stopped);
                EXPECT_EQ(fromLeaf.selfWeight(), 1);
            }
        }
    }
}
