// Threads that wait, doing nothing, until the object goes away: they give a
// process a known number of extra tasks for tests and benchmarks.
#ifndef QLTESTS_PARKEDTHREADS_H
#define QLTESTS_PARKEDTHREADS_H

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace qltest {

class ParkedThreads {
public:
    // Returns once every thread has started.
    explicit ParkedThreads(int count);
    // Releases and joins the threads.
    ~ParkedThreads();
    ParkedThreads(const ParkedThreads&) = delete;
    ParkedThreads& operator=(const ParkedThreads&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int started_ = 0;
    bool released_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace qltest

#endif
