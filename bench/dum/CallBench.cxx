// Complete calls per second (INVITE, 200, ACK, BYE; no media) that a DUM
// application answers on loopback UDP, driven by sipp's built-in uac at
// rising rates on the one SIP processing thread; first the heap each
// established dialog costs (calls held open by sipp's pause).
//   resip_call_bench [seconds per step, default 3] [rate ...]
// Default rates: 1000 2000 3000 4000 5000 6000. Stops after a step with
// failures. Needs sipp (Debian package sip-tester).
#include "CallTestApp.hxx"

#include "SippScreen.hxx"
#include "support/Sipp.h"
#include "support/TempDir.h"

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
using namespace resip::test;
using namespace orvane::testsupport;
using bench::heapInUse;
using bench::screenCount;

namespace
{

constexpr double PerSipp = 2000;

SippOptions uac(int port, const std::string& name, int calls, double rate, double seconds)
{
   SippOptions o;
   o.name = name;
   o.scenario = "uac";
   o.remotePort = static_cast<std::uint16_t>(port);
   o.service = "bench";
   o.calls = calls;
   o.rate = rate;
   o.timeout = std::chrono::milliseconds(static_cast<long>(seconds * 1000) * 3 + 15000);
   o.extraArgs = {"-buff_size", "8388608", "-d", "0"};
   return o;
}

} // namespace

int main(int argc, char** argv)
{
   if (!Sipp::binary())
   {
      std::printf("skipped: %s\n", Sipp::kMissing);
      return 0;
   }
   const auto [seconds, rates] = bench::rateSteps(argc, argv, {1000, 2000, 3000, 4000, 5000, 6000});

   CallTestApp::Options options;
   options.recordEvents = false;
   CallTestApp app(options);
   TempDir dir;

   // Heap per established dialog: calls held for a while by sipp's pause.
   const int held = 2000;
   const std::size_t before = heapInUse();
   SippOptions o = uac(app.port(), "held", held, 2000, 2);
   o.extraArgs = {"-buff_size", "8388608", "-d", "4000"};
   Sipp holder(o, &dir);
   holder.start();
   std::size_t peak = 0;
   std::size_t atPeak = 0;
   const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(4);
   while (std::chrono::steady_clock::now() < limit)
   {
      const auto c = app.counts();
      if (c.usages > atPeak)
      {
         atPeak = c.usages;
         peak = heapInUse();
      }
      if (atPeak >= static_cast<std::size_t>(held)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
   }
   holder.wait();
   const bool idle = app.waitIdle(std::chrono::seconds(10));
   if (atPeak > 0)
   {
      std::printf("established dialogs: %zu, heap per dialog: %.0f B, all gone afterwards: %s\n", atPeak,
                  static_cast<double>(peak - before) / static_cast<double>(atPeak), idle ? "yes" : "no");
   }
   std::printf("%10s %10s %8s %10s %10s\n", "target/s", "reached/s", "failed", "calls", "left");
   for (const double rate : rates)
   {
      const int sipps = static_cast<int>(std::ceil(rate / PerSipp));
      const int callsEach = static_cast<int>(rate / sipps * seconds);
      std::vector<std::unique_ptr<Sipp>> clients;
      for (int i = 0; i < sipps; ++i)
      {
         clients.push_back(std::make_unique<Sipp>(
            uac(app.port(), "uac" + std::to_string(static_cast<int>(rate)) + "_" + std::to_string(i), callsEach,
                rate / sipps, seconds),
            &dir));
      }
      const auto t0 = std::chrono::steady_clock::now();
      for (auto& c : clients) c->start();
      long failed = 0;
      long succeeded = 0;
      for (auto& c : clients)
      {
         c->wait();
         const long f = screenCount(c->screen(), "  Failed call");
         const long s = screenCount(c->screen(), "  Successful call");
         failed += f < 0 ? callsEach : f;
         succeeded += s < 0 ? 0 : s;
      }
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      const bool idle = app.waitIdle(std::chrono::seconds(10));
      const auto left = app.counts();
      std::printf("%10.0f %10.0f %8ld %10ld %10zu\n", rate, succeeded / elapsed, failed, succeeded,
                  idle ? 0 : left.dialogSets);
      std::fflush(stdout);
      if (failed > 0) break;
   }

   return 0;
}
