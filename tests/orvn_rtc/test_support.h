// Shared helpers of the runtime tests: a hand-driven clock, a payload that
// counts live instances, a handler that records what it gets, log capture and
// a watchdog for every blocking wait.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "logging/Logger.h"
#include "orvn_rtc/clock.h"
#include "orvn_rtc/messagehandler.h"

namespace orvn_rtc_test {

class FakeClock : public orvn_rtc::Clock {
 public:
  int64_t timeMillis() const override { return nowMs_; }
  void advance(int64_t ms) { nowMs_ += ms; }

 private:
  std::atomic<int64_t> nowMs_{1000};
};

// Leaks show as a count above zero, early deletes as one below the expected.
class CountedData : public orvn_rtc::MessageData {
 public:
  explicit CountedData(int value = 0) : value(value) { ++live; }
  ~CountedData() override { --live; }
  const int value;
  static inline std::atomic<int> live{0};
};

// Checks the count and starts the next test from zero.
inline void expectNoPayloadLeft() {
  EXPECT_EQ(CountedData::live.exchange(0), 0) << "payloads leaked or deleted twice";
}

// Records the ids it is given and deletes their payloads, as handlers must.
class RecordingHandler : public orvn_rtc::MessageHandler {
 public:
  using Hook = std::function<void(orvn_rtc::Message&)>;
  explicit RecordingHandler(Hook hook = nullptr) : hook_(std::move(hook)) {}

  void onMessage(orvn_rtc::Message& msg) override {
    auto data = msg.takeData();
    if (hook_) hook_(msg);
    std::lock_guard<std::mutex> lock(mutex_);
    ids_.push_back(msg.messageId);
  }
  std::vector<uint32_t> ids() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ids_;
  }
  size_t count() { return ids().size(); }

 private:
  Hook hook_;
  std::mutex mutex_;
  std::vector<uint32_t> ids_;
};

struct LogLine {
  int level;
  std::string text;
};

// Captures every log line while it lives.
class LogCapture {
 public:
  LogCapture() {
    lines().clear();
    Orvane::setLogHook(&LogCapture::hook);
  }
  ~LogCapture() { Orvane::setLogHook(nullptr); }
  std::vector<LogLine> taken() {
    std::lock_guard<std::mutex> lock(mutex());
    return std::exchange(lines(), {});
  }

 private:
  static void hook(int level, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex());
    lines().push_back({level, text});
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<LogLine>& lines() {
    static std::vector<LogLine> l;
    return l;
  }
};

// Aborts the test program when the scope is not left in time, so that a
// deadlock fails the run instead of hanging it.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit = std::chrono::seconds(20)) {
    const char* test = ::testing::UnitTest::GetInstance()->current_test_info()
                           ? ::testing::UnitTest::GetInstance()->current_test_info()->name()
                           : "?";
    thread_ = std::thread([this, limit, name = std::string(test)] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!done_.wait_for(lock, limit, [this] { return finished_; })) {
        std::fprintf(stderr, "watchdog: %s did not finish in %lld s\n", name.c_str(),
                     static_cast<long long>(limit.count()));
        std::abort();
      }
    });
  }
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    done_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_;
};

// Polls until `ready` holds; false after `limit`.
inline bool eventually(const std::function<bool()>& ready, std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace orvn_rtc_test
