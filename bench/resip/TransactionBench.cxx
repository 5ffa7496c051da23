// Non-INVITE transactions per second that the stack serves on loopback UDP:
// sipp clients send OPTIONS at rising rates, a DUM answers 200 on its own
// thread. Each step reports the rate sipp reached, its failed calls, the
// transactions still open (Timer J keeps each for 64*T1 = 32 s) and the
// heap those cost per transaction.
//   resip_transaction_bench [--overload] [--sipp-cores LIST]
//                           [seconds per step, default 3] [rate ...]
// Default rates: 5000 10000 20000 30000 40000. Stops after a step with
// failures. --overload then offers from half the peak reached to twice it:
// beyond what the threads serve, new requests are refused with 503 ("refused";
// sipp counts them among the failed). --sipp-cores runs sipp there (as
// taskset takes them), apart from the cores the stack is timed on. Needs sipp
// (Debian package sip-tester).
//
//   resip_transaction_bench --stack-cost [calls, default 2000] [invite|refused]
// needs no sipp: one thread plays the client on a loopback socket and runs
// the stack round by round (stackRound), so callgrind can count the stack's
// own instructions per call (--toggle-collect='*stackRound*'). Two kinds:
// an INVITE server transaction with 100, 200, ACK and BYE/200, and an INVITE
// refused with 503 before any transaction (the TU's queue full) and its ACK.
// Prints the stack's heap allocations and time per call of each. The
// transactions' clock moves on with every call, so that by the time calls
// are counted as many transactions end (Timers J and L) as begin, as under
// steady load.
#include "resip/dum/DialogUsageManager.hxx"
#include "resip/rutil/EventThreadInterruptor.hxx"
#include "resip/rutil/FdPollGrp.hxx"
#include "resip/stack/EventStackThread.hxx"
#include "resip/stack/MessageFactory.hxx"
#include "resip/stack/SipMessage.hxx"
#include "resip/stack/SipStack.hxx"
#include "resip/stack/TransactionUser.hxx"
#include "resip/stack/TransactionUserMessage.hxx"

#include "CoreList.hxx"
#include "LoopbackStackOptions.hxx"
#include "SippScreen.hxx"
#include "support/Sipp.h"
#include "support/TempDir.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace resip;
using namespace orvane::testsupport;
using bench::heapInUse;
using bench::screenCount;

// Heap allocations while the stack's round runs (--stack-cost).
namespace
{
thread_local bool tCounting = false;
std::size_t gStackAllocations = 0;
} // namespace

void* operator new(std::size_t n)
{
   if (tCounting) ++gStackAllocations;
   if (void* p = std::malloc(n ? n : 1)) return p;
   throw std::bad_alloc();
}
void* operator new[](std::size_t n)
{
   return ::operator new(n);
}
// Out of line: inlined into this file, the compiler would see free() meet
// memory from operator new.
__attribute__((noinline)) void operator delete(void* p) noexcept
{
   std::free(p);
}
__attribute__((noinline)) void operator delete[](void* p) noexcept
{
   std::free(p);
}
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept
{
   std::free(p);
}
__attribute__((noinline)) void operator delete[](void* p, std::size_t) noexcept
{
   std::free(p);
}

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

// Takes what the stack delivers; the driver answers.
class QueueTu : public TransactionUser
{
   public:
      const Data& name() const override
      {
         static const Data n("bench");
         return n;
      }
      std::unique_ptr<Message> next() { return mFifo.getNext(0); }
};

// One round of the stack thread: sockets, then the queue and timers.
__attribute__((noinline)) void stackRound(FdPollGrp& pollGrp, SipStack& stack)
{
   tCounting = true;
   pollGrp.waitAndProcess(0);
   stack.process();
   tCounting = false;
}

// The same during warm-up, under another name so callgrind leaves it out.
__attribute__((noinline)) void warmUpRound(FdPollGrp& pollGrp, SipStack& stack)
{
   pollGrp.waitAndProcess(0);
   stack.process();
}

bool gWarmUp = false;

class Client
{
   public:
      explicit Client(int serverPort)
      {
         mFd = ::socket(AF_INET, SOCK_DGRAM, 0);
         sockaddr_in a{};
         a.sin_family = AF_INET;
         a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
         ::bind(mFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
         socklen_t len = sizeof a;
         ::getsockname(mFd, reinterpret_cast<sockaddr*>(&a), &len);
         mPort = ntohs(a.sin_port);
         mServer.sin_family = AF_INET;
         mServer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
         mServer.sin_port = htons(static_cast<std::uint16_t>(serverPort));
      }
      ~Client() { ::close(mFd); }
      Client(const Client&) = delete;
      Client& operator=(const Client&) = delete;

      void send(const std::string& bytes)
      {
         ::sendto(mFd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&mServer), sizeof mServer);
      }
      // Datagrams waiting, each dropped; the last one's status code (and
      // its To tag, which the ACK to a final answer echoes).
      int drain(std::string* toTag = nullptr)
      {
         char buf[4096];
         int code = 0;
         for (;;)
         {
            const ssize_t n = ::recv(mFd, buf, sizeof buf - 1, MSG_DONTWAIT);
            if (n <= 0) return code;
            buf[n] = '\0';
            if (n > 12) code = std::atoi(buf + 8);
            if (!toTag) continue;
            const char* to = std::strstr(buf, "\r\nTo:");
            const char* tag = to ? std::strstr(to, ";tag=") : nullptr;
            const char* end = tag ? std::strstr(tag, "\r\n") : nullptr;
            if (end) toTag->assign(tag + 5, end);
         }
      }
      std::string request(const char* method, int call, const char* branch, const char* toTag, int cseq) const
      {
         const std::string port = std::to_string(mPort);
         std::string m = std::string(method) + " sip:bench@127.0.0.1 SIP/2.0\r\n";
         m += "Via: SIP/2.0/UDP 127.0.0.1:" + port + ";branch=z9hG4bK-" + branch + "-" + std::to_string(call) + "\r\n";
         m += "Max-Forwards: 70\r\n";
         m += "From: sipp <sip:sipp@127.0.0.1:" + port + ">;tag=" + std::to_string(call) + "SIPpTag00\r\n";
         m += "To: <sip:bench@127.0.0.1>";
         if (toTag) m += std::string(";tag=") + toTag;
         m += "\r\nCall-ID: " + std::to_string(call) + "-bench@127.0.0.1\r\n";
         m += "CSeq: " + std::to_string(cseq) + " " + method + "\r\n";
         m += "Contact: <sip:sipp@127.0.0.1:" + port + ">\r\nContent-Length: 0\r\n\r\n";
         return m;
      }

   private:
      int mFd = -1;
      int mPort = 0;
      sockaddr_in mServer{};
};

double gStackNs = 0;

void timedRound(FdPollGrp& pollGrp, SipStack& stack)
{
   if (gWarmUp)
   {
      warmUpRound(pollGrp, stack);
      return;
   }
   const auto t0 = std::chrono::steady_clock::now();
   stackRound(pollGrp, stack);
   gStackNs += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
}

// Runs the stack in this thread until `tu` has a message (or rounds run out).
std::unique_ptr<Message> await(FdPollGrp& pollGrp, SipStack& stack, QueueTu& tu)
{
   for (int i = 0; i < 1000; ++i)
   {
      timedRound(pollGrp, stack);
      if (auto m = tu.next()) return m;
   }
   return nullptr;
}

int stackCost(int calls, const char* only)
{
   const int warmUpCalls = std::max(calls, 200);
   // Timer L and J (64*T1) pass within the first half of the warm-up.
   const std::uint64_t msPerCall = 2 * 64 * TimerValues{}.t1 / static_cast<std::uint64_t>(warmUpCalls) + 1;
   std::uint64_t fakeNow = 1;
   auto pollGrp = FdPollGrp::create();
   EventThreadInterruptor interruptor(*pollGrp);
   SipStack::Options options = test::loopbackStackOptions(*pollGrp, interruptor);
   options.clock = [&fakeNow] { return fakeNow; };
   SipStack stack(std::move(options));
   Transport* transport = stack.addTransport(UDP, 0, V4, StunDisabled, "127.0.0.1");
   QueueTu tu;
   stack.registerTransactionUser(tu);
   for (int i = 0; i < 3; ++i) warmUpRound(*pollGrp, stack);
   Client client(transport->port());

   const auto run = [&](bool refused, int from, int count) {
      for (int c = from; c < from + count; ++c)
      {
         fakeNow += msPerCall;
         client.send(client.request("INVITE", c, "i", nullptr, 1));
         if (refused)
         {
            std::string tag;
            while (client.drain(&tag) != 503) timedRound(*pollGrp, stack);
            client.send(client.request("ACK", c, "i", tag.c_str(), 1));
            timedRound(*pollGrp, stack);
            continue;
         }
         auto invite = await(*pollGrp, stack, tu);
         auto* request = dynamic_cast<SipMessage*>(invite.get());
         if (!request) return false;
         auto ok = MessageFactory::makeResponse(*request, 200);
         ok->header(h_To).param(p_tag) = "answer";
         stack.send(std::move(ok), &tu);
         while (client.drain() != 200) timedRound(*pollGrp, stack);
         client.send(client.request("ACK", c, "a", "answer", 1));
         client.send(client.request("BYE", c, "b", "answer", 2));
         // The ACK to the 2xx reaches the TU first, then the BYE.
         std::unique_ptr<Message> bye;
         for (int i = 0; i < 2; ++i) bye = await(*pollGrp, stack, tu);
         request = dynamic_cast<SipMessage*>(bye.get());
         if (!request || request->method() != BYE) return false;
         stack.send(MessageFactory::makeResponse(*request, 200), &tu);
         while (client.drain() != 200) timedRound(*pollGrp, stack);
      }
      return true;
   };

   std::printf("%-34s %12s %12s\n", "per call (stack thread)", "allocations", "us in rounds");
   for (const bool refused : {false, true})
   {
      if (only && std::strcmp(only, refused ? "refused" : "invite") != 0) continue;
      if (refused)
      {
         // The TU's queue is full from here on: new INVITEs are refused.
         TransactionUser::Admission a = tu.admission();
         a.maxQueued = 1;
         tu.setAdmission(a);
         tu.post(std::make_unique<TransactionUserMessage>(TransactionUserMessage::TransactionUserRemoved, &tu));
      }
      const int base = refused ? 10 * calls : 0;
      // Warm-up: buffers, tables and pools reach their working size.
      gWarmUp = true;
      const bool warm = run(refused, base, warmUpCalls);
      gWarmUp = false;
      if (!warm)
      {
         std::printf("the stack did not answer as expected\n");
         return 1;
      }
      gStackAllocations = 0;
      gStackNs = 0;
      if (!run(refused, base + calls, calls))
      {
         std::printf("the stack did not answer as expected\n");
         return 1;
      }
      const double us = gStackNs / 1000;
      std::printf("%-34s %12.1f %12.2f\n", refused ? "INVITE refused 503, ACK" : "INVITE 100/200, ACK, BYE/200",
                  static_cast<double>(gStackAllocations) / calls, us / calls);
   }
   return 0;
}

} // namespace

int main(int argc, char** argv)
{
   if (argc > 1 && std::strcmp(argv[1], "--stack-cost") == 0)
   {
      return stackCost(argc > 2 ? std::atoi(argv[2]) : 2000, argc > 3 ? argv[3] : nullptr);
   }
   if (!Sipp::binary())
   {
      std::printf("skipped: %s\n", Sipp::kMissing);
      return 0;
   }
   bool overload = false;
   const char* sippCores = nullptr;
   std::vector<char*> args;
   for (int i = 0; i < argc; ++i)
   {
      if (i > 0 && std::strcmp(argv[i], "--overload") == 0) overload = true;
      else if (i + 1 < argc && std::strcmp(argv[i], "--sipp-cores") == 0) sippCores = argv[++i];
      else args.push_back(argv[i]);
   }
   const auto [seconds, rates] =
      bench::rateSteps(static_cast<int>(args.size()), args.data(), {5000, 10000, 20000, 30000, 40000});

   auto pollGrp = FdPollGrp::create();
   EventThreadInterruptor interruptor(*pollGrp);
   SipStack stack(test::loopbackStackOptions(*pollGrp, interruptor));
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

   if (sippCores)
   {
      // The stack's threads keep their cores; sipp, started from here,
      // inherits these.
      if (!::bench::runOnCores(sippCores))
      {
         std::printf("cannot run sipp on cores %s\n", sippCores);
         stop = true;
         processing.join();
         return 1;
      }
   }

   std::size_t heapBefore = 0;
   std::size_t openBefore = pausedCount(heapBefore);
   TempDir dir;
   std::printf("%10s %10s %8s %10s %12s %14s\n", "target/s", "reached/s", "failed", "calls", "open txns",
               "heap/txn (B)");
   struct Step
   {
         double reached = 0;
         long failed = 0;
         long succeeded = 0;
         long refused = 0;
         std::size_t open = 0;
         double perTxn = 0;
   };
   const auto runStep = [&](double rate) {
      Step step;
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
         // A fork would make every page of this heap copy-on-write.
         o.borrowMemory = true;
         clients.push_back(std::make_unique<Sipp>(o, &dir));
      }
      const std::uint64_t refusedBefore = stack.refusedRequests();
      const auto t0 = std::chrono::steady_clock::now();
      for (auto& c : clients) c->start();
      for (auto& c : clients)
      {
         const int code = c->wait();
         const long f = screenCount(c->screen(), "  Failed call");
         const long s = screenCount(c->screen(), "  Successful call");
         step.failed += f < 0 ? callsEach : f;
         step.succeeded += s < 0 ? 0 : s;
         if (code != 0 && f <= 0) step.failed += 1;
      }
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      step.refused = static_cast<long>(stack.refusedRequests() - refusedBefore);
      std::size_t heapAfter = 0;
      step.open = pausedCount(heapAfter);
      step.perTxn = step.open > openBefore
                       ? static_cast<double>(heapAfter - heapBefore) / static_cast<double>(step.open - openBefore)
                       : 0;
      step.reached = static_cast<double>(step.succeeded) / elapsed;
      heapBefore = heapAfter;
      openBefore = step.open;
      return step;
   };
   double best = 0;
   for (const double rate : rates)
   {
      const Step step = runStep(rate);
      std::printf("%10.0f %10.0f %8ld %10ld %12zu %14.0f\n", rate, step.reached, step.failed, step.succeeded,
                  step.open, step.perTxn);
      std::fflush(stdout);
      best = std::max(best, step.reached);
      if (step.failed != 0) break;
   }
   if (overload && best > 0)
   {
      std::printf("\noverload, peak %.0f transactions/s: offers from half to twice the peak\n", best);
      std::printf("%10s %10s %6s %8s %8s %12s\n", "offered/s", "served/s", "%peak", "failed", "refused", "open txns");
      for (const double factor : {0.5, 1.0, 1.5, 2.0})
      {
         // The previous step's transactions end first (Timer J, 64*T1).
         std::this_thread::sleep_for(std::chrono::seconds(33));
         std::size_t unused = 0;
         openBefore = pausedCount(unused);
         const double rate = std::round(best * factor);
         const Step step = runStep(rate);
         std::printf("%10.0f %10.0f %5.0f%% %8ld %8ld %12zu\n", rate, step.reached, 100.0 * step.reached / best,
                     step.failed, step.refused, step.open);
         std::fflush(stdout);
      }
   }

   stop = true;
   processing.join();
   stackThread.reset();
   return 0;
}
