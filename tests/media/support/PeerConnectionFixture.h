// A started engine whose factory makes peer connections on fake media lines,
// an observer that logs every notification in order, and blocking wrappers
// of the operations that also log when their callable ran.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "factory/PeerConnectionFactory.h"
#include "libwebrtc.h"
#include "orvane_media_testing.h"
#include "rtc_peerconnection.h"
#include "rtc_peerconnection_factory.h"
#include "support/FakeMediaLine.h"

namespace orvane::mediatest {

// Turns each notification into one text entry of a single list, so a test can check the order
// between different kinds of events as well as their values; gathering state 2 becomes "gathering
// 2". PeerConnectionTest::wait adds its "ok" and "failed" entries to the same list.
class EventLog : public libwebrtc::RTCPeerConnectionObserver {
 public:
  void OnSignalingState(int32_t state) override { add("state " + std::to_string(state)); }
  void OnIceGatheringState(int32_t state) override { add("gathering " + std::to_string(state)); }
  void OnIceConnectionState(int32_t state) override { add("ice " + std::to_string(state)); }
  void OnIceCandidate(libwebrtc::scoped_refptr<libwebrtc::IceCandidate> c) override {
    add("candidate " + std::to_string(c->MLineIndex()) + " " + c->Mid().std_string() + " " + c->Text().std_string());
  }
  void OnRenegotiationNeeded() override { add("renegotiation"); }
  void OnCandidatePairChanged(const portable::string& local, const portable::string& remote,
                              int32_t component) override {
    add("pair " + local.std_string() + " " + remote.std_string() + " " + std::to_string(component));
  }

  // Locked because entries come from the signalling thread while the test thread reads or waits.
  void add(const std::string& entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(entry);
    changed_.notify_all();
  }
  // Hands over the entries and leaves the log empty, so the next call returns only what came
  // since. An entry taken here can no longer satisfy waitFor.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(entries_, {});
  }
  // Waits (with a watchdog) until an entry equal to `entry` is logged.
  bool waitFor(const std::string& entry) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before the first sleep, so an entry logged before the call counts
    // too. The entry stays in the log, and the result is false after 10 seconds without it.
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      return std::find(entries_.begin(), entries_.end(), entry) != entries_.end();
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> entries_;
};

struct Result {
  bool ok = false;
  std::string sdp;    // created text, or the failure's reason
  int calls = 0;      // callables that ran; must be 1
  bool onCallerThread = false;
};

class PeerConnectionTest : public ::testing::Test {
 protected:
  // The fake lines go in before any peer connection can be made. A failed ASSERT here skips the
  // test body but not TearDown, which is why TearDown checks `factory` before using it.
  void SetUp() override {
    ASSERT_TRUE(libwebrtc::LibWebRTC::Initialize(nullptr));
    factory = libwebrtc::LibWebRTC::CreateRTCPeerConnectionFactory({});
    ASSERT_TRUE(factory);
    libwebrtc::factory::setMediaLineFactory(*factory, lines);
  }
  void TearDown() override {
    // Teardown runs from the inside out: observers are detached before Close so that closing no
    // longer reports to `log`, then the references to the connections go, then the factory, and
    // the library last.
    for (auto& pc : pcs) {
      pc->RegisterObserver(nullptr);
      pc->Close();
    }
    pcs.clear();
    if (factory) factory->Terminate();
    factory = nullptr;
    libwebrtc::LibWebRTC::Terminate();
  }

  libwebrtc::scoped_refptr<libwebrtc::RTCPeerConnection> makePc(const libwebrtc::PeerConnectionConfig& config = {}) {
    auto pc = factory->CreatePeerConnection(config, libwebrtc::RTCMediaConstraints::Create());
    pc->RegisterObserver(&log);
    // The extra reference lets TearDown close the connection even when the test has dropped its
    // own.
    pcs.push_back(pc);
    return pc;
  }
  libwebrtc::scoped_refptr<libwebrtc::RTCAudioTrack> audioTrack() {
    return factory->CreateAudioTrack(factory->CreateAudioSource(true, true), "orvaneAudio");
  }

  // Every wrapper waits for the callable on the signalling thread.
  template <typename Start>
  Result wait(Start start) {
    // The outcome is shared with the callable, so one that runs after the watchdog has given up
    // still has a live Result to write to.
    auto state = std::make_shared<std::pair<std::mutex, Result>>();
    std::promise<void> done;
    auto future = done.get_future();
    // The wrappers copy `finish` into a success and a failure callable, and a promise cannot be
    // copied, so the copies share one. The future was taken beforehand and stays connected through
    // the move.
    auto promise = std::make_shared<std::promise<void>>(std::move(done));
    const auto caller = std::this_thread::get_id();
    auto finish = [state, promise, caller, this](bool ok, std::string text) {
      std::lock_guard lock(state->first);
      state->second.ok = ok;
      state->second.sdp = std::move(text);
      state->second.onCallerThread = std::this_thread::get_id() == caller;
      // Logged before the promise is set, so the entry is already there when wait returns.
      log.add(ok ? "ok" : "failed");
      // Only the first run sets the promise, as setting it twice would throw. A second run still
      // raises `calls`.
      if (++state->second.calls == 1) promise->set_value();
    };
    start(finish);
    // On a timeout the test is marked as failed but goes on, and the caller gets the untouched
    // Result: `ok` false and `calls` 0.
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    std::lock_guard lock(state->first);
    EXPECT_FALSE(state->second.onCallerThread);
    return state->second;
  }
  // Always asks to receive audio and sets video to an explicit "true" or "false"; the restart
  // constraint is added only when wanted.
  Result createOffer(libwebrtc::RTCPeerConnection* pc, bool iceRestart = false, bool video = false) {
    auto constraints = libwebrtc::RTCMediaConstraints::Create();
    constraints->Add(libwebrtc::RTCMediaConstraints::kOfferToReceiveAudio, "true");
    constraints->Add(libwebrtc::RTCMediaConstraints::kOfferToReceiveVideo, video ? "true" : "false");
    if (iceRestart) constraints->Add(libwebrtc::RTCMediaConstraints::kIceRestart, "true");
    // wait runs this outer lambda before it returns, so capturing by reference works. The inner
    // callables run later and therefore hold `finish` by value.
    return wait([&](auto finish) {
      pc->CreateOffer([finish](const portable::string& sdp, const portable::string&) { finish(true, sdp); },
                      [finish](const portable::string& e) { finish(false, e); }, constraints);
    });
  }
  Result createAnswer(libwebrtc::RTCPeerConnection* pc) {
    return wait([&](auto finish) {
      pc->CreateAnswer([finish](const portable::string& sdp, const portable::string&) { finish(true, sdp); },
                       [finish](const portable::string& e) { finish(false, e); },
                       libwebrtc::RTCMediaConstraints::Create());
    });
  }
  // Success carries no text, so `sdp` is filled only with a failure's reason.
  Result setLocal(libwebrtc::RTCPeerConnection* pc, const std::string& sdp, const char* type) {
    return wait([&](auto finish) {
      pc->SetLocalDescription(sdp, type, [finish] { finish(true, ""); },
                              [finish](const portable::string& e) { finish(false, e); });
    });
  }
  Result setRemote(libwebrtc::RTCPeerConnection* pc, const std::string& sdp, const char* type) {
    return wait([&](auto finish) {
      pc->SetRemoteDescription(sdp, type, [finish] { finish(true, ""); },
                               [finish](const portable::string& e) { finish(false, e); });
    });
  }
  // Lets the signalling thread deliver what is queued.
  void flush() {
    ASSERT_TRUE(libwebrtc::testing::FlushSignalling(factory.get()));
  }

  std::shared_ptr<FakeMediaLines> lines = std::make_shared<FakeMediaLines>();
  // Declared before the factory and the connections, and so destroyed after them, since the
  // connections are given a pointer to it.
  EventLog log;
  libwebrtc::scoped_refptr<libwebrtc::RTCPeerConnectionFactory> factory;
  std::vector<libwebrtc::scoped_refptr<libwebrtc::RTCPeerConnection>> pcs;
};

} // namespace orvane::mediatest
