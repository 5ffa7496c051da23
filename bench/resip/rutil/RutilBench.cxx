// Costs on the stack thread's hot paths: timer insertion and expiry, the
// hand-off between threads, and reading a DNS answer.
#include "resip/rutil/Fifo.hxx"
#include "resip/rutil/GenericTimerQueue.hxx"
#include "resip/rutil/dns/DnsAnswer.hxx"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Each benchmark repeats one small cycle per timed pass. Timers are added and then expired on a
// clock moved by hand, a second thread fills a queue that the timed thread drains, and a prebuilt
// DNS response is parsed again and again. The response is built before timing starts, but the
// producer thread's start and join are part of the measured cost.
void BM_TimerQueueAddThenExpire(benchmark::State& state)
{
   const auto n = static_cast<std::uint64_t>(state.range(0));
   std::uint64_t now = 0;
   resip::GenericTimerQueue<std::uint64_t> q([&now] { return now; });
   for (auto _ : state)
   {
      // For i = 5 this gives 39595 % 32000 = 7595. The remainder never exceeds 31999, so the 32000
      // step below moves the clock past it.
      for (std::uint64_t i = 0; i < n; ++i) q.add((i * 7919) % 32000, i); // transaction-timer-like spread
      now += 32000;
      benchmark::DoNotOptimize(q.popExpired());
   }
   state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_TimerQueueAddThenExpire)->Arg(64)->Arg(4096);

void BM_FifoHandOffBetweenThreads(benchmark::State& state)
{
   constexpr int Batch = 1000;
   resip::Fifo<int> fifo;
   for (auto _ : state)
   {
      std::thread producer([&fifo] {
         for (int i = 0; i < Batch; ++i) fifo.add(std::make_unique<int>(i));
      });
      for (int i = 0; i < Batch; ++i) benchmark::DoNotOptimize(fifo.getNext(1000));
      producer.join();
   }
   state.SetItemsProcessed(state.iterations() * Batch);
}
// Wall time, since the timed thread may sleep waiting for the producer and its own CPU time would
// miss that.
BENCHMARK(BM_FifoHandOffBetweenThreads)->UseRealTime();

// "_sip._udp.example.com" SRV, two answers (owner compressed to the question).
std::vector<unsigned char> srvAnswer()
{
   std::vector<unsigned char> m = {0x12, 0x34, 0x81, 0x80, 0, 1, 0, 2, 0, 0, 0, 0};
   // The literals are split after \x07 and \x03 because the 'e' and 'c' that follow are hex digits
   // and would join the escape.
   const std::string question("\x04_sip\x04_udp\x07" "example\x03" "com", 22);
   m.insert(m.end(), question.begin(), question.end());
   m.insert(m.end(), {0, 0, 33, 0, 1});
   for (char i : {'0', '1'})
   {
      // 0xC0, 12 points back to offset 12, where the question name starts right after the 12-byte
      // header.
      m.insert(m.end(), {0xC0, 12, 0, 33, 0, 1, 0, 0, 1, 44, 0, 20}); // rdata: 6 bytes + 14 of name
      m.insert(m.end(), {0, 10, 0, 60, 0x13, 0xC4, 4, 's', 'i', 'p', static_cast<unsigned char>(i)});
      m.insert(m.end(), {7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0});
   }
   return m;
}

void BM_DnsAnswerParseSrv(benchmark::State& state)
{
   const auto msg = srvAnswer();
   for (auto _ : state)
   {
      auto a = resip::DnsAnswer::parse(msg.data(), msg.size());
      if (!a || a->srvs().size() != 2) state.SkipWithError("answer not read");
      benchmark::DoNotOptimize(a);
   }
}
BENCHMARK(BM_DnsAnswerParseSrv);

} // namespace
