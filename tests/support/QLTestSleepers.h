// Test and benchmark support: a set of threads that wait until the object
// goes away, to give a process a known number of extra threads.
#ifndef QLTESTS_QLTESTSLEEPERS_H
#define QLTESTS_QLTESTSLEEPERS_H

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace QLTest {

class Sleepers {
public:
    explicit Sleepers(int count) {
        for (int i = 0; i < count; ++i)
            threads_.emplace_back([this] {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return done_; });
            });
    }
    ~Sleepers() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }
    Sleepers(const Sleepers&) = delete;
    Sleepers& operator=(const Sleepers&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace QLTest

#endif
