// Timer machinery on a Boost.Asio event loop with one waitable timer on the
// steady clock, run by a real-time thread of the timer's own.
#ifndef QLCORE_QLTIMERIMPLBOOSTASIO_H
#define QLCORE_QLTIMERIMPLBOOSTASIO_H

#include <sys/types.h>

#include <atomic>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include "QLTimerImpl.h"

namespace Quellora {

class QLTimerImplBoostAsio : public QLTimerImpl {
public:
    QLTimerImplBoostAsio(QLTimer* owner, double interval, bool repeats);
    ~QLTimerImplBoostAsio() override;

    bool start() override;
    bool cancel() override;

    void _scheduleTimer(bool fromLastExpiry);
    void _ioserviceThread();
    void _handleTimerExpire(const boost::system::error_code& error);

private:
    bool _onTimerThread() const;
    void _endThread();

    boost::asio::io_context ioService_;
    boost::shared_ptr<boost::thread> timerThread_;
    boost::asio::steady_timer deadlineTimer_;
    // Serialises start and cancel from threads other than the timer thread.
    boost::mutex controlLock_;
    std::atomic<pid_t> timerThreadTid_{0};
    // Waits started so far; the timer thread's alone.
    unsigned long scheduleCount_ = 0;
};

}  // namespace Quellora

#endif
