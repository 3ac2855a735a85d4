/*
 * Parks threads on one condition variable that serves both the start count and the release, under
 * one mutex.
 */
#include "ParkedThreads.h"

namespace qltest {

ParkedThreads::ParkedThreads(int count) {
    for (int i = 0; i < count; ++i)
        threads_.emplace_back([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            ++started_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
        });
    std::unique_lock<std::mutex> lock(mutex_);
    // Waiting gives up the mutex, so the new threads can count themselves in.
    changed_.wait(lock, [this, count] { return started_ == count; });
}

ParkedThreads::~ParkedThreads() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
}

}  // namespace qltest
