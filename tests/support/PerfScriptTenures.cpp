/*
 * Turns perf's text output and a collect's printed lines into the same space-separated strings, so
 * that a test can compare the two sides as sets or per-processor lists. The perf parsers build the
 * expected strings and count their ticks from the session's start, while the stored functions pick
 * the matching words out of the collect's tagged lines. Runs of tasks the collect could not place
 * can be taken out of a run map before the comparison, and a last function words what differs.
 */
#include "PerfScriptTenures.h"

#include <linux/perf_event.h>

#include <algorithm>
#include <iterator>
#include <regex>
#include <sstream>

#include "Text.h"

namespace qltest {

namespace {

// A sample of `perf script -D`: processor, time, pid, tid, IP, call chain.
struct DumpedSample {
    unsigned cpu;
    uint64_t time;
    long pid, tid;
    uint64_t ip;
    std::vector<uint64_t> chain;
};

// Frames 0x1f and 0xa0 give "1f,a0"; an empty list gives "-", so the line keeps its word count.
std::string hexList(const std::vector<uint64_t>& frames) {
    std::ostringstream text;
    text << std::hex;
    for (size_t i = 0; i < frames.size(); ++i) text << (i ? "," : "") << frames[i];
    return frames.empty() ? "-" : text.str();
}

// The end reason of the state perf prints: runnable (R, R+, preempted) 1,
// asleep (S, D, stopped T, traced t, idle I, parked P) 3, gone (X, Z) 4.
int reasonOf(const std::string& letters) {
    // The plus sign is tested first, so "S+" counts as still runnable (1) and not as asleep (3). A
    // state with no known letter gives 0.
    if (letters.find('+') != std::string::npos || letters == "R") return 1;
    if (letters.find_first_of("SDTtIP") != std::string::npos) return 3;
    if (letters.find_first_of("XZ") != std::string::npos) return 4;
    return 0;
}

// The words after "KEY " of each line that starts so.
std::vector<std::vector<std::string>> printed(const std::string& out, const std::string& key) {
    std::vector<std::vector<std::string>> found;
    for (const std::string& line : lines(out)) {
        // The space after the key is part of the match, and the key itself is cut off: "tt 2 41"
        // yields the words "2" and "41", so callers count from 0 after the key.
        if (line.rfind(key + " ", 0) != 0) continue;
        std::istringstream in(line.substr(key.size() + 1));
        found.emplace_back(std::istream_iterator<std::string>(in), std::istream_iterator<std::string>());
    }
    return found;
}

}  // namespace

std::string perfDumpCommand(const std::string& perf, const std::string& file, const std::string& out) {
    // The first grep keeps up to 200 lines after each record, which bounds the length of chain
    // that can be read; the second leaves only record headers and chain lines. With -a, grep
    // treats the dump as text even where it holds binary bytes.
    return perf + " script -D -i " + file +
           " 2>/dev/null | grep -a -A200 -E 'PERF_RECORD_SAMPLE|PERF_RECORD_LOST' | grep -a -E "
           "'PERF_RECORD_SAMPLE|PERF_RECORD_LOST|^\\.\\.\\. FP chain|^\\.\\.\\.\\.\\. ' > " +
           out;
}

std::multiset<std::string> perfDumpCallStacks(const std::string& dump, uint64_t start,
                                              std::vector<std::string>& threadless, uint64_t& lost) {
    std::vector<DumpedSample> samples;
    lost = 0;
    // Groups in order: processor, time, pid, tid and the hexadecimal IP. The ids may be negative,
    // so that samples with tid -1 match too.
    static const std::regex sample(R"(^(\d+) (\d+) 0x[0-9a-f]+ \[0x[0-9a-f]+\]: PERF_RECORD_SAMPLE\([^)]*\): )"
                                   R"((-?\d+)/(-?\d+): 0x([0-9a-f]+))");
    static const std::regex lostLine(R"(PERF_RECORD_LOST: .* lost:(\d+))");
    std::smatch m;
    for (const std::string& line : lines(dump)) {
        if (std::regex_search(line, m, sample)) {
            samples.push_back({static_cast<unsigned>(std::stoul(m[1])),
                               std::stoull(m[2]),
                               std::stol(m[3]),
                               std::stol(m[4]),
                               std::stoull(m[5], nullptr, 16),
                               {}});
        } else if (line.rfind(".....", 0) == 0 && !samples.empty()) {
            // Chain lines follow the header of their sample, so a frame belongs to the latest one.
            // The address starts two characters after the colon, past the space.
            samples.back().chain.push_back(std::stoull(line.substr(line.find(':') + 2), nullptr, 16));
        } else if (std::regex_search(line, m, lostLine)) {
            lost += std::stoull(m[1]);
        }
    }
    std::multiset<std::string> expected;
    for (const DumpedSample& s : samples) {
        if (s.tid < 0) {
            threadless.push_back("pid:" + std::to_string(s.pid) + " tid:" + std::to_string(s.tid));
            continue;
        }
        std::vector<uint64_t> frames;
        // The first context marker opens the part that is kept and the next one ends it. With IP
        // 0x10, the chain (kernel marker, 0x10, 0x20, user marker, 0x30) gives "10,20"; if 0x18
        // came right after the kernel marker in place of 0x10, the IP would be put in front:
        // "10,18,20".
        uint64_t context = 0;
        for (size_t i = 0; i < s.chain.size(); ++i) {
            // Context markers start at the kernel's PERF_CONTEXT_MAX (-4095).
            if (s.chain[i] < 0xFFFFFFFFFFFFF001ull) {
                frames.push_back(s.chain[i]);
            } else if (context != 0) {
                break;
            } else {
                context = s.chain[i];
                if (i + 1 < s.chain.size() && s.chain[i + 1] != s.ip) frames.push_back(s.ip);
            }
        }
        // A marker with nothing after it leaves no frames, and such a sample has no stack to
        // expect.
        if (context == 0 || frames.empty()) continue;
        std::ostringstream key;
        key << s.cpu << " " << s.pid << " " << s.tid << " " << (context == PERF_CONTEXT_KERNEL ? 2 : 1) << " "
            << s.time - start << " " << hexList(frames);
        expected.insert(key.str());
    }
    return expected;
}

std::map<unsigned, std::vector<std::string>> perfScriptThreadRuns(const std::string& script, uint64_t start,
                                                                  uint64_t end, uint64_t first, size_t& switches,
                                                                  size_t& idleSleeps) {
    static const std::regex line(R"(^\s*\[(\d+)\]\s+(\d+)\.(\d+): .* prev_pid=(-?\d+) prev_prio=(-?\d+) )"
                                 R"(prev_state=(\S+) ==> .* next_pid=(-?\d+) next_prio=(-?\d+)\s*$)");
    std::map<unsigned, std::vector<std::string>> expected;
    std::map<unsigned, std::pair<uint64_t, std::string>> running;  // since, tid
    // In time order, as collect hands the switches on, ties in perf's order.
    std::vector<std::pair<uint64_t, std::string>> ordered;
    std::smatch m;
    // Seconds and fraction are joined as whole nanoseconds, which needs the nine fraction digits
    // that --ns prints: 12.000000345 becomes 12000000345.
    for (const std::string& text : lines(script))
        if (std::regex_search(text, m, line))
            ordered.emplace_back(std::stoull(m[2]) * 1000000000 + std::stoull(m[3]), text);
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    switches = ordered.size();
    idleSleeps = 0;
    for (const auto& sw : ordered) {
        // Matched again because m must point into the text of this switch; only lines that matched
        // before are in the list.
        std::regex_search(sw.second, m, line);
        const unsigned cpu = static_cast<unsigned>(std::stoul(m[1]));
        const uint64_t t = sw.first;
        const bool seen = running.count(cpu) != 0;
        const uint64_t since = seen ? running[cpu].first : first;
        // If task 7 came in at 100 and task 9 leaves at 250, the run goes to task 7 from 100 to
        // 250 with reason 0, and task 9 gets none.
        const bool gap = seen && running[cpu].second != m[4].str();
        expected[cpu].push_back(std::to_string(cpu) + " " + (gap ? running[cpu].second : m[4].str()) + " " +
                                std::to_string(since - start) + " " + std::to_string(t - start) + " " +
                                std::to_string(gap ? 0 : reasonOf(m[6])));
        idleSleeps += m[6] == "I";
        running[cpu] = {t, m[7].str()};
    }
    // The task that came in last on each processor has no switch to end it, so its run is closed
    // at the session's end with reason 0.
    for (const auto& r : running)
        expected[r.first].push_back(std::to_string(r.first) + " " + r.second.second + " " +
                                    std::to_string(r.second.first - start) + " " + std::to_string(end - start) + " 0");
    return expected;
}

std::multiset<std::string> perfScriptSystemCalls(const std::string& script, uint64_t start, size_t& events) {
    static const std::regex line(R"(^\s*(\d+)\s+(\d+)\.(\d+):\s+raw_syscalls:sys_(enter|exit):\s+NR (-?\d+))");
    // Entries waiting for their exit, by tid. An exit without one counts as an event but gives no
    // call, and entries still here at the end are dropped.
    std::map<std::string, std::pair<uint64_t, std::string>> open;
    std::multiset<std::string> expected;
    std::smatch m;
    events = 0;
    for (const std::string& text : lines(script)) {
        if (!std::regex_search(text, m, line)) continue;
        ++events;
        const uint64_t t = std::stoull(m[2]) * 1000000000 + std::stoull(m[3]);
        if (m[4] == "enter") {
            open[m[1]] = {t, m[5]};
        } else if (open.count(m[1])) {
            expected.insert(m[1].str() + " " + std::to_string(open[m[1]].first - start) + " " +
                            std::to_string(t - start) + " " + open[m[1]].second);
            open.erase(m[1]);
        }
    }
    return expected;
}

std::multiset<std::string> storedCallStacks(const std::string& out) {
    std::multiset<std::string> stored;
    // The sixth word, END, is left out because a perf sample has only its own time: "cs 0 12 13 1
    // 500 900 4005d0" becomes "0 12 13 1 500 4005d0".
    for (const std::vector<std::string>& w : printed(out, "cs"))
        if (w.size() >= 7) stored.insert(w[0] + " " + w[1] + " " + w[2] + " " + w[3] + " " + w[4] + " " + w[6]);
    return stored;
}

std::map<unsigned, std::vector<std::string>> storedThreadRuns(const std::string& out) {
    std::map<unsigned, std::vector<std::string>> stored;
    // Runs keep the order in which they were printed within each processor; words after REASON are
    // ignored.
    for (const std::vector<std::string>& w : printed(out, "tt"))
        if (w.size() >= 5)
            stored[static_cast<unsigned>(std::stoul(w[0]))].push_back(w[0] + " " + w[1] + " " + w[2] + " " + w[3] +
                                                                      " " + w[4]);
    return stored;
}

std::multiset<std::string> storedSystemCalls(const std::string& out) {
    std::multiset<std::string> stored;
    // The processor is left out, since the lines built from perf carry none: "sc 3 41 100 180 0"
    // becomes "41 100 180 0".
    for (const std::vector<std::string>& w : printed(out, "sc"))
        if (w.size() >= 5) stored.insert(w[1] + " " + w[2] + " " + w[3] + " " + w[4]);
    return stored;
}

std::set<std::string> unplacedTasks(const std::string& log) {
    std::set<std::string> tasks;
    static const std::regex refused(R"(insufficient information to create task info for tid:(-?\d+) pid:-1)");
    std::smatch m;
    for (const std::string& text : lines(log))
        if (std::regex_search(text, m, refused)) tasks.insert(m[1]);
    return tasks;
}

void dropRunsOf(std::map<unsigned, std::vector<std::string>>& runs, const std::set<std::string>& tasks) {
    for (auto& cpu : runs)
        cpu.second.erase(std::remove_if(cpu.second.begin(), cpu.second.end(),
                                        [&](const std::string& run) {
                                            // The tid is the second word: in "2 41 100 180 3" it
                                            // starts at index 2 and ends before the next space. A
                                            // processor whose runs all go keeps its empty list in
                                            // the map.
                                            const size_t from = run.find(' ') + 1;
                                            return tasks.count(run.substr(from, run.find(' ', from) - from)) != 0;
                                        }),
                         cpu.second.end());
}

std::string tenureDifference(const std::multiset<std::string>& stored, const std::multiset<std::string>& expected) {
    std::vector<std::string> extra, missing;
    // Duplicates count: a line stored twice but expected once is listed once as extra. The totals
    // cover every difference, though at most eight lines of each side are shown.
    std::set_difference(stored.begin(), stored.end(), expected.begin(), expected.end(), std::back_inserter(extra));
    std::set_difference(expected.begin(), expected.end(), stored.begin(), stored.end(), std::back_inserter(missing));
    std::string text = "stored only (" + std::to_string(extra.size()) + "):\n";
    for (size_t i = 0; i < extra.size() && i < 8; ++i) text += "  " + extra[i] + "\n";
    text += "expected only (" + std::to_string(missing.size()) + "):\n";
    for (size_t i = 0; i < missing.size() && i < 8; ++i) text += "  " + missing[i] + "\n";
    return text;
}

}  // namespace qltest
