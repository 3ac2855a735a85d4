// Where ended processes' files lay, from perf's mapping and fork records as
// the files tell them: perf writes each processor's records in turn, so the
// order told is not the order they happened in.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Linux/QLPerfProcessMaps.h"

namespace Quellora {
namespace {

struct Told {
    uint64_t time;
    int32_t pid;
    int32_t parent;    // a fork's; 0 for a mapping
    const char* path;  // a mapping's, at start 0x1000 * its first letter
};

struct MapsCase {
    const char* name;
    std::vector<Told> told;
    std::vector<std::string> child;  // the paths of pid 2, in the order placed
};

class PerfProcessMaps : public ::testing::TestWithParam<MapsCase> {};

TEST_P(PerfProcessMaps, ChildHoldsWhatItsParentHadAtTheForkThenItsOwn) {
    QLPerfProcessMaps maps;
    for (const Told& t : GetParam().told) {
        if (t.parent != 0)
            maps.addFork(t.pid, t.parent, t.time);
        else
            maps.addMapping(t.pid, 0x1000u * static_cast<uint8_t>(t.path[1]), 0x1000, 0, t.path, t.time);
    }
    std::vector<std::string> paths;
    if (const std::vector<QLPerfProcessMaps::Mapping>* list = maps.mappingsOf(2))
        for (const QLPerfProcessMaps::Mapping& m : *list) paths.push_back(m.path);
    EXPECT_EQ(paths, GetParam().child);
}

INSTANTIATE_TEST_SUITE_P(
    Told, PerfProcessMaps,
    ::testing::Values(
        // The parent's library, mapped before the fork, told after it.
        MapsCase{"ForkToldBeforeAnEarlierMapping",
                 {{10, 1, 0, "/sh"}, {30, 2, 1, nullptr}, {20, 1, 0, "/libc"}},
                 {"/sh", "/libc"}},
        // What the parent mapped after the fork is not the child's.
        MapsCase{"ParentMappingAfterTheFork", {{10, 1, 0, "/sh"}, {40, 1, 0, "/late"}, {30, 2, 1, nullptr}}, {"/sh"}},
        // The child's own files (an exec) told before its fork: the
        // inherited come first, so that the child's own cut them.
        MapsCase{"ChildsExecToldBeforeItsFork",
                 {{50, 2, 0, "/ended"}, {10, 1, 0, "/sh"}, {30, 2, 1, nullptr}},
                 {"/sh", "/ended"}},
        // A file whose records carry no time: taken as told.
        MapsCase{"UntimedAsTold", {{0, 1, 0, "/sh"}, {0, 2, 1, nullptr}, {0, 1, 0, "/libc"}}, {"/sh"}},
        // Each file of a recording tells the same records: kept once.
        MapsCase{"ToldByTwoFiles",
                 {{10, 1, 0, "/sh"}, {30, 2, 1, nullptr}, {10, 1, 0, "/sh"}, {30, 2, 1, nullptr}},
                 {"/sh"}}),
    [](const ::testing::TestParamInfo<MapsCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Quellora
