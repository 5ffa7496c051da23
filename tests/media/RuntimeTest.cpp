/*
 * Drives the library through its public start, stop, factory and logging calls, and checks
 * reference counts and the boundary string and vector types. Starts are counted, so a test that
 * calls Initialize must balance it with Terminate, or engine threads would leak into the next
 * test. The log tests send lines from a factory's signalling thread and use FlushSignalling as a
 * barrier before they judge what the handler recorded.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libwebrtc.h"
#include "orvane_media_testing.h"
#include "portable_vector.h"
#include "rtc_peerconnection_factory.h"
#include "support/EngineThreads.h"

namespace lw = libwebrtc;
using orvane::mediatest::engineThreadNames;
using orvane::mediatest::engineThreadsAfterJoin;

namespace {

// Counts its own destruction in a counter owned by the test, which must outlive the probe because
// the destructor writes through the pointer.
struct Probe : lw::RefCounted {
  explicit Probe(std::atomic<int>* deaths) : deaths(deaths) {}
  ~Probe() override { ++*deaths; }
  std::atomic<int>* deaths;
};

TEST(MediaRuntime, RefCountingAndBoundaryTypes) {
  std::atomic<int> deaths{0};
  {
    lw::scoped_refptr<Probe> a = lw::make_ref_counted<Probe>(&deaths);
    // Converting to the base type shares the same count, so it reads 2. Clearing `a` then leaves
    // `b` as sole owner and nothing is destroyed yet.
    lw::scoped_refptr<lw::RefCounted> b = a;
    EXPECT_EQ(a->RefCount(), 2);
    a = nullptr;
    EXPECT_EQ(deaths, 0);
  }
  // The last release went through the base pointer. Exactly one death rules out both a leak and a
  // double delete.
  EXPECT_EQ(deaths, 1);

  // The explicit length matters: built from a plain C string, the text would end at the inner NUL
  // and hold one character instead of three.
  portable::string s(std::string("a\0b", 3));
  portable::string copy = s;
  EXPECT_EQ(copy.size(), 3u);
  EXPECT_EQ(std::string(copy), std::string("a\0b", 3));
  EXPECT_STREQ(portable::string().c_str(), "");
  portable::vector<int> v(std::vector<int>{1, 2, 3});
  portable::vector<int> w = v;
  EXPECT_EQ(w.size(), 3u);
  EXPECT_EQ(w[2], 3);
}

TEST(MediaRuntime, CountedInitializeAndTerminateJoinEveryThread) {
  // A thread left by an earlier test would make the later thread checks meaningless, so stop here
  // if there is one.
  ASSERT_TRUE(engineThreadsAfterJoin().empty());
  EXPECT_FALSE(lw::LibWebRTC::CreateRTCPeerConnectionFactory({}));

  ASSERT_TRUE(lw::LibWebRTC::Initialize(nullptr));
  // The second start raises the count to two, so the first Terminate below must not stop the
  // engine.
  ASSERT_TRUE(lw::LibWebRTC::Initialize(nullptr));
  auto first = lw::LibWebRTC::CreateRTCPeerConnectionFactory({});
  auto second = lw::LibWebRTC::CreateRTCPeerConnectionFactory({});
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(engineThreadNames().empty());

  lw::LibWebRTC::Terminate();
  // One start is still held: the engine keeps running.
  EXPECT_FALSE(engineThreadNames().empty());
  // Listing threads shows only that they exist; a successful flush shows that signalling still
  // does work.
  EXPECT_TRUE(lw::testing::FlushSignalling(first.get()));

  lw::LibWebRTC::Terminate();
  EXPECT_TRUE(engineThreadsAfterJoin().empty());
  // Objects kept past the end stay harmless.
  EXPECT_FALSE(lw::testing::FlushSignalling(second.get()));
  second->Terminate();
  lw::LibWebRTC::Terminate();  // an extra stop is ignored

  // A new start works again.
  ASSERT_TRUE(lw::LibWebRTC::Initialize(nullptr));
  EXPECT_TRUE(lw::LibWebRTC::CreateRTCPeerConnectionFactory({}));
  lw::LibWebRTC::Terminate();
  EXPECT_TRUE(engineThreadsAfterJoin().empty());
}

TEST(MediaRuntime, LogHandlerFiltersBySeverityAndEndsLines) {
  // The handler can run on an engine thread while the test thread owns the vector, so appends are
  // locked.
  std::mutex mutex;
  std::vector<std::pair<int, std::string>> lines;
  lw::LibWebRTC::SetLogMessageHandler(
      [&](lw::LogSeverityType severity, const portable::string& text) {
        std::lock_guard lock(mutex);
        lines.emplace_back(severity, std::string(text));
      },
      lw::kWarning);
  ASSERT_TRUE(lw::LibWebRTC::Initialize(nullptr));
  auto factory = lw::LibWebRTC::CreateRTCPeerConnectionFactory({});
  for (auto severity : {lw::kVerbose, lw::kInfo, lw::kWarning, lw::kError}) {
    lw::testing::LogFromSignalling(factory.get(), severity, ("line " + std::to_string(severity)).c_str());
  }
  // An empty message passes the severity filter, yet the expected list has no entry for it.
  lw::testing::LogFromSignalling(factory.get(), lw::kError, "");
  // Wait for the queued lines before removing the handler, or the expected ones might arrive too
  // late to be recorded.
  ASSERT_TRUE(lw::testing::FlushSignalling(factory.get()));
  lw::LibWebRTC::RemoveLogMessageHandler();
  lw::LibWebRTC::Terminate();

  const std::vector<std::pair<int, std::string>> expected{{2, "line 2\n"}, {3, "line 3\n"}};
  EXPECT_EQ(lines, expected);
}

TEST(MediaRuntime, NoLogHandlerCallAfterRemoval) {
  ASSERT_TRUE(lw::LibWebRTC::Initialize(nullptr));
  lw::testing::LogEveryAudioTick(true);
  auto a = lw::LibWebRTC::CreateRTCPeerConnectionFactory({});
  auto b = lw::LibWebRTC::CreateRTCPeerConnectionFactory({});
  for (int round = 0; round < 20; ++round) {
    // State the handler touches without a lock of its own: a call after the
    // removal returned would race with the writes below (TSan) or see `removed`.
    struct Shared {
      int calls = 0;
      bool removed = false;
      std::atomic<bool> lateCall{false};
    } shared;
    lw::LibWebRTC::SetLogMessageHandler(
        [&shared](lw::LogSeverityType, const portable::string&) {
          if (shared.removed) shared.lateCall = true;
          ++shared.calls;
          // A slow handler makes it likely that the removal below arrives while a call is running.
          std::this_thread::sleep_for(std::chrono::microseconds(50));
        },
        lw::kVerbose);
    for (int i = 0; i < 50; ++i) {
      lw::testing::LogFromSignalling(a.get(), lw::kInfo, "from a");
      lw::testing::LogFromSignalling(b.get(), lw::kInfo, "from b");
    }
    // The delay cycles through 0, 200, 400, 600 and 800 microseconds, so removal meets the queue
    // at different points.
    std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 5)));
    lw::LibWebRTC::RemoveLogMessageHandler();
    shared.removed = true;
    shared.calls = -1000;
    // Drain both queues while `shared` is still in scope, so that a late call is caught here and
    // does not touch a dead object.
    ASSERT_TRUE(lw::testing::FlushSignalling(a.get()));
    ASSERT_TRUE(lw::testing::FlushSignalling(b.get()));
    EXPECT_FALSE(shared.lateCall);
  }
  lw::testing::LogEveryAudioTick(false);
  lw::LibWebRTC::Terminate();
}

TEST(MediaRuntime, LogHandlerMayRemoveItself) {
  ASSERT_TRUE(lw::LibWebRTC::Initialize(nullptr));
  auto factory = lw::LibWebRTC::CreateRTCPeerConnectionFactory({});
  std::atomic<int> calls{0};
  lw::LibWebRTC::SetLogMessageHandler(
      [&](lw::LogSeverityType, const portable::string&) {
        ++calls;
        // Removal normally waits for a running call; from inside the handler that wait would be
        // for itself and never end.
        lw::LibWebRTC::RemoveLogMessageHandler();
      },
      lw::kVerbose);
  lw::testing::LogFromSignalling(factory.get(), lw::kInfo, "one");
  lw::testing::LogFromSignalling(factory.get(), lw::kInfo, "two");
  ASSERT_TRUE(lw::testing::FlushSignalling(factory.get()));
  // The second line finds no handler, so the count stays at one.
  EXPECT_EQ(calls, 1);
  lw::LibWebRTC::Terminate();
}

} // namespace
