// A shared pointer made on first read: nothing is made before a read, the
// maker runs once whatever the number of readers, a value given first keeps
// the maker from running, and a maker that throws runs again.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <thread>
#include <vector>

#include "QLCore/QLLazySharedPointer.h"

using Quellora::QLLazySharedPointer;

namespace {

std::atomic<bool> made{false};
std::atomic<int> failuresLeft{0};

boost::shared_ptr<int> makeSeven() {
    made = true;
    if (failuresLeft > 0) {
        --failuresLeft;
        throw std::runtime_error("not yet");
    }
    return boost::shared_ptr<int>(new int(7));
}

}  // namespace

TEST(LazySharedPointer, MadeOnceOnFirstRead) {
    made = false;
    QLLazySharedPointer<int> lazy(&makeSeven);
    EXPECT_FALSE(made);
    // Every reader sees the one value made.
    std::vector<const int*> seen(8, nullptr);
    std::vector<std::thread> readers;
    for (std::size_t i = 0; i < seen.size(); ++i)
        readers.emplace_back([&lazy, &seen, i] { seen[i] = lazy.get().get(); });
    for (std::thread& t : readers) t.join();
    EXPECT_TRUE(made);
    const boost::shared_ptr<int> copy = lazy;
    ASSERT_TRUE(copy);
    EXPECT_EQ(*copy, 7);
    for (const int* value : seen) EXPECT_EQ(value, copy.get());
}

TEST(LazySharedPointer, GivenValuesWinOverTheMaker) {
    made = false;
    QLLazySharedPointer<int> lazy(&makeSeven);
    lazy.reset(new int(3));
    EXPECT_EQ(*lazy, 3);
    lazy = boost::shared_ptr<int>();
    EXPECT_FALSE(lazy);
    lazy.reset(new int(4));
    EXPECT_EQ(*lazy.operator->(), 4);
    EXPECT_FALSE(made);
}

TEST(LazySharedPointer, AMakerThatThrowsRunsAgain) {
    failuresLeft = 1;
    QLLazySharedPointer<int> lazy(&makeSeven);
    EXPECT_THROW(lazy.get(), std::runtime_error);
    EXPECT_EQ(*lazy, 7);
}
