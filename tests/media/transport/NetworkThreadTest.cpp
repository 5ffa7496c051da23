#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "libwebrtc.h"
#include "transport/NetworkThread.h"

namespace {

using libwebrtc::transport::NetworkThread;
using namespace std::chrono_literals;

// An eventfd that reads as readable until drained.
struct Event {
  Event() : fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~Event() { ::close(fd); }
  void signal() const {
    const uint64_t one = 1;
    EXPECT_EQ(::write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  }
  void drain() const {
    uint64_t value = 0;
    [[maybe_unused]] const ssize_t n = ::read(fd, &value, sizeof value);
  }
  const int fd;
};

template <typename Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(NetworkThreadTest, TasksRunInOrderAndStopJoins) {
  NetworkThread thread("net-test");
  ASSERT_TRUE(thread.start());
  std::mutex mutex;
  std::vector<int> order;
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(thread.post([&, i] {
      EXPECT_TRUE(thread.isCurrent());
      std::lock_guard lock(mutex);
      order.push_back(i);
    }));
  }
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard lock(mutex);
    return order.size() == 100;
  }));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
  EXPECT_FALSE(thread.isCurrent());
  thread.stop();
  EXPECT_FALSE(thread.running());
  EXPECT_FALSE(thread.post([] {}));
  Event e;
  EXPECT_FALSE(thread.add(e.fd, [] {}));
  // A stopped loop starts again.
  ASSERT_TRUE(thread.start());
  std::promise<void> ran;
  ASSERT_TRUE(thread.post([&] { ran.set_value(); }));
  EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
}

TEST(NetworkThreadTest, RemoveWaitsForTheHandlerInFlight) {
  NetworkThread thread("net-test");
  ASSERT_TRUE(thread.start());
  Event e;
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  ASSERT_TRUE(thread.add(e.fd, [&] {
    e.drain();
    entered = true;
    EXPECT_TRUE(waitUntil([&] { return release.load(); }));
    finished = true;
  }));
  e.signal();
  ASSERT_TRUE(waitUntil([&] { return entered.load(); }));
  std::atomic<bool> removed{false};
  std::thread remover([&] {
    thread.remove(e.fd);
    removed = true;
    EXPECT_TRUE(finished.load());
  });
  // The remover is still held while the handler runs (a short look: a
  // remover that does not wait would be through by then).
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(removed.load());
  release = true;
  remover.join();
  EXPECT_TRUE(removed.load());
  // Nothing runs for the removed descriptor any more.
  finished = false;
  e.signal();
  std::promise<void> flushed;
  ASSERT_TRUE(thread.post([&] { flushed.set_value(); }));
  ASSERT_EQ(flushed.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(finished.load());
}

TEST(NetworkThreadTest, HandlerMayRemoveItselfAndOthersOfTheSameRound) {
  NetworkThread thread("net-test");
  ASSERT_TRUE(thread.start());
  Event a;
  Event b;
  std::atomic<int> aCalls{0};
  std::atomic<int> bCalls{0};
  // Whichever runs first removes both: the other's event of the same round
  // must not reach its handler.
  auto handler = [&](std::atomic<int>& calls) {
    ++calls;
    thread.remove(a.fd);
    thread.remove(b.fd);
  };
  ASSERT_TRUE(thread.add(a.fd, [&] { handler(aCalls); }));
  ASSERT_TRUE(thread.add(b.fd, [&] { handler(bCalls); }));
  // Both become readable while the loop is busy, so one epoll round sees both.
  std::promise<void> go;
  auto started = go.get_future().share();
  ASSERT_TRUE(thread.post([started] { started.wait(); }));
  a.signal();
  b.signal();
  go.set_value();
  std::promise<void> flushed;
  ASSERT_TRUE(thread.post([&] { flushed.set_value(); }));
  ASSERT_EQ(flushed.get_future().wait_for(5s), std::future_status::ready);
  // One more round, in case the events came after the posted task.
  std::promise<void> flushed2;
  ASSERT_TRUE(thread.post([&] { flushed2.set_value(); }));
  ASSERT_EQ(flushed2.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(aCalls + bCalls, 1);
}

TEST(NetworkThreadTest, EngineThreadFollowsInitializeAndTerminate) {
  NetworkThread& engine = NetworkThread::engine();
  EXPECT_EQ(&engine, &NetworkThread::engine());
  EXPECT_FALSE(engine.running());
  ASSERT_TRUE(libwebrtc::LibWebRTC::Initialize());
  ASSERT_TRUE(libwebrtc::LibWebRTC::Initialize());
  EXPECT_TRUE(engine.running());
  libwebrtc::LibWebRTC::Terminate();
  EXPECT_TRUE(engine.running());
  libwebrtc::LibWebRTC::Terminate();
  EXPECT_FALSE(engine.running());
}

} // namespace
