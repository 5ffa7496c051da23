// Non-INVITE transactions per second that the stack serves on loopback UDP:
// sipp clients send OPTIONS at rising rates, a DUM answers 200 on its own
// thread. Each step reports the rate sipp reached, its failed calls, the
// transactions still open (Timer J keeps each for 64*T1 = 32 s) and the
// heap those cost per transaction.
//   resip_transaction_bench [seconds per step, default 3] [rate ...]
// Default rates: 5000 10000 20000 30000 40000. Stops after a step with
// failures. Needs sipp (Debian package sip-tester).
#include "resip/dum/DialogUsageManager.hxx"
#include "resip/rutil/EventThreadInterruptor.hxx"
#include "resip/rutil/FdPollGrp.hxx"
#include "resip/rutil/GenericIPAddress.hxx"
#include "resip/stack/EventStackThread.hxx"
#include "resip/stack/MessageFactory.hxx"
#include "resip/stack/SipMessage.hxx"
#include "resip/stack/SipStack.hxx"

#include "SippScreen.hxx"
#include "support/Sipp.h"
#include "support/TempDir.h"

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace resip;
using namespace orvane::testsupport;
using bench::heapInUse;
using bench::screenCount;

namespace
{

// Calls per second one sipp process is asked for; more go to several.
constexpr double PerSipp = 5000;

class Answering : public DialogUsageManager
{
   public:
      using DialogUsageManager::DialogUsageManager;

   protected:
      void processSipMessage(std::unique_ptr<SipMessage> msg) override
      {
         if (msg->isRequest() && msg->method() == OPTIONS)
         {
            getSipStack().send(MessageFactory::makeResponse(*msg, 200), this);
         }
      }
};

} // namespace

int main(int argc, char** argv)
{
   if (!Sipp::binary())
   {
      std::printf("skipped: %s\n", Sipp::kMissing);
      return 0;
   }
   const auto [seconds, rates] = bench::rateSteps(argc, argv, {5000, 10000, 20000, 30000, 40000});

   auto pollGrp = FdPollGrp::create();
   EventThreadInterruptor interruptor(*pollGrp);
   SipStack::Options options;
   options.pollGrp = pollGrp.get();
   options.asyncProcessHandler = &interruptor;
   options.nameservers = {*GenericIPAddress::fromText("127.0.0.1", 53)};
   SipStack stack(std::move(options));
   Transport* transport = stack.addTransport(UDP, 0, V4, StunDisabled, "127.0.0.1");
   transport->setRcvBufLen(8 * 1024 * 1024);
   Answering dum(stack);
   auto stackThread = std::make_unique<EventStackThread>(stack, interruptor, *pollGrp);
   stackThread->run();
   std::atomic<bool> stop{false};
   std::thread processing([&] {
      while (!stop) dum.process(50);
   });

   // Stops the stack thread so its tables can be read from here.
   const auto pausedCount = [&](std::size_t& heap) {
      stackThread.reset();
      const std::size_t n = stack.getTransactionController().transactionCount();
      heap = heapInUse();
      stackThread = std::make_unique<EventStackThread>(stack, interruptor, *pollGrp);
      stackThread->run();
      return n;
   };

   std::size_t heapBefore = 0;
   std::size_t openBefore = pausedCount(heapBefore);
   TempDir dir;
   std::printf("%10s %10s %8s %10s %12s %14s\n", "target/s", "reached/s", "failed", "calls", "open txns",
               "heap/txn (B)");
   for (const double rate : rates)
   {
      const int sipps = static_cast<int>(std::ceil(rate / PerSipp));
      const int callsEach = static_cast<int>(rate / sipps * seconds);
      std::vector<std::unique_ptr<Sipp>> clients;
      for (int i = 0; i < sipps; ++i)
      {
         SippOptions o;
         o.name = "uac" + std::to_string(static_cast<int>(rate)) + "_" + std::to_string(i);
         o.scenario = std::string(RESIP_BENCH_SCENARIOS) + "/options_uac.xml";
         o.remotePort = static_cast<std::uint16_t>(transport->port());
         o.service = "bench";
         o.calls = callsEach;
         o.rate = rate / sipps;
         o.timeout = std::chrono::milliseconds(static_cast<long>(seconds * 1000) * 3 + 10000);
         o.extraArgs = {"-buff_size", "8388608"};
         clients.push_back(std::make_unique<Sipp>(o, &dir));
      }
      const auto t0 = std::chrono::steady_clock::now();
      for (auto& c : clients) c->start();
      long failed = 0;
      long succeeded = 0;
      for (auto& c : clients)
      {
         const int code = c->wait();
         const long f = screenCount(c->screen(), "  Failed call");
         const long s = screenCount(c->screen(), "  Successful call");
         failed += f < 0 ? callsEach : f;
         succeeded += s < 0 ? 0 : s;
         if (code != 0 && f <= 0) failed += 1;
      }
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      std::size_t heapAfter = 0;
      const std::size_t openAfter = pausedCount(heapAfter);
      const double perTxn = openAfter > openBefore
                               ? static_cast<double>(heapAfter - heapBefore) / static_cast<double>(openAfter - openBefore)
                               : 0;
      std::printf("%10.0f %10.0f %8ld %10ld %12zu %14.0f\n", rate, static_cast<double>(succeeded) / elapsed, failed,
                  succeeded, openAfter, perTxn);
      std::fflush(stdout);
      heapBefore = heapAfter;
      openBefore = openAfter;
      if (failed != 0) break;
   }

   stop = true;
   processing.join();
   stackThread.reset();
   return 0;
}
