// The callback thread with its dispatcher: order and completeness under many
// posters, hosts that block or throw, stop with work outstanding, and the
// module's setters and copies end to end.
#include "CallbackTestSupport.h"
#include "CallbackThread.h"
#include "EventRecords.h"
#include "OrvaneModule.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pthread.h>

#include <array>
#include <future>
#include <stdexcept>

namespace {

using namespace callback_test;
using namespace Orvane;
using Id = CallbackMsgId;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Messages go to a CallbackThread, either straight from the test with a CallbackMsgHandler over a
// FakeModule, or through an OrvaneModule, and the outcome is read from the calls that the shared
// Host recorder collects. A test installs a callback, posts events, waits for a number of recorded
// calls and takes them for comparison. The recorder outlives the single test, so both fixtures
// reset it before and after, stopping the thread ahead of the second reset. A hook set on the
// recorder runs inside the callback, which lets a test hold the callback thread still or call the
// module from it.
const orvn_rtc::Location kHere("CallbackThreadTest", __FILE__);

// A payload that counts its live copies.
struct CountedPayload {
    CountedPayload() { ++live; }
    // The declared copy constructor suppresses the implicit move constructor, so a payload that is
    // moved is counted here too, and the count returns to zero only when every object made on the
    // way has been destroyed.
    CountedPayload(const CountedPayload&) { ++live; }
    ~CountedPayload() { --live; }
    // Atomic because a payload can be made on the posting thread and destroyed on another.
    static inline std::atomic<int> live{0};
};

// Lets a callback wait until the test opens it.
class Gate {
public:
    void open()
    {
        {
            // Setting the flag under the mutex keeps a waiter from testing it, finding it false
            // and then sleeping through the notification.
            std::lock_guard<std::mutex> lock(mutex);
            isOpen = true;
        }
        changed.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate lets a wait that begins after open() return at once. The gate has no way
        // to close again, so one open() serves every later callback as well.
        changed.wait(lock, [this] { return isOpen; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool isOpen = false;
};

class CallbackThreadTest : public ::testing::Test {
protected:
    void SetUp() override { Host::get().reset(); }
    void TearDown() override
    {
        // The stop comes first so that no callback can still record a call during the reset. Some
        // tests have already stopped the thread, so this may be a repeated stop.
        thread.stop();
        Host::get().reset();
    }

    void start()
    {
        ASSERT_TRUE(thread.start(dispatcher));
        // The setter travels the same queue as the events, so it takes effect before any event
        // posted after it.
        ASSERT_TRUE(thread.post(kHere, Id::setCallDtmfReceived, &cCallDtmfReceived));
    }

    Watchdog watchdog;
    FakeModule module;
    // Built on module, which therefore has to be declared above it and is destroyed after it.
    CallbackMsgHandler dispatcher{module, false};
    CallbackThread thread; // stopped before the dispatcher goes
};

TEST_F(CallbackThreadTest, EventsOfEightPostersArriveCompleteAndInEachPostersOrder)
{
    start();
    // Sequence numbers run from 0 to 2999, which fits the uint16_t they are cast to, and the wait
    // below is for 8 * 3000 = 24000 calls.
    constexpr uint32_t kPosters = 8, kEach = 3000;
    std::vector<std::thread> posters;
    for (uint32_t p = 0; p < kPosters; ++p) {
        posters.emplace_back([this, p] {
            for (uint32_t i = 0; i < kEach; ++i)
                ASSERT_TRUE(thread.post(kHere, Id::callDtmfReceived, CallDtmfReceivedData{p, static_cast<uint16_t>(i)}));
        });
    }
    for (auto& t : posters)
        t.join();
    ASSERT_TRUE(Host::get().waitForCalls(kPosters * kEach));
    // next[p] is the number expected next from poster p. Posters may interleave freely: (0,0),
    // (1,0), (0,1) passes, while (0,1) ahead of (0,0) fails. It goes up once per call, match or
    // not, so at the end it is also the count of that poster's events.
    std::array<uint32_t, kPosters> next{};
    for (const std::string& c : Host::get().takeCalls()) {
        unsigned poster = 0, seq = 0;
        ASSERT_EQ(std::sscanf(c.c_str(), "onCallDtmfReceived(%u,%u)", &poster, &seq), 2) << c;
        // Guards the index into next on the following line.
        ASSERT_LT(poster, kPosters);
        EXPECT_EQ(seq, next[poster]++) << "poster " << poster;
    }
    for (uint32_t p = 0; p < kPosters; ++p)
        EXPECT_EQ(next[p], kEach) << "poster " << p;
}

TEST_F(CallbackThreadTest, ABlockedCallbackHoldsBackLaterEventsButNeverAPoster)
{
    start();
    Gate release;
    // Only the first event waits. The recorder has to note a call before it runs the hook, as the
    // wait for one call below must succeed while the gate is still shut.
    Host::get().setHook([&](const std::string& c) {
        if (c == "onCallDtmfReceived(0,0)")
            release.wait();
    });
    for (uint16_t i = 0; i < 200; ++i)
        ASSERT_TRUE(thread.post(kHere, Id::callDtmfReceived, CallDtmfReceivedData{0, i}));
    // Every post above returned while the first callback still waits.
    ASSERT_TRUE(Host::get().waitForCalls(1));
    // Taking the calls empties the recorder, so the next wait counts from zero and asks for the
    // remaining 200 - 1 = 199.
    EXPECT_EQ(Host::get().takeCalls(), std::vector<std::string>{"onCallDtmfReceived(0,0)"});
    release.open();
    ASSERT_TRUE(Host::get().waitForCalls(199));
    const std::vector<std::string> rest = Host::get().takeCalls();
    ASSERT_EQ(rest.size(), 199u);
    EXPECT_EQ(rest.front(), "onCallDtmfReceived(0,1)");
    EXPECT_EQ(rest.back(), "onCallDtmfReceived(0,199)");
}

TEST_F(CallbackThreadTest, AThrowingHandlerDoesNotEndTheThread)
{
    struct Thrower : RecordingHandler {
        void onCallDtmfReceived(uint32_t c, uint16_t t) override
        {
            // Recorded before the throw, so the calls that fail are counted too and the wait for
            // three can be met.
            RecordingHandler::onCallDtmfReceived(c, t);
            if (c == 1)
                throw std::runtime_error("host bug");
            // A thrown string literal does not derive from std::exception, so catching that type
            // alone would let it leave the thread function and terminate the process. The third
            // event shows that the thread survived both throws.
            if (c == 2)
                throw "not even an exception";
        }
    } thrower;
    ASSERT_TRUE(thread.start(dispatcher));
    thread.post(kHere, Id::setEventHandler, static_cast<IOrvaneEventHandler*>(&thrower));
    for (uint32_t c : {1u, 2u, 3u})
        thread.post(kHere, Id::callDtmfReceived, CallDtmfReceivedData{c, 0});
    ASSERT_TRUE(Host::get().waitForCalls(3));
    EXPECT_THAT(Host::get().takeCalls(),
                ElementsAre("onCallDtmfReceived(1,0)", "onCallDtmfReceived(2,0)", "onCallDtmfReceived(3,0)"));
    // thrower is a local and is gone before TearDown runs, so the test cannot leave the stop to
    // the fixture.
    thread.post(kHere, Id::setEventHandler, static_cast<IOrvaneEventHandler*>(nullptr));
    thread.stop(); // the handler must outlive the messages that name it
}

TEST_F(CallbackThreadTest, StopDropsQueuedEventsAndReleasesTheirRecords)
{
    start();
    Gate release;
    Host::get().setHook([&](const std::string&) { release.wait(); });
    thread.post(kHere, Id::callDtmfReceived, CallDtmfReceivedData{0, 0});
    ASSERT_TRUE(Host::get().waitForCalls(1)); // the callback runs and waits
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(thread.post(kHere, Id::regState, CountedPayload{}));
    module.stopping = true; // as module stop does before it stops the thread
    // Stop waits for the running callback, and that callback waits for the gate this thread opens
    // below. Called directly here, it would not return.
    auto stopped = std::async(std::launch::async, [this] { thread.stop(); });
    // Stop closes the gate at once, even while a callback runs.
    while (thread.running())
        std::this_thread::yield();
    EXPECT_FALSE(thread.post(kHere, Id::regState, CountedPayload{}));
    release.open();
    stopped.get();
    // Covers the 100 queued payloads as well as the one refused above. The single recorded call is
    // the one that was already running when the stop began.
    EXPECT_EQ(CountedPayload::live, 0);
    EXPECT_EQ(Host::get().takeCalls().size(), 1u);
    EXPECT_FALSE(thread.running());
}

TEST_F(CallbackThreadTest, ThePostGateIsClosedBeforeStartAndAfterStop)
{
    EXPECT_FALSE(thread.post(kHere, Id::regState, CountedPayload{}));
    ASSERT_TRUE(thread.start(dispatcher));
    EXPECT_FALSE(thread.start(dispatcher));
    thread.stop();
    thread.stop();
    EXPECT_FALSE(thread.post(kHere, Id::regState, CountedPayload{}));
    // Both refused posts must have let go of their payloads.
    EXPECT_EQ(CountedPayload::live, 0);
    // A stopped gate starts again.
    ASSERT_TRUE(thread.start(dispatcher));
    ASSERT_TRUE(thread.post(kHere, Id::setCallDtmfReceived, &cCallDtmfReceived));
    ASSERT_TRUE(thread.post(kHere, Id::callDtmfReceived, CallDtmfReceivedData{9, 9}));
    ASSERT_TRUE(Host::get().waitForCalls(1));
}

// ---- Through the module -----------------------------------------------------

class ModuleCallbacks : public ::testing::Test {
protected:
    void SetUp() override { Host::get().reset(); }
    void TearDown() override
    {
        // The tests stop the thread themselves before they read what a callback wrote. This call
        // covers a test that ended early on a failed assertion.
        module.stopCallbackThread();
        Host::get().reset();
    }

    Watchdog watchdog;
    OrvaneModule module;
};

TEST_F(ModuleCallbacks, ASetterAppliesToEveryEventPostedAfterIt)
{
    EXPECT_EQ(module.callbackSetCallDtmfReceived(&cCallDtmfReceived), ORVN_ERR_NOT_INITIALIZED);
    ASSERT_TRUE(module.startCallbackThread(false));
    CallbackThread& gate = module.callbackGate();
    gate.post(kHere, Id::callDtmfReceived, CallDtmfReceivedData{1, 1});
    EXPECT_EQ(module.callbackSetCallDtmfReceived(&cCallDtmfReceived), ORVN_OK);
    gate.post(kHere, Id::callDtmfReceived, CallDtmfReceivedData{2, 2});
    EXPECT_EQ(module.callbackSetCallDtmfReceived(nullptr), ORVN_OK);
    gate.post(kHere, Id::callDtmfReceived, CallDtmfReceivedData{3, 3});
    EXPECT_EQ(module.callbackSetCallDtmfReceived(&cCallDtmfReceived), ORVN_OK);
    gate.post(kHere, Id::callDtmfReceived, CallDtmfReceivedData{4, 4});
    // Events 1 and 3 are dispatched while no callback is set and leave no call, so two calls are
    // awaited for four events.
    ASSERT_TRUE(Host::get().waitForCalls(2));
    module.stopCallbackThread();
    EXPECT_THAT(Host::get().takeCalls(), ElementsAre("onCallDtmfReceived(2,2)", "onCallDtmfReceived(4,4)"));
    EXPECT_EQ(module.callbackSetCallDtmfReceived(&cCallDtmfReceived), ORVN_ERR_NOT_INITIALIZED);

    // A new start begins with every callback cleared.
    ASSERT_TRUE(module.startCallbackThread(false));
    // Had the callback of the first run survived the restart, this event would show up as a call
    // (5,5).
    module.callbackGate().post(kHere, Id::callDtmfReceived, CallDtmfReceivedData{5, 5});
    EXPECT_EQ(module.callbackSetCallDtmfReceived(&cCallDtmfReceived), ORVN_OK);
    module.callbackGate().post(kHere, Id::callDtmfReceived, CallDtmfReceivedData{6, 6});
    ASSERT_TRUE(Host::get().waitForCalls(1));
    module.stopCallbackThread();
    EXPECT_THAT(Host::get().takeCalls(), ElementsAre("onCallDtmfReceived(6,6)"));
}

TEST_F(ModuleCallbacks, TheCallbackThreadKnowsItselfAndIsNamed)
{
    ASSERT_TRUE(module.startCallbackThread(false));
    EXPECT_FALSE(module.onCallbackThread());
    // -1 means the hook did not run, which keeps that case apart from a wrong answer of 0.
    std::atomic<int> inside{-1};
    std::string name;
    Host::get().setHook([&](const std::string&) {
        // Linux limits a thread name to 16 bytes with its terminator; the 13 characters expected
        // below fit.
        char buffer[16] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        name = buffer;
        inside = module.onCallbackThread() ? 1 : 0;
    });
    ASSERT_EQ(module.callbackSetRingerState(&cRingerState), ORVN_OK);
    module.callbackGate().post(kHere, Id::ringerState, RingerStateData{true});
    ASSERT_TRUE(Host::get().waitForCalls(1));
    // The wait above can return while the hook is still running. Stop waits for the callback to
    // finish, and only then may name, a plain string, be read here.
    module.stopCallbackThread();
    EXPECT_EQ(inside, 1);
    EXPECT_EQ(name, "orvn-callback");
    EXPECT_FALSE(module.onCallbackThread());
}

// A callback that keeps calling an export needs the module mutex; stopping
// the thread must never hold that mutex while it waits for the callback.
TEST_F(ModuleCallbacks, StopWhileACallbackCallsTheModuleDoesNotDeadlock)
{
    ASSERT_TRUE(module.startCallbackThread(false));
    std::atomic<bool> stopBegun{false};
    std::atomic<int> callsAfterStopBegun{0};
    Host::get().setHook([&](const std::string&) {
        uint8_t hold = 0;
        while (!stopBegun)
            module.getHoldState(1, &hold);
        // These rounds run while the test thread is inside stop, so the two contend for the
        // module. The setter's result is ignored, since it can be refused once the stop has begun.
        for (int i = 0; i < 2000; ++i) {
            module.getHoldState(1, &hold);
            module.callbackSetCallHeld(&cCallHeld);
            ++callsAfterStopBegun;
        }
    });
    ASSERT_EQ(module.callbackSetCallHeld(&cCallHeld), ORVN_OK);
    module.callbackGate().post(kHere, Id::callHeld, CallHeldData{1, true, false, 0});
    ASSERT_TRUE(Host::get().waitForCalls(1));
    stopBegun = true;
    module.stopCallbackThread();
    // The full count shows that stop returned only after the callback had run to its end. One
    // event was posted, so the hook ran once.
    EXPECT_EQ(callsAfterStopBegun, 2000);
}

TEST_F(ModuleCallbacks, TheHostReleasesCopiedTextsThroughTheModule)
{
    ASSERT_TRUE(module.startCallbackThread(true));
    ASSERT_EQ(module.callbackSetAccountRegState(&cAccountRegState), ORVN_OK);
    ASSERT_EQ(module.callbackSetCallConnected(&cCallConnected), ORVN_OK);
    module.callbackGate().post(kHere, Id::regState, RegStateData{3, 0, "200 OK"});
    module.callbackGate().post(kHere, Id::callConnected, CallConnectedData{4, "sip:a@h", "sip:b@h", "ACK", false});
    ASSERT_TRUE(Host::get().waitForCalls(2));
    module.stopCallbackThread();
    const std::vector<const char*> texts = Host::get().takeTexts();
    // One text comes from the registration event and two from the connected event, whose "ACK" is
    // not among those recorded.
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_STREQ(texts[0], "200 OK"); // the record is gone, the copy stays
    EXPECT_STREQ(texts[1], "sip:a@h");
    EXPECT_STREQ(texts[2], "sip:b@h");
    for (const char* text : texts)
        module.freeHostString(text); // ASan reports any copy left
}

} // namespace
