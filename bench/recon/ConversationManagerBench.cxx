// Posting into the conversation manager: the time from a host thread's call
// to the command running on the SIP processing thread (p50, p99 and worst at
// a steady 10,000 commands/s), and the commands per second that 8 posting
// threads get through together.
#include "recon/ConversationManager.hxx"
#include "recon/UserAgent.hxx"
#include "recon/UserAgentMasterProfile.hxx"

#include "logging/Logger.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

// Posting and processing threads both stamp with this clock, and being steady it is not moved by
// changes to the system time.
std::int64_t nowNs()
{
   return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

class BenchUserAgent : public recon::UserAgent
{
   public:
      using UserAgent::UserAgent;
      void onRegistrationSuccess(recon::ConversationProfileHandle, const resip::SipMessage&) override {}
      void onRegistrationFailure(recon::ConversationProfileHandle, const resip::SipMessage&) override {}
      void onRegistrationRemoved(recon::ConversationProfileHandle, const resip::SipMessage&) override {}
      void onTransportCreated(recon::TransportHandle, int) override {}
      void accUpdate(recon::ConversationProfileHandle, recon::AccDataPtr) override {}
};

// Switching calls runs one command each; the callback stamps its arrival.
class BenchManager : public recon::ConversationManager
{
   public:
      // Null means the callback only counts, which is how throughput uses it. When set, the vector
      // must outlive the processing thread and have a slot for every handle posted.
      std::vector<std::int64_t>* arrivals = nullptr;
      std::atomic<std::uint64_t> ran{0};

      void onCallSwitched(recon::ParticipantHandle h) override
      {
         // The handle doubles as the slot index, so each timed command needs its own handle. The
         // slot is written before the release increment, which lets a thread that has seen the
         // count in waitFor read it without a lock.
         if (arrivals) (*arrivals)[h] = nowNs();
         ran.fetch_add(1, std::memory_order_release);
      }
      void onIncomingParticipant(recon::ParticipantHandle, const resip::SipMessage&, bool,
                                 const std::shared_ptr<recon::ConversationProfile>&) override
      {
      }
      void onFirstRtpPacketReceived(recon::ParticipantHandle) override {}
      void onUpgradeToVideoRequested(recon::ParticipantHandle) override {}
      void onRequestOutgoingParticipant(recon::ParticipantHandle, const resip::SipMessage&,
                                        const std::shared_ptr<recon::ConversationProfile>&) override
      {
      }
      void onParticipantTerminated(recon::ParticipantHandle, unsigned int) override {}
      void onParticipantDestroyed(recon::ParticipantHandle) override {}
      void onRelatedConversation(const resip::SipMessage&, recon::ParticipantHandle, recon::ParticipantHandle) override {}
      void onParticipantAlerting(recon::ParticipantHandle, const resip::SipMessage&) override {}
      void onParticipantConnected(recon::ParticipantHandle, const resip::SipMessage&, bool) override {}
      void onParticipantRedirectSuccess(recon::ParticipantHandle) override {}
      void onParticipantRedirectFailure(recon::ParticipantHandle, unsigned int) override {}
      void onDtmfEvent(recon::ParticipantHandle, std::int32_t, std::int32_t, bool) override {}
      void onHoldStateChanged(recon::ParticipantHandle, bool, bool, std::int32_t) override {}
      void onPlayerState(std::uint32_t, std::int32_t) override {}
      void onPagerMessageSentState(recon::PagerMessageHandle, bool, const resip::Data&) override {}
      void onPagerMessageReceived(recon::PagerMessageHandle, recon::ConversationProfileHandle,
                                  const resip::SipMessage&) override
      {
      }
};

// A manager, its user agent and the thread that processes it, alive for one measurement. The
// manager is declared before the agent, which is given its address, so it is destroyed after it.
struct Running
{
      BenchManager manager;
      std::unique_ptr<BenchUserAgent> ua;
      std::atomic<bool> stop{false};
      std::thread processing;

      Running()
      {
         auto profile = std::make_shared<recon::UserAgentMasterProfile>();
         profile->dnsServers = "lo/127.0.0.1";
         ua = std::make_unique<BenchUserAgent>(&manager, profile);
         ua->startStackThread();
         // The flag is looked at between process calls, so the destructor waits for the current
         // call to return. Relaxed order is enough because the flag publishes no other data.
         processing = std::thread([this] {
            while (!stop.load(std::memory_order_relaxed)) ua->process(10);
         });
      }
      ~Running()
      {
         stop = true;
         // Joining first makes sure no process call is still running when the stack thread is
         // stopped.
         processing.join();
         ua->stopStackThread();
      }
      // `count` is measured from the last time `ran` was set to zero. The acquire load pairs with
      // the callback's release, so the arrival stamps of the counted commands can be read
      // afterwards.
      void waitFor(std::uint64_t count)
      {
         while (manager.ran.load(std::memory_order_acquire) < count) std::this_thread::yield();
      }
};

void latency()
{
   constexpr std::size_t Count = 20000;
   constexpr auto Interval = std::chrono::microseconds(100);  // 10,000 a second
   // Both vectors come before `run` so that they are destroyed after it: its processing thread
   // writes into `arrived`.
   std::vector<std::int64_t> sent(Count), arrived(Count);
   Running run;
   run.manager.arrivals = &arrived;
   // Warm-up: the first commands pay for allocations and page faults.
   for (std::size_t i = 0; i < 1000; ++i) run.manager.switchToCall(static_cast<recon::ParticipantHandle>(i));
   run.waitFor(1000);
   // The reset is only right once all 1000 warm-up commands have been counted; a late one would be
   // taken for a timed one. Their stamps in slots 0 to 999 are overwritten by the timed run.
   run.manager.ran = 0;

   auto next = Clock::now();
   for (std::size_t i = 0; i < Count; ++i)
   {
      // The due time advances from the previous due time, not from now, so a late wake-up does not
      // lower the average rate. If the post due at 100 us goes out at 350 us, those due at 200 and
      // 300 follow at once and the next waits for 400.
      next += Interval;
      std::this_thread::sleep_until(next);
      // Stamped before the call, so the cost of posting itself is part of the latency.
      sent[i] = nowNs();
      run.manager.switchToCall(static_cast<recon::ParticipantHandle>(i));
   }
   run.waitFor(Count);
   std::vector<double> us(Count);
   for (std::size_t i = 0; i < Count; ++i) us[i] = static_cast<double>(arrived[i] - sent[i]) / 1000.0;
   // Sorting lets the percentiles be read by index: of 20,000 samples p50 is index 10,000 and p99
   // is index 19,800, with 199 samples above it.
   std::sort(us.begin(), us.end());
   std::printf("post-to-run latency, %zu commands at 10000/s: p50 %.1f us, p99 %.1f us, max %.1f us\n", Count,
               us[Count / 2], us[Count * 99 / 100], us.back());
}

// Measures a backlog, not a paced load: the posters never wait for their commands to run, so the
// queue may grow until they finish.
void throughput()
{
   constexpr int Posters = 8;
   constexpr std::uint64_t PerPoster = 100000;
   Running run;
   const auto start = Clock::now();
   std::vector<std::thread> posters;
   for (int p = 0; p < Posters; ++p)
   {
      posters.emplace_back([&run] {
         // All posters can share handle 1 because `arrivals` is null here and the callback does
         // nothing but count.
         for (std::uint64_t i = 0; i < PerPoster; ++i) run.manager.switchToCall(1);
      });
   }
   for (auto& t : posters) t.join();
   // Taken once the last poster has returned, while commands may still be queued. Both rates start
   // from the same moment: 800,000 commands posted in 0.5 s and finished after 0.8 s give
   // 1,600,000/s posting and 1,000,000/s run.
   const auto posted = Clock::now();
   run.waitFor(Posters * PerPoster);
   const auto done = Clock::now();
   const double seconds = std::chrono::duration<double>(done - start).count();
   const double postSeconds = std::chrono::duration<double>(posted - start).count();
   std::printf("8 posting threads, %llu commands: %.0f commands/s run (posting alone %.0f/s)\n",
               static_cast<unsigned long long>(Posters * PerPoster), Posters * PerPoster / seconds,
               Posters * PerPoster / postSeconds);
}

} // namespace

int main()
{
   Orvane::stackLogLevel = Orvane::kLogLevelOff + 1;
   // Each measurement builds its own Running and tears it down on return, so counts and queued
   // commands do not carry over to the next.
   latency();
   throughput();
   return 0;
}
