// What perf itself reads from the three files of a recording by the perf
// recorder, as the tenures its collect must store from them, and those
// stored tenures as a collect prints them. Both sides are lines of words
// with ticks counted from the session's start, so they compare as sets:
//   call stacks  "CPU PID TID STATE BEGIN FRAMES"  (STATE 1 user, 2 kernel;
//                FRAMES hexadecimal, comma-separated, the IP in front)
//   thread runs  "CPU TID BEGIN END REASON", by processor
//   system calls "TID BEGIN END NUMBER"
// A collect prints its tenures one a line:
//   "cs CPU PID TID STATE BEGIN END FRAMES", "tt CPU TID BEGIN END REASON ...",
//   "sc CPU TID BEGIN END NUMBER ...".
#ifndef QLTESTS_PERFSCRIPTTENURES_H
#define QLTESTS_PERFSCRIPTTENURES_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace qltest {

// The shell pipeline that writes the samples and lost records of `perf
// script -D` of `file` (with their call chains) to `out`, as
// perfDumpCallStacks reads them. The three are shell words of the caller.
std::string perfDumpCommand(const std::string& perf, const std::string& file, const std::string& out);

// The call stacks of a dump by perfDumpCommand: every sample with a context
// and frames, the first part of its chain (kernel or user) with the IP in
// front unless the part already starts with it. A sample taken while its
// thread was torn down carries tid -1 and is not among them: its "pid:P
// tid:-1" goes to `threadless`. `lost` gets the lost records' count.
std::multiset<std::string> perfDumpCallStacks(const std::string& dump, uint64_t start,
                                              std::vector<std::string>& threadless, uint64_t& lost);

// The thread runs of `perf script -F cpu,time,trace --ns` of a scheduler
// file. Each processor's runs tile the trace: from the file's first tick
// `first` (the task leaving at the first switch ran since the trace began)
// from switch to switch, the last to the session's end; each ends for the
// reason its prev_state gives. Where the task leaving is not the one that
// came in (the kernel dropped switches), the run of the latter ends there
// for an unknown reason. `idleSleeps` counts the switches in perf's `I`
// state, `switches` all of them.
std::map<unsigned, std::vector<std::string>> perfScriptThreadRuns(const std::string& script, uint64_t start,
                                                                  uint64_t end, uint64_t first, size_t& switches,
                                                                  size_t& idleSleeps);

// The system calls of `perf script -F tid,time,event,trace --ns` of a
// system-call file: each thread's entry paired with its next exit (a second
// entry drops the first). `events` counts the entries and exits.
std::multiset<std::string> perfScriptSystemCalls(const std::string& script, uint64_t start, size_t& events);

// The tenures a collect printed, in the forms above.
std::multiset<std::string> storedCallStacks(const std::string& out);
std::map<unsigned, std::vector<std::string>> storedThreadRuns(const std::string& out);
std::multiset<std::string> storedSystemCalls(const std::string& out);

// The tasks the collect's log says it could not place in a process (a
// thread forked during the trace, named only by its tid until a later
// record names its process): they lose those runs.
std::set<std::string> unplacedTasks(const std::string& log);
// The runs without those of `tasks`.
void dropRunsOf(std::map<unsigned, std::vector<std::string>>& runs, const std::set<std::string>& tasks);

// What one side holds and the other lacks, a few lines of each.
std::string tenureDifference(const std::multiset<std::string>& stored, const std::multiset<std::string>& expected);

}  // namespace qltest

#endif
