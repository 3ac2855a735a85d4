// Test probe: the perf recorder's collect over data files given on the
// command line, in a fresh process (the tracepoint tables and the field
// indexes are made once per process), inside the mount namespace the test
// made. Log entries go where the QL_PRINT_* switches send them.
//   usage: ql_perf_data_probe [OPTIONS]
//   --formats DIR    takes the scheduler and system-call tracepoint formats
//                    from DIR/sched_switch, DIR/sys_enter and DIR/sys_exit
//                    instead of those the recorder discovered
//   --sched FILE, --syscall FILE, --sample FILE   the files to collect
//   --no-kernel      does not load the kernel's symbols
//   --cuts FILE N... instead: collects, as the sample file, each copy of FILE
//                    cut after N bytes, printing "cut N" and the outcome
//   --flips FILE SEED COUNT  instead: collects COUNT copies of FILE with one
//                    bit flipped each (positions from SEED), printing
//                    "flip AT BIT" and the outcome
//   (the outcome: "result R found Q|- truncated 0|1 corrupt 0|1", Q the
//   samples the reader queued)
// Prints "result 0|1", "ticks START END", "files S E" per file in the order
// scheduler, system calls, samples, "lost N", "warning ID" and "error ID" per
// session id, "block KIND BEGIN END COUNT" per attached block, then one line
// per stored tenure, in store order:
//   "tt CPU TID BEGIN END REASON PRIORITY", "sc CPU TID BEGIN END NUMBER FRAMES",
//   "cs CPU PID TID STATE BEGIN END FRAMES" (frames hexadecimal, comma-separated),
//   each followed by "cn PID TID NAME", NAME the name of its process.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "Linux/QLPerfTraceEventFormat.h"
#include "QLProfile/QLPerfTraceRecorderLinux.h"
#include "QLCore/QLErrorManager.h"
#include "QLCore/QLLogging.h"
#include "QLProfile/QLProfileErrorIds.h"
#include "QLProfile/QLAbstractCallStackTenure.h"
#include "QLProfile/QLAbstractSystemCallTenure.h"
#include "QLProfile/QLAbstractThreadTenure.h"
#include "QLProfile/QLProcess.h"
#include "QLProfile/QLSessionConfig.h"
#include "QLProfile/QLSessionDataCallStackTenures.h"
#include "QLProfile/QLSessionDataSystemCallTenures.h"
#include "QLProfile/QLSessionDataThreadTenures.h"
#include "QLProfile/QLSessionProfile.h"
#include "QLProfile/QLSystemCallTenureArchiver.h"
#include "QLProfile/QLThreadTenureArchiver.h"
#include "QLProfile/QLUniqueCallStackTenureArchiver.h"

using namespace Quellora;

namespace {

class Probe : public QLPerfTraceRecorderLinux {
public:
    using QLPerfTraceRecorderLinux::QLPerfTraceRecorderLinux;

    bool collectNow() {
        profile_.reset(new QLSessionProfile(config_, startTime_, endTime_, false, true));
        return _collect();
    }
    // Collects `bytes` as the sample file, written next to `like`, and
    // prints the result, how many samples the reader queued and whether it
    // found the data truncated (from its log).
    void collectBytes(const std::string& like, const std::string& bytes) {
        sampleDataPath = like + ".copy";
        std::ofstream(sampleDataPath, std::ios::binary | std::ios::trunc) << bytes;
        sessionErrors_.clearWarnings();
        _QLLogDebug = true;
        StartCaptureLog();
        const bool result = collectNow();
        std::string log;
        StopCaptureLog(log);
        const size_t found = log.find("DEBUG: found ");
        std::cout << " result " << result << " found "
                  << (found == std::string::npos ? std::string("-")
                                                 : log.substr(found + 13, log.find(' ', found + 13) - found - 13))
                  << " truncated " << (log.find("truncated event data detected") != std::string::npos) << " corrupt "
                  << sessionErrors_.testWarningId(QLSamplerWarningBufferCorrupt) << std::endl;
    }
    const boost::shared_ptr<QLSessionProfile>& profile() const { return profile_; }
    const boost::shared_ptr<QLUniqueCallStackTenureArchiver>& callStacks() const { return store_; }
    uint64_t lost() const { return lostSampleCount_; }
};

void install(const std::string& directory) {
    // The recorder's own discovery first, so that it never runs later over
    // the formats put in its place.
    QLPerfTraceRecorderLinux::_discoverPerfTraceEventFormats();
    const auto load = [&](const char* name, boost::shared_ptr<QLPerfTraceEventFormat>& format, uint64_t& id) {
        format.reset(new QLPerfTraceEventFormat(directory + "/" + name));
        id = format->id();
        QLPerfTraceRecorderLinux::traceEventIdFormatMap_[id] = format;
        QLPerfTraceRecorderLinux::traceEventNameFormatMap_[format->name()] = format;
    };
    load("sched_switch", QLPerfTraceRecorderLinux::schedSwitchEventFormat_,
         QLPerfTraceRecorderLinux::schedSwitchEventId_);
    load("sys_enter", QLPerfTraceRecorderLinux::rawSyscallEnterEventFormat_,
         QLPerfTraceRecorderLinux::rawSyscallEnterEventId_);
    load("sys_exit", QLPerfTraceRecorderLinux::rawSyscallExitEventFormat_,
         QLPerfTraceRecorderLinux::rawSyscallExitEventId_);
}

std::string framesText(const std::vector<uint64_t>& frames) {
    std::ostringstream text;
    text << std::hex;
    for (size_t i = 0; i < frames.size(); ++i) text << (i ? "," : "") << frames[i];
    return frames.empty() ? "-" : text.str();
}

}  // namespace

int main(int argc, char** argv) {
    boost::shared_ptr<QLSessionConfig> config(new QLSessionConfig(QLSessionConfig::TRIGGER_TIMER_OS));
    config->schedTraceConfig->setEnabled(true);
    config->syscallTraceConfig->setEnabled(true);
    std::string formats, sched, syscall, sample, cuts, flips;
    std::vector<uint64_t> cutPoints;
    uint64_t seed = 0, flipCount = 0;
    bool kernel = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--formats") {
            formats = next, ++i;
        } else if (a == "--sched") {
            sched = next, ++i;
        } else if (a == "--syscall") {
            syscall = next, ++i;
        } else if (a == "--sample") {
            sample = next, ++i;
        } else if (a == "--cuts") {
            cuts = next, ++i;
            while (i + 1 < argc) cutPoints.push_back(std::strtoull(argv[++i], nullptr, 10));
        } else if (a == "--flips" && i + 3 < argc) {
            flips = next;
            seed = std::strtoull(argv[i + 2], nullptr, 10);
            flipCount = std::strtoull(argv[i + 3], nullptr, 10);
            i += 3;
        } else if (a == "--no-kernel") {
            kernel = false;
        } else {
            std::cerr << "unknown option " << a << std::endl;
            return 2;
        }
    }
    Probe recorder(config);
    if (!formats.empty()) install(formats);
    recorder.setGatherKernelSymbols(kernel);
    if (!cuts.empty() || !flips.empty()) {
        std::ifstream in(cuts.empty() ? flips : cuts, std::ios::binary);
        const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const uint64_t at : cutPoints) {
            std::cout << "cut " << at;
            recorder.collectBytes(cuts, whole.substr(0, at));
        }
        std::mt19937_64 random(seed);
        for (uint64_t n = 0; n < flipCount && !whole.empty(); ++n) {
            std::string copy = whole;
            const uint64_t at = random() % copy.size();
            const unsigned bit = static_cast<unsigned>(random() % 8);
            copy[at] = static_cast<char>(copy[at] ^ (1u << bit));
            std::cout << "flip " << at << " " << bit;
            recorder.collectBytes(flips, copy);
        }
        std::cout << "done" << std::endl;
        return 0;
    }
    recorder.schedTraceDataPath = sched;
    recorder.syscallTraceDataPath = syscall;
    recorder.sampleDataPath = sample;
    const bool result = recorder.collectNow();

    std::cout << "result " << result << "\nticks " << recorder.startTick() << " " << recorder.endTick() << "\nfiles "
              << recorder.schedTraceStartTick << " " << recorder.schedTraceEndTick << "\nfiles "
              << recorder.syscallTraceStartTick << " " << recorder.syscallTraceEndTick << "\nfiles "
              << recorder.sampleStartTick << " " << recorder.sampleEndTick << "\nlost " << recorder.lost() << "\n";
    QLErrorManager errors;
    recorder.getSessionErrors(errors, false);
    for (const std::string& id : errors.warningIds()) std::cout << "warning " << id << "\n";
    for (const std::string& id : errors.errorIds()) std::cout << "error " << id << "\n";
    const QLSessionProfile& profile = *recorder.profile();
    if (profile.threadTenureData())
        std::cout << "block thread " << profile.threadTenureData()->beginTick() << " "
                  << profile.threadTenureData()->endTick() << " " << profile.threadTenureData()->samples().size()
                  << "\n";
    if (profile.systemCallData())
        std::cout << "block syscall " << profile.systemCallData()->beginTick() << " "
                  << profile.systemCallData()->endTick() << " " << profile.systemCallData()->samples().size() << "\n";
    if (profile.callStackData())
        std::cout << "block callstack " << profile.callStackData()->beginTick() << " "
                  << profile.callStackData()->endTick() << " " << profile.callStackData()->samples().size() << "\n";

    if (recorder.threadTenureArchiver)
        for (const auto& t : recorder.threadTenureArchiver->samples())
            std::cout << "tt " << t->context().processorIndex() << " " << t->context().threadId().nativeIdentifier()
                      << " " << t->beginTick() << " " << t->endTick() << " " << t->endReason() << " " << t->priority()
                      << "\n";
    std::vector<uint64_t> frames;
    if (recorder.systemCallTenureArchiver)
        for (const auto& s : recorder.systemCallTenureArchiver->samples()) {
            s->getFrames(frames);
            std::cout << "sc " << s->context().processorIndex() << " " << s->context().threadId().nativeIdentifier()
                      << " " << s->beginTick() << " " << s->endTick() << " " << s->number() << " " << framesText(frames)
                      << "\n";
        }
    if (recorder.callStacks())
        for (const auto& c : recorder.callStacks()->samples()) {
            c->getFrames(frames);
            const QLThreadId& thread = c->context().threadId();
            std::cout << "cs " << c->context().processorIndex() << " " << thread.asProcessId().nativeIdentifier() << " "
                      << thread.nativeIdentifier() << " " << c->context().threadState() << " " << c->beginTick() << " "
                      << c->endTick() << " " << framesText(frames) << "\n";
            const boost::shared_ptr<QLProcess> process = QLProcess::processWithId(thread.asProcessId());
            std::cout << "cn " << thread.asProcessId().nativeIdentifier() << " " << thread.nativeIdentifier() << " "
                      << (process ? process->name() : std::string()) << "\n";
        }
    std::cout << "done" << std::endl;
    return 0;
}
