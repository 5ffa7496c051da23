// What one complete call costs the SIP processing thread (the DUM's), with
// no sipp: a peer on a loopback UDP socket in this thread calls the DUM call
// application of the tests (INVITE with an offer; it answers 180 and 200),
// ACKs, hangs up with BYE and waits for the 200.
//   resip_dum_cost [calls, default 2000]
// Prints the heap allocations and frees the processing thread makes per
// call. Under callgrind (bench/dum/callgrind-dum.sh) only the counted calls
// are instrumented, and --toggle-collect on DialogUsageManager::process
// leaves the other threads out. The stack's clock moves on with every call,
// so that by the time calls are counted as many dialogs and timers end as
// begin, as under steady load.
#include "CallTestApp.hxx"

#include "resip/stack/TransactionTimer.hxx"
#include "support/LoopbackSocket.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

namespace
{
std::atomic<bool> gCounting{false};
std::atomic<std::size_t> gAllocations{0};
std::atomic<std::size_t> gFrees{0};

// The application names its processing thread; named before it allocates.
bool onProcessingThread()
{
   thread_local const bool yes = [] {
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      return std::strcmp(name, "orvn-dum") == 0;
   }();
   return yes;
}

void countFree(void* p)
{
   if (p && gCounting.load(std::memory_order_relaxed) && onProcessingThread())
   {
      gFrees.fetch_add(1, std::memory_order_relaxed);
   }
   std::free(p);
}
} // namespace

void* operator new(std::size_t n)
{
   if (gCounting.load(std::memory_order_relaxed) && onProcessingThread())
   {
      gAllocations.fetch_add(1, std::memory_order_relaxed);
   }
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
   countFree(p);
}
__attribute__((noinline)) void operator delete[](void* p) noexcept
{
   countFree(p);
}
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept
{
   countFree(p);
}
__attribute__((noinline)) void operator delete[](void* p, std::size_t) noexcept
{
   countFree(p);
}

namespace
{

constexpr std::string_view Offer = "v=0\r\no=peer 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                   "m=audio 4000 RTP/AVP 0\r\na=sendrecv\r\n";

// The calling side: one UDP socket, requests written out as text.
class Peer
{
   public:
      explicit Peer(int appPort)
         : mAppPort(appPort), mSelf("127.0.0.1:" + std::to_string(mSocket.port)),
           mAppUri("sip:app@127.0.0.1:" + std::to_string(appPort))
      {
      }

      // One call from INVITE to the 200 for our BYE.
      bool call(int n)
      {
         const std::string id = std::to_string(n);
         send("INVITE", id, "i", {}, 1, Offer);
         std::string toTag;
         if (!awaitOk("INVITE", &toTag)) return false;
         send("ACK", id, "a", toTag, 1, {});
         send("BYE", id, "b", toTag, 2, {});
         return awaitOk("BYE", nullptr);
      }

   private:
      void send(const char* method, const std::string& id, const char* branch, const std::string& toTag, int cseq,
                std::string_view body)
      {
         std::string m;
         m.reserve(600);
         m.append(method).append(" ").append(mAppUri).append(" SIP/2.0\r\n");
         m.append("Via: SIP/2.0/UDP ").append(mSelf).append(";branch=z9hG4bK-").append(branch).append(id);
         m.append("\r\nMax-Forwards: 70\r\nFrom: <sip:peer@").append(mSelf).append(">;tag=p").append(id);
         m.append("\r\nTo: <").append(mAppUri).append(">");
         if (!toTag.empty()) m.append(";tag=").append(toTag);
         m.append("\r\nCall-ID: ").append(id).append("-dumcost@127.0.0.1");
         m.append("\r\nCSeq: ").append(std::to_string(cseq)).append(" ").append(method);
         m.append("\r\nContact: <sip:peer@").append(mSelf).append(">\r\n");
         if (!body.empty()) m.append("Content-Type: application/sdp\r\n");
         m.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n\r\n").append(body);
         mSocket.sendTo(mAppPort, m);
      }

      // Skips 100, 180 and retransmissions until the 200 for `method`.
      bool awaitOk(const char* method, std::string* toTag)
      {
         const std::string cseqEnd = std::string(" ") + method;
         for (;;)
         {
            // Callgrind is slow.
            const std::string received = mSocket.receive(30000);
            if (received.empty()) return false;
            const std::string_view r(received);
            if (r.substr(0, 12) != "SIP/2.0 200 ") continue;
            const auto cseq = r.find("\r\nCSeq:");
            if (cseq == std::string_view::npos) continue;
            if (!r.substr(cseq + 2, r.find("\r\n", cseq + 2) - cseq - 2).ends_with(cseqEnd)) continue;
            if (!toTag) return true;
            const auto to = r.find("\r\nTo:");
            const auto line = r.find("\r\n", to + 2);
            const auto tag = r.find(";tag=", to);
            if (to == std::string_view::npos || tag > line) return false;
            const auto end = std::min(line, r.find(';', tag + 5));
            *toTag = std::string(r.substr(tag + 5, end - tag - 5));
            return true;
         }
      }

      orvane::testsupport::LoopbackSocket mSocket;
      int mAppPort;
      std::string mSelf;
      std::string mAppUri;
};

} // namespace

int main(int argc, char** argv)
{
   using resip::test::CallTestApp;
   const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
   const int warmUpCalls = std::max(calls, 200);
   // Every timer of a call (64*T1 at most) passes within the first half of
   // the warm-up.
   const std::uint64_t msPerCall =
      2 * 64 * resip::TimerValues{}.t1 / static_cast<std::uint64_t>(warmUpCalls) + 1;
   std::atomic<std::uint64_t> now{1};

   CallTestApp::Options options;
   options.recordEvents = false;
   options.clock = [&now] { return now.load(); };
   CallTestApp app(options);
   Peer peer(app.port());

   const auto run = [&](int from, int count) {
      for (int c = from; c < from + count; ++c)
      {
         now += msPerCall;
         if (!peer.call(c))
         {
            std::printf("call %d was not answered as expected\n", c);
            return false;
         }
      }
      return true;
   };
   if (!run(0, warmUpCalls)) return 1;
   CALLGRIND_START_INSTRUMENTATION;
   gCounting = true;
   const bool ok = run(warmUpCalls, calls);
   gCounting = false;
   CALLGRIND_STOP_INSTRUMENTATION;
   if (!ok) return 1;
   std::printf("%-34s %12s %12s\n", "per call (SIP processing thread)", "allocations", "frees");
   std::printf("%-34s %12.1f %12.1f\n", "INVITE 180/200, ACK, BYE/200", static_cast<double>(gAllocations) / calls,
               static_cast<double>(gFrees) / calls);
   return 0;
}
