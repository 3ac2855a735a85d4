/*
 * Stores a driver's sample stream as a queue of temporary files, one for each read that brought
 * whole words, so that old samples can be dropped file by file. read() fills the staging string,
 * has _countWindow count the samples in it, writes it out and then applies the adaptive or the
 * limit policy. Both policies go by heldSampleCount, which they may lower, while totalSampleCount
 * only grows until the next open(). The open() that takes the session config must come before
 * read(), which throws without one.
 */
#include "QLProfile/QLDriverBufferWindow.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "QLCore/QLException.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "Linux/QLDriverEventStream.h"
#include "QLProfile/QLSessionConfig.h"

namespace Quellora {

// Looked up once, when the program's static objects are set up; setting the variable later has no
// effect.
bool QLDriverBufferWindow::trace_ = std::getenv("QL_TRACE_DRIVER_BUFFER_WINDOW") != nullptr;

namespace {

using Stream = QLDriverEventStream;

// What the corruption warning says of a code whose arguments a read cut off:
// the code's name without its "OP_" and, for most, " sequence".
const char* unterminatedText(uint64_t code) {
    // Only a code that takes arguments can be cut off, so the cases are those with a nonzero
    // argument count in the stream's code tables. A code added there with arguments needs a case
    // here too, or its warning ends in an empty name.
    switch (code) {
        case Stream::OP_CTX_SWITCH_CODE: return "CTX_SWITCH_CODE";
        case Stream::OP_CPU_SWITCH_CODE: return "CPU_SWITCH_CODE sequence";
        case Stream::OP_COOKIE_SWITCH_CODE: return "COOKIE_SWITCH_CODE sequence";
        case Stream::OP_CTX_TGID_CODE: return "CTX_TGID_CODE";
        case Stream::OP_DOMAIN_SWITCH_CODE: return "DOMAIN_SWITCH_CODE";
        case Stream::OP_QL_CPU_SAMPLING_BEGIN_TIMESTAMP_CODE: return "QL_CPU_SAMPLING_BEGIN_TIMESTAMP_CODE sequence";
        case Stream::OP_QL_CPU_SAMPLING_END_TIMESTAMP_CODE: return "QL_CPU_SAMPLING_END_TIMESTAMP_CODE sequence";
        case Stream::OP_QL_SAMPLE_BEGIN_TIMESTAMP_CODE: return "QL_SAMPLE_BEGIN_TIMESTAMP_CODE sequence";
        case Stream::OP_QL_SAMPLE_END_TIMESTAMP_CODE: return "QL_SAMPLE_END_TIMESTAMP_CODE sequence";
        case Stream::OP_QL_ADAPT_SAMPLING_INTERVAL_CODE: return "QL_ADAPT_SAMPLING_INTERVAL_CODE sequence";
        default: return "";
    }
}

}  // namespace

QLDriverBufferWindow::QLDriverBufferWindow(const boost::shared_ptr<QLDriverFilesystem>& filesystem)
    : QLDriverBuffer(filesystem),
      heldSampleCount(0),
      totalSampleCount(0),
      adaptFactor(1),
      corrupted(false),
      limitReached(false) {}

QLDriverBufferWindow::~QLDriverBufferWindow() { QLDriverBufferWindow::close(); }

bool QLDriverBufferWindow::open(const boost::shared_ptr<QLSessionConfig>& sessionConfig) {
    if (!QLDriverBuffer::open()) return false;
    config = sessionConfig;
    heldSampleCount = 0;
    totalSampleCount = 0;
    adaptFactor = 1;
    corrupted = false;
    limitReached = false;
    return true;
}

void QLDriverBufferWindow::close() {
    QLDriverBuffer::close();
    // A corrupted window stays on disk: it is the evidence a user sends in.
    for (const QLFileBufferId& window : fileBuffers)
        if (!window.corrupted && FileExists(window.path)) filesystem->removeTempFile(window.path);
    // Forgets the corrupted windows as well, whose files stay behind. With the list empty, the
    // destructor's later close() finds nothing to remove.
    fileBuffers.clear();
}

// Walks one read's words and adds its samples to the held and total counts as well as to the
// result. A false answer means the walk met a corrupt record; samples counted before that point
// remain counted. For a pair, a trace begin, two pairs, a trace end and a pair, the answer is 3:
// the second pair in the trace is a frame.
bool QLDriverBufferWindow::_countWindow(const void* data, uint64_t bytes, uint64_t& samples) {
    samples = 0;
    const bool tracing = trace_ && (_QLLogDebug || _QLPrintDebug);
    Stream stream(data, static_cast<size_t>(bytes), static_cast<unsigned>(pointerSize));
    // 0 outside a call-stack trace, 1 after its begin, 2 once its sample is
    // taken: the pairs that follow are frames. Every read starts outside.
    int traceState = 0;
    Stream::Record record;
    for (;;) {
        if (!tracing) {
            // Runs of pairs, most of a stream, are counted without being
            // taken apart: outside a trace each is a sample, inside one only
            // the first after its begin.
            const uint64_t pairs = stream.skipPairs();
            // A run of 5 pairs counts 5 in state 0, 1 in state 1 and 0 in state 2.
            const uint64_t counted = traceState == 0 ? pairs : traceState == 1 && pairs != 0 ? 1 : 0;
            // An empty run must leave state 1 alone: another escape record, such as a time stamp,
            // may stand between the trace's begin and its sample.
            if (traceState == 1 && pairs != 0) traceState = 2;
            samples += counted;
            heldSampleCount += counted;
            totalSampleCount += counted;
        }
        switch (stream.next(record)) {
            case Stream::End: return true;
            // Reached only while tracing, since otherwise skipPairs has already consumed the pairs
            // before next() is called. The counting here must therefore agree with the counting of
            // runs above, or switching the trace on would change the results.
            case Stream::Pair:
                if (traceState == 2) {
                    if (tracing)
                        QL_LOG_DEBUG("[" << root() << ":" << record.end << "] FRAME - pc:0x" << std::hex
                                         << record.address);
                    break;
                }
                ++samples;
                ++heldSampleCount;
                ++totalSampleCount;
                if (traceState == 1) traceState = 2;
                if (tracing)
                    QL_LOG_DEBUG("[" << root() << ":" << record.end << "] SAMPLE - pc:0x" << std::hex << record.address
                                     << std::dec << " event:" << record.event);
                break;
            case Stream::Escape:
                // A begin inside an open trace starts afresh, so the next pair counts as a sample
                // again.
                if (record.code == Stream::OP_TRACE_BEGIN_CODE) traceState = 1;
                if (record.code == Stream::OP_TRACE_END_CODE) traceState = 0;
                // The driver sends a cumulative factor, so the newest one replaces the old instead
                // of being multiplied into it.
                if (record.code == Stream::OP_QL_ADAPT_SAMPLING_INTERVAL_CODE)
                    adaptFactor = static_cast<int32_t>(static_cast<uint32_t>(record.arguments[0]));
                if (tracing) {
                    // A domain switch's line is written before its argument
                    // is skipped, so it shows the index after the code.
                    const size_t at = record.code == Stream::OP_DOMAIN_SWITCH_CODE ? record.end - 1 : record.end;
                    // Never null here, because the stream answers Escape only for a code that
                    // codeInfo knows.
                    const Stream::CodeInfo* info = Stream::codeInfo(record.code);
                    std::ostringstream text;
                    text << "[" << root() << ":" << at << "] " << info->name;
                    switch (record.code) {
                        case Stream::OP_CTX_SWITCH_CODE:
                            text << " - tid:" << record.arguments[0] << " tgid/cookie:" << record.arguments[1];
                            break;
                        case Stream::OP_CPU_SWITCH_CODE: text << " - cpuid:" << record.arguments[0]; break;
                        case Stream::OP_COOKIE_SWITCH_CODE:
                            text << " - cookie:0x" << std::hex << record.arguments[0];
                            break;
                        case Stream::OP_CTX_TGID_CODE: text << " - tgid:" << record.arguments[0]; break;
                        case Stream::OP_QL_ADAPT_SAMPLING_INTERVAL_CODE:
                            text << " - adapt factor:" << adaptFactor;
                            break;
                        default:
                            if (info->timeStamp) text << " - timebase:0x" << std::hex << record.arguments[0];
                            break;
                    }
                    QL_LOG_DEBUG(text.str());
                }
                break;
            case Stream::Corrupt:
                switch (record.fault) {
                    case Stream::UnterminatedEscape:
                        QL_LOG_WARNING("[" << root() << "] buffer corrupted - unterminated escape code sequence");
                        break;
                    case Stream::MissingArgument:
                        // The index shown is the one after the escape word and the code word, the
                        // same position a complete domain switch reports.
                        if (tracing && record.code == Stream::OP_DOMAIN_SWITCH_CODE)
                            QL_LOG_DEBUG("[" << root() << ":" << record.begin + 2 << "] OP_DOMAIN_SWITCH_CODE");
                        QL_LOG_WARNING("[" << root() << "] buffer corrupted - unterminated "
                                           << unterminatedText(record.code));
                        break;
                    default:
                        QL_LOG_WARNING("[" << root() << "] buffer corrupted (unknown escape code " << record.code
                                           << ")");
                        break;
                }
                return false;
        }
    }
}

int QLDriverBufferWindow::read() {
    // The checks come before the driver is read, so a bad setting throws without taking any data
    // out of the buffer.
    if (!config) QL_THROW("[" << root() << "] invalid config");
    if (fileDescriptor == -1) QL_THROW("[" << root() << "] invalid file descriptor");
    if (config->adaptiveEnable && config->adaptiveThreshold == 0)
        QL_THROW("[" << root() << "] invalid adaptive sampling threshold");
    if (config->sampleLimitEnable && config->sampleLimit == 0) QL_THROW("[" << root() << "] invalid sample limit");

    int32_t bytes = 0;
    if (!_readStaging(bytes)) QL_THROW("[" << root() << "] failed to read file descriptor");
    // The division is sound because open() gives a descriptor only after accepting the width as 4
    // or 8. With 4-byte words, 4099 bytes make 1024 words, and the last 3 bytes are neither
    // counted nor stored.
    const uint64_t words = static_cast<uint64_t>(bytes) / pointerSize;

    // A read without a whole word adds no window, but the policies below still run on the samples
    // already held.
    if (words != 0) {
        const uint64_t size = words * pointerSize;
        uint64_t samples = 0;
        const bool bad = !_countWindow(staging.data(), size, samples);
        // Only ever set here, so one bad read marks the whole session until the next open(); the
        // window carries its own flag.
        if (bad) corrupted = true;
        std::string path;
        if (!filesystem->createTempFile(path)) QL_THROW("[" << root() << "] failed to create temporary file");
        QL_LOG_DEBUG("copying " << words << " records (" << size << " bytes) to " << path);
        // The whole read goes to the file, also past a corrupt point, in one
        // write. A file that cannot be written is not kept.
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (!file) {
            filesystem->removeTempFile(path);
            QL_THROW("[" << root() << "] failed to open temporary file " << path);
        }
        if (std::fwrite(staging.data(), static_cast<size_t>(size), 1, file) != 1) {
            std::fclose(file);
            filesystem->removeTempFile(path);
            QL_THROW("[" << root() << "] failed to write to temporary file " << path);
        }
        // Buffered data may reach the disk only now, so a full disk can show up here although
        // fwrite succeeded.
        if (std::fclose(file) != 0) {
            // Saved first, since removing the file may overwrite errno.
            const int err = errno;
            filesystem->removeTempFile(path);
            QL_THROW("[" << root() << "] failed to close temporary file " << path << " - " << std::strerror(err));
        }
        QLFileBufferId window;
        window.path = path;
        window.recordCount = words;
        window.sampleCount = samples;
        window.corrupted = bad;
        // New windows go to the back, which keeps the oldest at the front for the wrap policy.
        fileBuffers.push_back(window);
        recordCount += words;
        QL_LOG_DEBUG("[" << root() << "] added file buffer " << path << " consisting of " << words << " records, "
                         << samples << " samples");
    }

    // This branch returns on its own, so the sample limit applies only when adaptive sampling is
    // off or the driver has no "adapt" file.
    if (config->adaptiveEnable && filesystem->exists("adapt")) {
        // While the driver can lengthen its interval, it is asked to instead
        // of dropping or stopping.
        if (heldSampleCount > config->adaptiveThreshold) {
            bool asked = false;
            int fd = -1;
            if (filesystem->openFileDescriptor("adapt", fd)) {
                int32_t written = 0;
                asked = filesystem->writeFileDescriptor(fd, "1", 1, written, false);
                filesystem->closeFileDescriptor(fd);
            }
            // Starting again from 0 means a threshold of 1000 needs 1001 further samples before
            // the next request. After a failed request the count stays, so the next read asks
            // again.
            if (asked)
                heldSampleCount = 0;
            else
                QL_LOG_DEBUG("[" << root() << "] unable to modify the sampling rate");
        }
        return bytes;
    }

    if (!config->sampleLimitEnable) return bytes;
    switch (config->sampleLimitAction) {
        case QLSessionConfig::SAMPLE_LIMIT_ACTION_WRAP:
            // The newest window always stays.
            while (heldSampleCount > config->sampleLimit && fileBuffers.size() >= 2 &&
                   fileBuffers.front().sampleCount < heldSampleCount) {
                const QLFileBufferId& oldest = fileBuffers.front();
                // The window leaves the list even when its file can't be removed, so the loop
                // still moves forward.
                if (FileRemove(oldest.path))
                    QL_LOG_DEBUG("[" << root() << "] removed " << oldest.path << " - " << oldest.sampleCount
                                     << " events");
                else
                    QL_LOG_WARNING("[" << root() << "] unable to remove " << oldest.path << " - " << oldest.sampleCount
                                       << " events");
                // Must come before pop_front, which destroys the entry that "oldest" refers to.
                heldSampleCount -= oldest.sampleCount;
                fileBuffers.pop_front();
            }
            return bytes;
        case QLSessionConfig::SAMPLE_LIMIT_ACTION_STOP:
            if (heldSampleCount > config->sampleLimit) {
                // The 0 returned next looks like an empty read; this flag tells the two apart. The
                // samples just read are already stored in a window.
                limitReached = true;
                return 0;
            }
            return bytes;
        default: QL_THROW("[" << root() << "] unknown sample limit action");
    }
}

}  // namespace Quellora
