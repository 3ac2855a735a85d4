// The common base of the system-wide samplers over an oprofile-style kernel
// driver: the driver's windowed buffer, the read thread that drains it at
// the highest real-time priority while a recording runs, the handshake that
// lets start enable the driver only once that thread runs, and the stop of
// a recording whose sample limit was reached, made from a thread of its own.
//
// Locks, in order: the recorder lock, then readThreadMutex (which guards only
// readThreadRunning). The read thread never waits for the recorder lock: it
// only tries it while the recording is active, so stop and abort can join it
// with the lock held. A read thread that did not end in time, or that ended
// the recording itself, is kept; whoever next touches the buffer (collect,
// the buffer's close, the next start, the destructor) asks the driver to
// flush and joins it first.
#ifndef QLPROFILE_QLSAMPLERLINUX_H
#define QLPROFILE_QLSAMPLERLINUX_H

#include "QLProfile/QLProfileExport.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "QLCore/QLBoostConfig.h"

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include "QLProfile/QLFileBufferId.h"
#include "QLProfile/QLSampler.h"

namespace Quellora {

class QLDriverBufferWindow;
class QLProfileDriverLinux;
class QLUniqueCallStackTenureArchiver;

class QLPROFILE_EXPORT QLSamplerLinux : public QLSampler {
public:
    explicit QLSamplerLinux(const boost::shared_ptr<QLSessionConfig>& config);
    // Joins a limit thread still running; a subclass has ended the read
    // thread (see _finishThreads) before it deleted the buffer.
    ~QLSamplerLinux() override;

    // "Failed to stop profile driver." for QLSamplerLinuxErrorFailedToStop,
    // else the sampler's texts, then the driver's (QLProfileDriverErrorNoDriver
    // when a start found no driver loaded).
    bool getErrorMessage(std::ostream& os, const std::string& errorId) const override;
    bool getWarningMessage(std::ostream& os, const std::string& warningId) const override;

    // False while a recording runs; otherwise the recorder's configuration
    // and then the driver's are replaced (the driver's answer is its own
    // concern: a mode the driver cannot reach is the driver's configuration
    // error, not a false here).
    bool setConfig(const boost::shared_ptr<QLSessionConfig>& config) override;

protected:
    // Ends an active recording with the sample-limit reason; a failed stop
    // is logged and becomes an abort.
    void _sampleLimitInternal() override;
    // The read thread: takes SCHED_RR at its highest priority (a refusal is
    // a WARNING), reports that it runs, then reads the buffer until a read
    // fails or the recording is no longer active. An empty read waits 1 ms
    // and reads again, unless the buffer reached its sample limit: then a
    // limit thread stops the recording. An exception aborts the recording.
    void _readBufferThreadBody();

    // The steps of a recording that both drivers' samplers share, over the
    // driver a subclass's constructor hands to _attachDriver.
    //
    // The constructor's: call stacks and kernel symbols on, the
    // configuration handed to the driver through setConfig, and the
    // windowed buffer made over the driver's control directory.
    void _attachDriver(QLProfileDriverLinux& driver);
    // _start after the sampler's own: the driver set up for the call-stack
    // wish, the buffer opened, the read thread started and, once it runs,
    // sampling enabled with the start stamps taken from `tickClock` just
    // before. False, with its ERROR, at the first step that fails.
    bool _startRecording(uint64_t (*tickClock)());
    // When a stop shuts the driver down: each driver keeps the order its
    // sampler has always had. The own driver is shut down once the read
    // thread has drained what the flush gave it; the oprofile driver first
    // (its shutdown only ends idle polling, which the read does not need).
    // An abort, which keeps nothing, always shuts down first.
    enum StopOrder { SHUTDOWN_AFTER_JOIN, SHUTDOWN_BEFORE_JOIN };
    // _stop: sampling disabled, the end stamps taken from `tickClock`, the
    // buffer flushed, the read thread joined and the driver shut down in
    // `order`, the thread registry refreshed. A driver that could not be
    // disabled still gets all of it; then QLSamplerLinuxErrorFailedToStop is
    // set and QLException "failed to disable sampling" thrown at the end.
    bool _stopRecording(uint64_t (*tickClock)(), StopOrder order);
    // _abort: the store dropped, and the recording ended at the driver as
    // _endAbortedRecording does.
    bool _abortRecording();
    // _collect: once no read thread is left, the drained buffer judged
    // (_checkDrainedBuffer), its window files handed to `decode` when there
    // is enough to decode, the buffer closed and the call-stack block, with
    // ticks from the recording's start, handed to the session profile. With
    // `scaleConfig`, a changed sampling interval (an adapt factor other
    // than 1) leaves the recorder a copy of its configuration scaled by it.
    bool _collectRecording(const std::function<void(std::deque<QLFileBufferId>&)>& decode, bool scaleConfig);

    // Starts readThread and waits until it runs (the start handshake).
    void _startReadThread();
    // Joins the read thread within 10 s. False, with readThread kept, when
    // it did not end in time or when called on the read thread itself (each
    // with its WARNING).
    bool _joinReadThread();
    // For a read thread kept by _joinReadThread: asks the driver to flush,
    // so that a blocked read returns, and joins it, within 10 s or, with
    // `forever`, for as long as it takes. True when no read thread is left.
    bool _finishReadThread(bool forever = false);
    // Ends both threads before the buffer goes: the subclass destructor's
    // first step.
    void _finishThreads();
    // The subclass destructor's whole work, while the subclass's own abort
    // can still run: aborts a recording left active (it would keep the
    // driver sampling into a buffer about to go), ends both threads and
    // deletes the buffer.
    void _abortAndDeleteBuffer();
    // An aborted recording's end at the driver: sampling off, the buffer
    // flushed, the driver shut down, and the buffer closed once no read
    // thread can touch it (at once on the read thread itself, which reads
    // nothing more; a thread that did not end in time keeps it until the
    // next start or the destructor has joined it).
    void _endAbortedRecording();
    // Collect's verdict on the drained buffer, as session warnings and
    // errors: an overflow or corruption, a sample limit reached, a changed
    // interval, and too few records (false then: nothing to decode).
    bool _checkDrainedBuffer();
    // Room in the store for the samples of the window files, before they
    // are decoded, up to what the sample limit leaves. Only a hint: a
    // sample takes two words at least, which bounds what a damaged count
    // asks for, and room the memory cannot give is not taken.
    static void _reserveSamples(QLUniqueCallStackTenureArchiver& store, const std::deque<QLFileBufferId>& files,
                                bool limitEnabled, uint64_t limit);

    QLDriverBufferWindow* buffer;
    std::unique_ptr<boost::thread> readThread;
    boost::mutex readThreadMutex;
    boost::condition_variable readThreadCondition;
    bool readThreadRunning;
    bool is64Bit;
    // The subclass's driver, which the subclass keeps; null until
    // _attachDriver.
    QLProfileDriverLinux* linuxDriver;

private:
    // Tries the recorder lock until it has it or the recording `generation`
    // has ended, then stops it at its sample limit.
    void _limitThreadBody(uint64_t generation);
    // Aborts the recording from the read thread, unless it ended meanwhile.
    void _abortFromReadThread();
    // Joins the limit thread of an earlier recording (it gives up once its
    // recording is over); not from the limit thread itself.
    void _finishLimitThread();

    std::unique_ptr<boost::thread> limitThread_;
    // Counts recordings, so that a limit thread knows whether its own is
    // the one running.
    std::atomic<uint64_t> generation_;
};

}  // namespace Quellora

#endif
