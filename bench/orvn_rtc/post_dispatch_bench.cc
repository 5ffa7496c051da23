// Cost of post + dispatch of an immediate message from one thread to an
// orvn_rtc::Thread. Prints messages per second and the median latency from
// post to handler. Producer and consumer are pinned to one core pair when
// the machine has two cores (override with ORVN_BENCH_CPUS=a,b; "none"
// leaves them unpinned).
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "orvn_rtc/messagehandler.h"
#include "orvn_rtc/thread.h"

namespace {

using Clock = std::chrono::steady_clock;
using Stamp = orvn_rtc::TypedMessageData<int64_t>;

// The steady clock gives stamps taken on the producer and the consumer one common time base, so
// they can be subtracted.
int64_t nowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

enum MsgId : uint32_t { kPlain = 1, kPayload = 2, kStamped = 3, kPin = 4 };

// The handler both threads share: the consumer runs onMessage while the producer watches
// `handled`. Only that counter may be read while messages are in flight; latenciesNs is for
// reading after a successful wait on it.
class Sink : public orvn_rtc::MessageHandler {
 public:
  // Reserving up front keeps push_back from reallocating in the middle of a measurement, as long
  // as no more than `capacity` stamped messages arrive.
  explicit Sink(size_t capacity) { latenciesNs.reserve(capacity); }

  void onMessage(orvn_rtc::Message& msg) override {
    if (msg.messageId == kStamped) {
      auto data = msg.takeData();
      // The payload holds the producer's nowNs() from just before the post, so the difference
      // spans the post, the wake-up and the dispatch down to this line.
      latenciesNs.push_back(nowNs() - static_cast<Stamp*>(data.get())->data());
    } else if (msg.messageId == kPayload) {
      msg.discardData();
    } else if (msg.messageId == kPin) {
      pinCurrent(pinCpu);
    }
    // A separate load and store can replace an atomic increment because the consumer is the only
    // writer; with a second writer, counts would be lost. The release store comes after the
    // handler's work, so whoever acquires the new value also sees the latency pushed for this
    // message.
    handled.store(handled.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }

  static void pinCurrent(int cpu) {
    // A negative number is how chooseCpus asks for no pinning.
    if (cpu < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
  }

  std::atomic<uint64_t> handled{0};
  std::vector<int64_t> latenciesNs;  // written by the consumer only
  int pinCpu = -1;
};

// `count` is a total since the sink was made, not a batch size, so callers add their batch to an
// earlier reading. Polling spares the consumer any signalling work inside the measured handler.
bool waitHandled(const Sink& sink, uint64_t count) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (sink.handled.load(std::memory_order_acquire) < count) {
    if (Clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Takes a copy because nth_element reorders its input. With an even number of samples it picks the
// upper middle one: index 2 of 4.
double medianUs(std::vector<int64_t> ns) {
  if (ns.empty()) return 0;
  std::nth_element(ns.begin(), ns.begin() + ns.size() / 2, ns.end());
  return ns[ns.size() / 2] / 1000.0;
}

double percentileUs(std::vector<int64_t> ns, double p) {
  if (ns.empty()) return 0;
  // The min keeps p = 1.0 in range: 100 samples would give index 100, which becomes 99.
  const size_t at = std::min(ns.size() - 1, static_cast<size_t>(ns.size() * p));
  std::nth_element(ns.begin(), ns.begin() + at, ns.end());
  return ns[at] / 1000.0;
}

void chooseCpus(int& producer, int& consumer) {
  producer = consumer = -1;
  const char* env = std::getenv("ORVN_BENCH_CPUS");
  if (env && std::strcmp(env, "none") == 0) return;
  // "2,5" pins the producer to 2 and the consumer to 5; text that does not parse as two integers
  // falls through to the affinity mask.
  if (env && std::sscanf(env, "%d,%d", &producer, &consumer) == 2) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  // Choosing from the CPUs this thread is allowed to use respects a restricted mask: with 4, 5 and
  // 6 allowed, the pair is 4 and 5.
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return;
  std::vector<int> cpus;
  for (int i = 0; i < CPU_SETSIZE; ++i) {
    if (CPU_ISSET(i, &set)) cpus.push_back(i);
  }
  if (cpus.size() < 2) return;
  producer = cpus[0];
  consumer = cpus[1];
}

// Posts `count` messages as fast as one thread can and waits for the last;
// returns messages per second.
double streamRun(orvn_rtc::Thread& consumer, Sink& sink, uint32_t count, bool withPayload) {
  // The counter is not reset between rounds. After the pin message the first round starts from 1,
  // so a million posts wait for 1,000,001. No other message may be outstanding here, or the wait
  // would end early.
  const uint64_t base = sink.handled.load(std::memory_order_acquire);
  const auto start = Clock::now();
  for (uint32_t i = 0; i < count; ++i) {
    if (withPayload) {
      // The allocation is made per message inside the timed span, so the payload figure includes
      // it.
      consumer.post(ORVN_RTC_FROM_HERE, &sink, kPayload, new Stamp(i));
    } else {
      consumer.post(ORVN_RTC_FROM_HERE, &sink, kPlain);
    }
  }
  if (!waitHandled(sink, base + count)) {
    std::fprintf(stderr, "timed out waiting for the consumer\n");
    std::exit(1);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return count / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t count = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 1'000'000;
  constexpr int kRounds = 3;
  constexpr uint32_t kPingPongs = 20'000;

  int producerCpu, consumerCpu;
  chooseCpus(producerCpu, consumerCpu);

  // Declared before the consumer thread object so that it is destroyed after it: the thread calls
  // into this sink.
  Sink sink(kPingPongs);
  sink.pinCpu = consumerCpu;
  orvn_rtc::Thread consumer;
  consumer.setName("orvn-bench");
  if (!consumer.start()) {
    std::fprintf(stderr, "cannot start the consumer thread\n");
    return 1;
  }
  Sink::pinCurrent(producerCpu);
  // Affinity is set for the calling thread, so the consumer has to pin itself from inside a
  // handler. Waiting for it keeps the move out of the first timed round.
  consumer.post(ORVN_RTC_FROM_HERE, &sink, kPin);
  waitHandled(sink, 1);

  std::printf("orvn_rtc post+dispatch, one producer -> one orvn_rtc::Thread");
  if (producerCpu >= 0) std::printf(" (cpus %d -> %d)", producerCpu, consumerCpu);
  std::printf("\n%u messages per round, best of %d rounds\n\n", count, kRounds);

  for (bool withPayload : {false, true}) {
    double best = 0;
    // Other load on the machine can only slow a round down, so the fastest one is closest to the
    // undisturbed cost.
    for (int round = 0; round < kRounds; ++round) best = std::max(best, streamRun(consumer, sink, count, withPayload));
    std::printf("stream, %-16s %10.0f messages/s\n", withPayload ? "8-byte payload:" : "no payload:", best);
  }

  // One message at a time: the consumer is asleep when each one is posted.
  sink.latenciesNs.clear();
  for (uint32_t i = 0; i < kPingPongs; ++i) {
    const uint64_t before = sink.handled.load(std::memory_order_acquire);
    consumer.post(ORVN_RTC_FROM_HERE, &sink, kStamped, new Stamp(nowNs()));
    // Waiting before the next post keeps the queue empty, so the latency holds no time spent
    // behind earlier messages.
    waitHandled(sink, before + 1);
  }
  std::printf("one at a time:          median post->handler %.2f us, p99 %.2f us (%u messages)\n",
              medianUs(sink.latenciesNs), percentileUs(sink.latenciesNs, 0.99), kPingPongs);

  consumer.stop();
  return 0;
}
