// Start-to-stop time of a user agent with no accounts: construction, stack
// thread, processing thread, graceful shutdown, joins and destruction.
// Prints the median and the worst of the runs, without and with one UDP
// transport on loopback.
#include "recon/UserAgent.hxx"
#include "recon/UserAgentMasterProfile.hxx"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace
{

// Every callback is empty: a run waits on isShutDown() alone and needs no event from the user
// agent.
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

// Times of one run in ms. The three phases share their end points, so they add up to total within
// a run; their medians over many runs need not. startStop fills the fields by position, so their
// order matters.
struct Phases
{
      double total, construct, shutdown, stopAndDestroy;
};

double msBetween(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
   return std::chrono::duration<double, std::milli>(b - a).count();
}

Phases startStop(bool withTransport)
{
   // Built before the clock starts, so the profile's cost is in no phase, and made anew for every
   // run.
   auto profile = std::make_shared<recon::UserAgentMasterProfile>();
   profile->dnsServers = "lo/127.0.0.1";
   profile->certificatePath() = "";
   if (withTransport)
   {
      recon::TransportSpec udp;
      udp.transportType = 3;
      udp.ipInterface = "127.0.0.1";
      profile->transports.push_back(udp);
   }
   using Clock = std::chrono::steady_clock;
   const auto start = Clock::now();
   // Declared outside the block because they are read after the user agent is gone.
   Clock::time_point built, down;
   {
      BenchUserAgent ua(nullptr, profile);
      built = Clock::now();
      ua.startStackThread();
      // Drives the user agent as a host's own thread would, while shutdown() is called from this
      // one. The lambda holds a reference to ua, so the join must come before ua is destroyed.
      std::thread processing([&ua] {
         while (!ua.isShutDown()) ua.process(100);
      });
      ua.shutdown();
      // Returns once the loop has seen isShutDown(), so the shutdown phase also includes starting
      // and ending this thread.
      processing.join();
      down = Clock::now();
      ua.stopStackThread();
   }
   // Read after the closing brace, so the destructor of ua counts in the last phase.
   const auto end = Clock::now();
   return {msBetween(start, end), msBetween(start, built), msBetween(built, down), msBetween(down, end)};
}

void report(const char* what, bool withTransport)
{
   constexpr int Runs = 50;
   std::vector<Phases> runs;
   for (int i = 0; i < Runs; ++i) runs.push_back(startStop(withTransport));
   // Gives the median and the largest value of one field, chosen by member pointer. With 50 runs
   // the median is v[25], the upper of the two middle values.
   const auto median = [&runs](double Phases::*field) {
      std::vector<double> v;
      for (const auto& r : runs) v.push_back(r.*field);
      std::sort(v.begin(), v.end());
      return std::make_pair(v[v.size() / 2], v.back());
   };
   const auto [total, worst] = median(&Phases::total);
   std::printf("user agent start-to-stop, %s: median %.2f ms, worst %.2f ms (%d runs)\n", what, total, worst, Runs);
   std::printf("  median phases: construct %.2f ms, start to shut down %.2f ms, stop threads and destroy %.2f ms\n",
               median(&Phases::construct).first, median(&Phases::shutdown).first,
               median(&Phases::stopAndDestroy).first);
}

} // namespace

int main()
{
   report("no accounts, no transports", false);
   report("no accounts, one UDP transport on loopback", true);
   return 0;
}
