// The driver buffer of the kernel-driver samplers. Each read drains what
// the driver holds into one temporary window file, counts the samples in it
// and applies the session's adaptive-sampling and sample-limit settings: it
// asks the driver to lengthen its sampling interval, drops the oldest
// windows, or tells the read thread that the recording must stop. At collect
// time the sampler decodes the window files and closes the buffer, which
// deletes them, except those whose stream was corrupt.
//
// No lock: `read` runs only on the sampler's read thread while a recording
// is active; `open`, `getFileBuffers`, `close` and the counts are used by the
// sampler before it starts that thread or after it has stopped it.
#ifndef QLPROFILE_QLDRIVERBUFFERWINDOW_H
#define QLPROFILE_QLDRIVERBUFFERWINDOW_H

#include "QLProfile/QLProfileExport.h"

#include <cstdint>
#include <deque>
#include <string>

#include <boost/shared_ptr.hpp>

#include "QLProfile/QLDriverBuffer.h"
#include "QLProfile/QLFileBufferId.h"

namespace Quellora {

class QLSessionConfig;

class QLPROFILE_EXPORT QLDriverBufferWindow : public QLDriverBuffer {
public:
    // Set when the library loads from the presence of
    // QL_TRACE_DRIVER_BUFFER_WINDOW (any value, the empty one included): with
    // DEBUG entries on, every record a read counts is logged.
    static bool trace_;

    explicit QLDriverBufferWindow(const boost::shared_ptr<QLDriverFilesystem>& filesystem);
    // Closes: the window files that are not corrupted are deleted.
    ~QLDriverBufferWindow() override;

    using QLDriverBuffer::open;
    // Starts a recording: closes (see close), opens the buffer file and, when
    // that worked, keeps the configuration and sets the counts to 0, the
    // adapt factor to 1 and both flags to false. False, with this class's
    // members unchanged, when the buffer cannot be opened.
    bool open(const boost::shared_ptr<QLSessionConfig>& config);
    // One read of the driver's whole buffer into a new window file (none for
    // a read of less than a word), counted, then the adaptive and limit
    // steps. Answers the bytes the driver delivered, or 0 when the sample
    // limit's stop action fired (then sampleLimitReached() is true). Throws
    // QLException for a missing configuration, a closed buffer, an invalid
    // threshold or limit, a failed read, a window file that cannot be
    // written and an unknown limit action. A corrupt stream is a WARNING:
    // the window is written whole and kept with its corrupted mark.
    int read() override;
    // Closes the buffer file and deletes the window files that are not
    // corrupted; the list is emptied.
    void close() override;

    std::deque<QLFileBufferId>& getFileBuffers() { return fileBuffers; }
    // The stop action of the sample limit fired since the last open.
    bool sampleLimitReached() const { return limitReached; }

    // Read by the sampler; written only by the buffer.
    // Samples in the windows now held: shrinks when a window is dropped and
    // starts again at 0 after each rate change.
    uint64_t heldSampleCount;
    // Samples counted since open.
    uint64_t totalSampleCount;
    // The window files, oldest first.
    std::deque<QLFileBufferId> fileBuffers;
    // The sampling-interval factor the driver last announced.
    int32_t adaptFactor;
    boost::shared_ptr<QLSessionConfig> config;
    // Some window since open ended in a corrupt stream.
    bool corrupted;

    // Counts the samples of one read's stream (`bytes` bytes of driver words
    // of `pointerSize` bytes) as read does, updating the sample counts and
    // the adapt factor; false when the stream is corrupt (logged).
    bool _countWindow(const void* data, uint64_t bytes, uint64_t& samples);

private:
    bool limitReached;
};

}  // namespace Quellora

#endif
