/*
 * Drives Thread objects through start, stop, quit, wrap, post and send, and checks which handlers
 * run, on which thread, in what order, and what becomes of dropped messages. Payloads are
 * CountedData objects, and the fixture checks after each test that none is left, so a leaked
 * message fails the test that leaked it. Tests that need a stuck sender leave the target unstarted
 * and watch CountingServer for the moment the message is queued.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "orvn_rtc/nullsocketserver.h"
#include "orvn_rtc/thread.h"
#include "test_support.h"

namespace orvn_rtc_test {
namespace {

using orvn_rtc::Message;
using orvn_rtc::Thread;

// Counts wake-ups, so a test can tell that a sender has queued its message.
class CountingServer : public orvn_rtc::SocketServer {
 public:
  bool wait(int milliseconds, bool processIo) override { return inner_.wait(milliseconds, processIo); }
  void wakeUp() override {
    ++wakeUps;
    inner_.wakeUp();
  }
  // Raised on the sender's thread and read by the test's, hence atomic.
  std::atomic<int> wakeUps{0};

 private:
  orvn_rtc::NullSocketServer inner_;
};

bool sigpipeBlockedHere() {
  sigset_t mask;
  // With a null new set the first argument is ignored: the call only reads the calling thread's
  // mask.
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, SIGPIPE) == 1;
}

class ThreadTest : public ::testing::Test {
 protected:
  void TearDown() override { expectNoPayloadLeft(); }
  Watchdog watchdog;
};

// Each producer's messages arrive in posting order, on the named thread.
class OrderProbe : public orvn_rtc::MessageHandler {
 public:
  explicit OrderProbe(int producers) : seen(producers) {}
  void onMessage(Message& msg) override {
    auto data = msg.takeData();
    // The message id is the producer's index, so it must stay below the count given to the
    // constructor.
    seen[msg.messageId].push_back(static_cast<CountedData*>(data.get())->value);
    if (!sampled) {
      sampled = true;
      char buffer[16] = {};
      pthread_getname_np(pthread_self(), buffer, sizeof(buffer));
      name = buffer;
      sigpipeBlocked = sigpipeBlockedHere();
      tid = static_cast<uint32_t>(gettid());
    }
    // Comes last: the release pairs with the acquire load in the test, so once the test reads 8000
    // here it may read seen, name and tid without a lock.
    handled.fetch_add(1, std::memory_order_release);
  }
  std::vector<std::vector<int>> seen;
  bool sampled = false;
  std::string name;
  bool sigpipeBlocked = false;
  uint32_t tid = 0;
  std::atomic<int> handled{0};
};

TEST_F(ThreadTest, RunsPostsFromManyThreadsInOrderOnANamedThreadThatBlocksSigpipe) {
  constexpr int kProducers = 4;
  constexpr int kEach = 2000;
  OrderProbe probe(kProducers);
  Thread thread;
  // Longer than the 15 characters Linux keeps for a thread name, so the name read back is cut to
  // "orvn-test-threa".
  thread.setName("orvn-test-thread-long-name");
  const bool callerBlockedBefore = sigpipeBlockedHere();

  ASSERT_TRUE(thread.start());
  EXPECT_TRUE(thread.isRunning());
  EXPECT_TRUE(thread.start()) << "a second start leaves the running thread alone";
  EXPECT_EQ(sigpipeBlockedHere(), callerBlockedBefore) << "caller's mask restored";

  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    // p is copied because the loop variable changes while the producers run; the rest is captured
    // by reference and outlives them thanks to the joins below.
    producers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) thread.post(ORVN_RTC_FROM_HERE, &probe, p, new CountedData(i));
    });
  }
  for (auto& producer : producers) producer.join();
  EXPECT_TRUE(eventually([&] { return probe.handled.load(std::memory_order_acquire) == kProducers * kEach; }));

  EXPECT_EQ(probe.name, "orvn-test-threa");
  EXPECT_TRUE(probe.sigpipeBlocked);
  // Compared while the thread runs, since threadId() is 0 after stop().
  EXPECT_EQ(probe.tid, thread.threadId());
  std::vector<int> expected(kEach);
  for (int i = 0; i < kEach; ++i) expected[i] = i;
  for (int p = 0; p < kProducers; ++p) EXPECT_EQ(probe.seen[p], expected) << "producer " << p;

  thread.stop();
  EXPECT_FALSE(thread.isRunning());
  EXPECT_EQ(thread.threadId(), 0u);

  // A stopped thread starts again.
  ASSERT_TRUE(thread.start());
  thread.post(ORVN_RTC_FROM_HERE, &probe, 0, new CountedData(kEach));
  EXPECT_TRUE(eventually([&] { return probe.handled.load(std::memory_order_acquire) == kProducers * kEach + 1; }));
  thread.stop();
}

TEST_F(ThreadTest, StartAfterAQuitWithoutJoinRunsAFreshThread) {
  Thread thread;
  RecordingHandler handler;
  ASSERT_TRUE(thread.start());
  thread.quit(); // its thread ends on its own, but nobody joins it

  // Must not take the ended thread for a running one: the message posted below is handled only if
  // a new loop serves the queue and the earlier quit no longer holds.
  ASSERT_TRUE(thread.start());
  EXPECT_TRUE(thread.isRunning());
  EXPECT_NE(thread.threadId(), 0u);
  thread.post(ORVN_RTC_FROM_HERE, &handler, 7, new CountedData);
  EXPECT_TRUE(eventually([&] { return handler.count() == 1; }, std::chrono::seconds(5)))
      << "started, yet nothing runs the queue";
  thread.stop();
}

TEST_F(ThreadTest, StopOfANeverStartedThreadReturnsAndDestructionFreesWhatWaits) {
  auto thread = std::make_unique<Thread>();
  RecordingHandler handler;
  thread->post(ORVN_RTC_FROM_HERE, &handler, 1, new CountedData);
  // A minute ahead, so it is still waiting when the thread is destroyed, next to the message that
  // was due at once.
  thread->postDelayed(ORVN_RTC_FROM_HERE, 60'000, &handler, 2, new CountedData);
  thread->stop();
  EXPECT_FALSE(thread->isRunning());
  thread.reset();
  EXPECT_EQ(handler.count(), 0u);
}

TEST_F(ThreadTest, ProcessMessagesKeepsToItsTimeAndReportsQuit) {
  FakeClock clock;
  // Time moves only when the handler advances the fake clock, so the outcome does not depend on
  // the machine's speed. The clock is declared before the thread so that it is destroyed after it.
  Thread thread(std::make_unique<orvn_rtc::NullSocketServer>(), clock);
  int64_t handlerRunsMs = 0;
  RecordingHandler handler([&](Message&) { clock.advance(handlerRunsMs); });
  const auto post = [&](std::initializer_list<uint32_t> ids) {
    for (uint32_t id : ids) thread.post(ORVN_RTC_FROM_HERE, &handler, id, new CountedData);
  };

  post({1, 2, 3});
  EXPECT_TRUE(thread.processMessages(0)) << "no time passes: everything waiting is dispatched";
  EXPECT_EQ(handler.ids(), (std::vector<uint32_t>{1, 2, 3}));

  handlerRunsMs = 6;
  post({4, 5, 6});
  // Message 4 moves the clock to 6 ms, still under 10, so 5 runs too and moves it to 12; 6 stays
  // queued.
  EXPECT_TRUE(thread.processMessages(10)) << "returns once its 10 ms are over";
  EXPECT_EQ(handler.ids(), (std::vector<uint32_t>{1, 2, 3, 4, 5}));

  thread.quit();
  // Message 6 is still waiting from the last call, so it runs before false comes back.
  EXPECT_FALSE(thread.processMessages(Thread::kForever)) << "drains, then reports the quit";
  EXPECT_EQ(handler.count(), 6u);
}

TEST_F(ThreadTest, WrapStandsForTheCallingThreadUntilDestroyed) {
  std::thread([] {
    {
      Thread wrapper;
      EXPECT_TRUE(wrapper.wrapCurrent());
      EXPECT_FALSE(wrapper.wrapCurrent());
      EXPECT_TRUE(wrapper.isCurrent());
      EXPECT_EQ(Thread::current(), &wrapper);
      EXPECT_EQ(wrapper.threadId(), static_cast<uint32_t>(gettid()));
      EXPECT_FALSE(wrapper.start()) << "a wrapped thread is not ours to start";
      RecordingHandler handler;
      // No loop serves this queue, so a send that queued its message and waited would never
      // return.
      wrapper.send(ORVN_RTC_FROM_HERE, &handler, 1);
      EXPECT_EQ(handler.count(), 1u) << "send to itself runs at once";
    }
    EXPECT_EQ(Thread::current(), nullptr);
  }).join();
}

TEST_F(ThreadTest, StartReportsFailureWhenNoThreadCanBeCreated) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "needs fork of a threaded process";
#endif
  // Lowering the limit and giving up root cannot be undone, so both happen in a child process.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // SIGALRM ends a child that hangs, and the WIFEXITED check below then fails the test.
    alarm(10);
    // Out of processes for this user: thread creation fails with EAGAIN.
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0) _exit(77);
    // Root is exempt from the process limit, so it is given up first; the group goes before the
    // user because setgid needs the rights that setuid drops.
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(77);
    Thread thread;
    const bool started = thread.start();
    _exit(started ? 1 : thread.isRunning() ? 2 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot limit thread creation here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: start reported success, 2: left running";
}

TEST_F(ThreadTest, SendToItselfRunsAtOnce) {
  Thread thread;
  ASSERT_TRUE(thread.start());
  RecordingHandler inner;
  std::atomic<bool> ranAtOnce{false};
  RecordingHandler outer([&](Message&) {
    // Runs on the thread itself: if this send queued and waited, the only loop that could answer
    // would be the one that is blocked.
    thread.send(ORVN_RTC_FROM_HERE, &inner, 2, new CountedData);
    ranAtOnce = inner.count() == 1;
  });
  thread.post(ORVN_RTC_FROM_HERE, &outer, 1);
  EXPECT_TRUE(eventually([&] { return outer.count() == 1; }));
  thread.stop();
  EXPECT_TRUE(ranAtOnce);
}

TEST_F(ThreadTest, SendFromAPlainThreadRunsOnTheTargetAndLeavesNoThreadBehind) {
  Thread target;
  ASSERT_TRUE(target.start());
  std::atomic<uint32_t> ranOn{0};
  RecordingHandler handler([&](Message&) { ranOn = static_cast<uint32_t>(gettid()); });
  std::thread([&] {
    EXPECT_EQ(Thread::current(), nullptr);
    target.send(ORVN_RTC_FROM_HERE, &handler, 1, new CountedData);
    EXPECT_EQ(handler.count(), 1u) << "send returns after the handler ran";
    EXPECT_EQ(Thread::current(), nullptr);
  }).join();
  EXPECT_EQ(ranOn, target.threadId());
  target.stop();
}

TEST_F(ThreadTest, TwoThreadsSendingToEachOtherBothComplete) {
  Thread a;
  Thread b;
  ASSERT_TRUE(a.start());
  ASSERT_TRUE(b.start());
  std::latch bothInside(2);
  RecordingHandler sink;
  RecordingHandler sendToB([&](Message&) {
    // Holds both handlers until each is running, so each send meets a target busy in its own
    // handler. They can finish only if a waiting sender also serves messages sent to it.
    bothInside.arrive_and_wait();
    b.send(ORVN_RTC_FROM_HERE, &sink, 1, new CountedData);
  });
  RecordingHandler sendToA([&](Message&) {
    bothInside.arrive_and_wait();
    a.send(ORVN_RTC_FROM_HERE, &sink, 2, new CountedData);
  });
  a.post(ORVN_RTC_FROM_HERE, &sendToB, 0);
  b.post(ORVN_RTC_FROM_HERE, &sendToA, 0);
  EXPECT_TRUE(eventually([&] { return sendToA.count() == 1 && sendToB.count() == 1; }));
  a.stop();
  b.stop();
  // The two sends may finish in either order, so the ids are sorted before comparing.
  std::vector<uint32_t> ids = sink.ids();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2}));
}

TEST_F(ThreadTest, SendToAQuittingThreadDeletesItsPayload) {
  Thread target;
  RecordingHandler handler;
  // Never started, only told to quit: nothing will serve the queue, so send() must come back by
  // itself.
  target.quit();
  target.send(ORVN_RTC_FROM_HERE, &handler, 1, new CountedData);
  EXPECT_EQ(handler.count(), 0u);
}

// A sender waits on a thread that never serves it; each way of dropping its
// message must let the sender go and delete the payload.
struct ReleaseCase {
  const char* name;
  // Takes the owning pointers by reference so that a case can destroy the thread or the handler
  // itself.
  void (*release)(std::unique_ptr<Thread>& target, std::unique_ptr<RecordingHandler>& handler);
};
void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.name; }

const ReleaseCase kReleaseCases[] = {
    {"stop", [](auto& target, auto&) { target->stop(); }},
    {"destroying the thread", [](auto& target, auto&) { target.reset(); }},
    {"clearing the handler", [](auto& target, auto& handler) { target->clear(handler.get()); }},
    {"clearing the id", [](auto& target, auto&) { target->clear(nullptr, 9); }},
    {"destroying the handler", [](auto&, auto& handler) { handler.reset(); }},
};

class ThreadReleaseTest : public ThreadTest, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(ThreadReleaseTest, WaitingSenderIsReleased) {
  SCOPED_TRACE(GetParam().name);
  auto server = std::make_unique<CountingServer>();
  CountingServer* wakes = server.get();
  auto target = std::make_unique<Thread>(std::move(server));
  std::atomic<int> ran{0};
  auto handler = std::make_unique<RecordingHandler>([&](Message&) { ++ran; });

  // Plain pointers for the sender, since release() may reset the owning ones while send() still
  // waits.
  Thread* to = target.get();
  RecordingHandler* by = handler.get();
  std::thread sender([to, by] { to->send(ORVN_RTC_FROM_HERE, by, 9, new CountedData); });
  // The target is never started, so the message stays queued and the sender stays blocked from
  // here until release().
  EXPECT_TRUE(eventually([&] { return wakes->wakeUps > 0; })) << "send never queued";
  EXPECT_EQ(CountedData::live, 1);

  GetParam().release(target, handler);
  sender.join();
  EXPECT_EQ(ran, 0);
}

// The names become "case0" to "case4", as the readable ones contain spaces, which test names may
// not.
INSTANTIATE_TEST_SUITE_P(Ways, ThreadReleaseTest, ::testing::ValuesIn(kReleaseCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(ThreadTest, ThrowingHandlerStillReleasesItsSender) {
  auto server = std::make_unique<CountingServer>();
  CountingServer* wakes = server.get();
  Thread target(std::move(server));
  RecordingHandler thrower([](Message&) { throw std::runtime_error("handler failed"); });
  std::thread sender([&] { target.send(ORVN_RTC_FROM_HERE, &thrower, 1, new CountedData); });
  EXPECT_TRUE(eventually([&] { return wakes->wakeUps > 0; }));
  // Dispatching on the test's own thread lets the exception reach EXPECT_THROW; escaping a thread
  // function it would end the process.
  EXPECT_THROW(target.processMessages(0), std::runtime_error);
  sender.join();
}

}  // namespace
}  // namespace orvn_rtc_test
