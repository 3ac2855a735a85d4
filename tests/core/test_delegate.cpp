/*
 * Checks observer lists taking one or two arguments, and the text naming an object's dynamic type.
 * The delegate tests register callables, notify, and compare the effects with an exact
 * expectation, so call order matters as much as membership. An observer is removed by handing over
 * an equal callable; boost::bind results serve for this because they can be compared, while
 * lambdas cannot. Tests that look at log text start a LogCapture before notifying and read it
 * through stop() afterwards.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <boost/bind/bind.hpp>

#include "LogCapture.h"
#include "QLCore/DynamicClassName.h"
#include "QLCore/QLDelegate.h"
#include "QLCore/QLLogging.h"
#include "Text.h"

using namespace Quellora;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Writes its name and the received arguments to a vector it does not own, so several recorders can
// share one list and show their relative order. The vector and the recorder must outlive the
// delegate calls, since the observers are bound to the recorder's address.
struct Recorder {
    std::vector<std::string>* calls;
    std::string name;
    void onValue(int v) { calls->push_back(name + ":" + std::to_string(v)); }
    void onPair(int a, int b) { calls->push_back(name + ":" + std::to_string(a) + "," + std::to_string(b)); }
};

// Serves as a callable whose type differs from the stored bind objects; it is passed to
// removeObserver without having been added.
void freePair(int, int) {}

size_t count(const std::string& text, const std::string& what) { return qltest::countOccurrences(text, what); }

}  // namespace

TEST(Delegate, EmptyDelegateDoesNothing) {
    qltest::LogCapture log;
    QLDelegate1<int> delegate;
    delegate.notifyObservers(1);
    EXPECT_EQ(log.stop(), "");
}

TEST(Delegate, AddedTwiceIsCalledTwiceAndRemovedTogether) {
    std::vector<std::string> calls;
    Recorder a{&calls, "a"}, b{&calls, "b"};
    QLDelegate1<int> delegate;
    delegate.addObserver(boost::bind(&Recorder::onValue, &a, boost::placeholders::_1));
    delegate.addObserver(boost::bind(&Recorder::onValue, &b, boost::placeholders::_1));
    delegate.addObserver(boost::bind(&Recorder::onValue, &a, boost::placeholders::_1));
    delegate.notifyObservers(7);
    EXPECT_THAT(calls, ElementsAre("a:7", "b:7", "a:7"));

    calls.clear();
    // This is a newly built bind object, so removal must go by equality and not by identity. Both
    // entries for a match and go, which leaves b alone.
    delegate.removeObserver(boost::bind(&Recorder::onValue, &a, boost::placeholders::_1));
    delegate.notifyObservers(8);
    EXPECT_THAT(calls, ElementsAre("b:8"));
}

TEST(Delegate, RemoveMatchesObjectAndBoundValues) {
    std::vector<std::string> calls;
    Recorder a{&calls, "a"}, other{&calls, "other"};
    QLDelegate2<int, int> delegate;
    // The fixed 5 replaces the second argument: notifying with (1, 2) records "a:1,5" here and
    // "a:1,2" from the next observer.
    delegate.addObserver(boost::bind(&Recorder::onPair, &a, boost::placeholders::_1, 5));
    delegate.addObserver(boost::bind(&Recorder::onPair, &a, boost::placeholders::_1, boost::placeholders::_2));
    // Another object of the same class, other bound values, a callable of
    // another type: none of them is stored, nothing is removed.
    delegate.removeObserver(boost::bind(&Recorder::onPair, &other, boost::placeholders::_1, boost::placeholders::_2));
    // Differs from the first stored observer in the bound value alone, 6 against 5, which is
    // enough to prevent a match.
    delegate.removeObserver(boost::bind(&Recorder::onPair, &a, boost::placeholders::_1, 6));
    delegate.removeObserver(&freePair);
    delegate.notifyObservers(1, 2);
    EXPECT_THAT(calls, ElementsAre("a:1,5", "a:1,2"));

    calls.clear();
    delegate.removeObserver(boost::bind(&Recorder::onPair, &a, boost::placeholders::_1, 5));
    delegate.notifyObservers(3, 4);
    EXPECT_THAT(calls, ElementsAre("a:3,4"));
}

TEST(Delegate, ChangesDuringNotificationApplyToTheNextOne) {
    std::vector<std::string> calls;
    QLDelegate1<int> delegate;
    boost::function<void(int)> late = [&](int v) { calls.push_back("late:" + std::to_string(v)); };
    Recorder victim{&calls, "victim"};
    // The callback changes the list it is being called from. Notification 1 still runs first and
    // victim, although victim has been removed by then, and late waits until notification 2. The v
    // == 1 test keeps the second round from adding late again.
    delegate.addObserver([&](int v) {
        calls.push_back("first:" + std::to_string(v));
        if (v == 1) {
            delegate.addObserver(late);
            delegate.removeObserver(boost::bind(&Recorder::onValue, &victim, boost::placeholders::_1));
        }
    });
    delegate.addObserver(boost::bind(&Recorder::onValue, &victim, boost::placeholders::_1));
    delegate.notifyObservers(1);
    EXPECT_THAT(calls, ElementsAre("first:1", "victim:1"));
    calls.clear();
    delegate.notifyObservers(2);
    EXPECT_THAT(calls, ElementsAre("first:2", "late:2"));
}

TEST(Delegate, ThrowingObserversAreLoggedAndSkipped) {
    struct Case {
        const char* name;
        // boost::function gives the different lambdas and the empty callable one common type, so
        // they fit in the same table.
        boost::function<void(int)> thrower;
        const char* entry;  // the message, up to the place
    };
    const Case cases[] = {
        {"standard exception", [](int) { throw std::runtime_error("boom"); },
         "ERROR: caught exception during delegate callback - boom  [QLDelegate:"},
        {"integer", [](int) { throw 42; }, "ERROR: caught exception during delegate callback  [QLDelegate:"},
        {"empty callable", boost::function<void(int)>(),
         "ERROR: caught exception during delegate callback - call to empty boost::function  [QLDelegate:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The thrower sits between observers 1 and 3. Seeing both numbers proves that the
        // exception neither left notifyObservers nor ended the round.
        std::vector<int> called;
        QLDelegate1<int> delegate;
        delegate.addObserver([&](int) { called.push_back(1); });
        delegate.addObserver(c.thrower);
        delegate.addObserver([&](int) { called.push_back(3); });
        qltest::LogCapture log;
        delegate.notifyObservers(0);
        const std::string text = log.stop();
        EXPECT_THAT(called, ElementsAre(1, 3));
        EXPECT_THAT(text, HasSubstr(c.entry));
        // HasSubstr alone would accept repeated entries, so the count makes sure that one throw
        // gives one error line.
        EXPECT_EQ(count(text, "ERROR:"), 1u) << text;
    }
}

TEST(Delegate, ExceptionsAreDroppedSilentlyWithErrorSwitchesOff) {
    qltest::LogCapture log;
    // This switch is a global, set after the capture has begun and before notifying. The exception
    // must still be swallowed, so the second observer runs and stores 2 + 3 = 5.
    _QLLogError = false;
    QLDelegate2<int, int> delegate;
    int after = 0;
    delegate.addObserver([](int, int) { throw std::runtime_error("quiet"); });
    delegate.addObserver([&](int a, int b) { after = a + b; });
    delegate.notifyObservers(2, 3);
    EXPECT_EQ(after, 5);
    EXPECT_EQ(log.stop(), "");
}

TEST(Delegate, ReferenceArgumentsReachObserversUnchanged) {
    struct Owner {
        int value = 0;
    } owner;
    QLDelegate1<Owner&> delegate;
    delegate.addObserver([](Owner& o) { o.value += 1; });
    delegate.addObserver([](Owner& o) { o.value *= 10; });
    delegate.notifyObservers(owner);
    // Starting from 0, adding 1 and then multiplying by 10 gives 10. The opposite order would give
    // 1, and observers working on copies would leave 0.
    EXPECT_EQ(owner.value, 10);
}

namespace Outer {
namespace Inner {
struct Base {
    virtual ~Base() {}
};
struct Derived : Base {};
template <typename T>
struct Holder : Base {};
}  // namespace Inner
}  // namespace Outer

struct Plain {};

TEST(DynamicClassName, NamesTheDynamicType) {
    Outer::Inner::Derived derived;
    const Outer::Inner::Base& base = derived;
    Outer::Inner::Holder<int> holder;
    // The reference has static type Base, so the expected name can come only from the object's
    // run-time type, for which Base needs its virtual destructor.
    EXPECT_EQ(DynamicClassName(base, false), "Outer::Inner::Derived");
    EXPECT_EQ(DynamicClassName(base, true), "Derived");
    EXPECT_EQ(DynamicClassName(Plain(), false), "Plain");
    EXPECT_EQ(DynamicClassName(Plain(), true), "Plain");
    EXPECT_EQ(DynamicClassName(holder, false), "Outer::Inner::Holder<int>");
    // The rule keeps what follows the last "::", also inside template arguments.
    Outer::Inner::Holder<Plain> plainHolder;
    // Plain is at global scope on purpose: its name adds no "::" inside the angle brackets, so the
    // last one is the one before Holder.
    EXPECT_EQ(DynamicClassName(plainHolder, true), "Holder<Plain>");
}
