/*
 * Exercises the dialog usage manager's queue, on which commands, connection messages, SIP requests
 * and completions from the stack run. Work is posted by the test, by another thread or by the
 * stack thread, and is carried out on the thread that calls process(), here the test's own. Tests
 * with a running stack build the stack first, then the manager, then a guard that stops the stack
 * thread before the manager is destroyed. Counters shared between threads are atomic, and waits
 * are bounded by a watchdog.
 */
#include "LogCapture.hxx"
#include "support/LoopbackSocket.h"

#include "resip/dum/DetermineSrcInterfaceCmd.hxx"
#include "resip/dum/DialogUsageManager.hxx"
#include "resip/dum/DumCommandAdapter.hxx"
#include "resip/dum/DumShutdownHandler.hxx"
#include "resip/dum/Postable.hxx"
#include "resip/dum/TransportCompletionCmds.hxx"
#include "resip/dum/UserProfile.hxx"
#include "resip/rutil/GenericIPAddress.hxx"
#include "resip/stack/ConnectionCorrupted.hxx"
#include "resip/stack/ConnectionTerminated.hxx"
#include "resip/stack/EventStackThread.hxx"
#include "resip/stack/MessageFactory.hxx"
#include "resip/stack/SipMessage.hxx"
#include "resip/stack/SipStack.hxx"

#include <gtest/gtest.h>


#include <atomic>
#include <chrono>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

using namespace resip;
using namespace resip::test;
using orvane::testsupport::LoopbackSocket;

namespace
{

// Milliseconds. This bounds waits for things that should happen, so a passing test seldom comes
// near it.
constexpr int Watchdog = 5000;

// Keeps c-ares off the machine's name servers; nothing here looks up names.
SipStack::Options quiet()
{
   SipStack::Options o;
   o.nameservers = {*GenericIPAddress::fromText("127.0.0.1", 53)};
   return o;
}

// A stack with its own poll group and thread. Construction does not start the thread; tests call
// thread.run() once their objects are in place. A clock may be passed in to control the stack's
// timers.
struct StackWithThread
{
      explicit StackWithThread(std::function<std::uint64_t()> clock = {})
         : pollGrp(FdPollGrp::create()), interruptor(*pollGrp), stack(options(std::move(clock))),
           thread(stack, interruptor, *pollGrp)
      {
      }
      ~StackWithThread() { stop(); }
      // Called by StopBeforeDum and again by the destructor, and also where run() was never
      // called. Stopping must therefore work when repeated and on a thread that was not started.
      void stop()
      {
         thread.shutdown();
         thread.join();
      }
      // Called while the constructor is still initializing members. It may use pollGrp and
      // interruptor, which exist by then, but not stack or thread.
      SipStack::Options options(std::function<std::uint64_t()> clock)
      {
         SipStack::Options o = quiet();
         o.pollGrp = pollGrp.get();
         o.asyncProcessHandler = &interruptor;
         o.clock = std::move(clock);
         return o;
      }

      // The order of these members matters: each is built from the ones above it, and destruction
      // in reverse takes the thread and the stack away before the poll group they use.
      std::unique_ptr<FdPollGrp> pollGrp;
      EventThreadInterruptor interruptor;
      SipStack stack;
      EventStackThread thread;
};

// Declared after the DUM: stops the stack thread before the DUM goes, since
// the thread may post to it until then.
struct StopBeforeDum
{
      StackWithThread& s;
      ~StopBeforeDum() { s.stop(); }
};

// Runs process() until `done` or the watchdog.
bool processUntil(DialogUsageManager& dum, const std::function<bool()>& done)
{
   // Uses real time even when the stack runs on a test clock, so a clock that stands still cannot
   // block the limit.
   const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(Watchdog);
   while (!done())
   {
      if (std::chrono::steady_clock::now() > limit) return false;
      // Short slices, so the condition is checked again soon even when no message arrives.
      dum.process(10);
   }
   return true;
}

// Counts its runs and its destructions in counters owned by the test. A copy shares both counters,
// so each copy adds a destruction of its own.
class Probe : public DumCommandAdapter
{
   public:
      Probe(std::atomic<int>& runs, std::atomic<int>& deaths, std::function<void()> body = {})
         : mRuns(runs), mDeaths(deaths), mBody(std::move(body))
      {
      }
      ~Probe() override { ++mDeaths; }
      void executeCommand() override
      {
         // Counted before the body runs, so a command whose body throws still shows as run.
         ++mRuns;
         if (mBody) mBody();
      }
      std::ostream& encodeBrief(std::ostream& os) const override { return os << " Probe: "; }

   private:
      std::atomic<int>& mRuns;
      std::atomic<int>& mDeaths;
      std::function<void()> mBody;
};

// A command that can wait in the stack's timer queue.
class DelayedProbe : public Probe
{
   public:
      using Probe::Probe;
      // The copy keeps the counters and the body, so it can run after the original is gone. Plain
      // Probe has no such override, which the delayed test relies on at its end.
      std::unique_ptr<Message> clone() const override { return std::make_unique<DelayedProbe>(*this); }
};

// One process() call runs one command and tells whether another waits: true after the first of
// two, false after the second, false on an empty queue.
TEST(DialogUsageManager, RunsEachCommandOnceAndDeletesIt)
{
   SipStack stack(quiet());
   DialogUsageManager dum(stack);
   std::atomic<int> runs{0};
   std::atomic<int> deaths{0};
   std::thread poster([&] {
      dum.post(std::make_unique<Probe>(runs, deaths));
      dum.post(std::make_unique<Probe>(runs, deaths));
   });
   // Joined before processing starts, so both commands are in the queue when the first return
   // value is checked.
   poster.join();
   EXPECT_TRUE(dum.process(Watchdog)) << "one more waits";
   EXPECT_FALSE(dum.process(Watchdog));
   EXPECT_EQ(runs, 2);
   EXPECT_EQ(deaths, 2);
   EXPECT_FALSE(dum.process(0)) << "an empty queue";
}

// The exception must stay inside process(). The command that threw is still deleted, and the next
// one runs as usual.
TEST(DialogUsageManager, ExceptionInACommandIsLoggedAndProcessingGoesOn)
{
   LogCapture log;
   SipStack stack(quiet());
   DialogUsageManager dum(stack);
   std::atomic<int> runs{0};
   std::atomic<int> deaths{0};
   dum.post(std::make_unique<Probe>(runs, deaths, [] { throw std::runtime_error("command broke"); }));
   dum.post(std::make_unique<Probe>(runs, deaths));
   dum.process(0);
   dum.process(0);
   EXPECT_EQ(runs, 2);
   EXPECT_EQ(deaths, 2);
   EXPECT_TRUE(log.has(4, "command broke"));
}

// The command itself tries to take the mutex given to process() and must find it held.
TEST(DialogUsageManager, HoldsTheGivenMutexWhileACommandRuns)
{
   SipStack stack(quiet());
   DialogUsageManager dum(stack);
   Mutex mutex;
   std::atomic<int> runs{0};
   std::atomic<int> deaths{0};
   // Starts as true, so the test also fails when the command does not run at all.
   bool wasFree = true;
   dum.post(std::make_unique<Probe>(runs, deaths, [&] {
      wasFree = mutex.try_lock();
      if (wasFree) mutex.unlock();
   }));
   dum.process(0, &mutex);
   EXPECT_EQ(runs, 1);
   EXPECT_FALSE(wasFree);
}

// A delay of 1.5 s on a millisecond clock is due at 1500. At 1499 nothing may run; at 1500 the
// command must run on the thread calling process(), not on the stack thread that kept the timer.
TEST(DialogUsageManager, DelayedCommandRunsOnTheProcessingThreadWhenDue)
{
   // Declared before the stack because the stack's clock reads it by reference, so it has to
   // outlive the stack.
   std::atomic<std::uint64_t> now{0};
   StackWithThread s([&now] { return now.load(); });
   DialogUsageManager dum(s.stack);
   StopBeforeDum stopFirst{s};
   s.thread.run();
   std::atomic<int> runs{0};
   std::atomic<int> deaths{0};
   std::thread::id ranOn;
   {
      DelayedProbe local(runs, deaths, [&ranOn] { ranOn = std::this_thread::get_id(); });
      s.stack.post(local, 1.5, &dum);
   } // the caller's object may go at once
   // That one destruction is the local object's. The copy waiting in the timer queue adds the
   // second after it has run.
   EXPECT_EQ(deaths, 1);
   now = 1499;
   // Changing the number wakes nobody. The interrupt makes the stack thread look at its timers
   // again with the new time.
   s.interruptor.interrupt();
   dum.process(50);
   EXPECT_EQ(runs, 0);
   now = 1500;
   s.interruptor.interrupt();
   ASSERT_TRUE(processUntil(dum, [&] { return runs == 1; }));
   EXPECT_EQ(ranOn, std::this_thread::get_id());
   EXPECT_EQ(deaths, 2) << "the copy is deleted after it ran";

   LogCapture log;
   s.stack.post(Probe(runs, deaths), 0.0, &dum);
   EXPECT_TRUE(log.has(4, "Probe: ")) << "a command without a copy cannot be delayed";
}

class Handler : public DumShutdownHandler
{
   public:
      void onDumCanBeDeleted() override { ++calls; }
      std::atomic<int> calls{0};
};

// Both ways of shutting down must report to the handler once, although shutdown() is called a
// second time while the first is still under way.
TEST(DialogUsageManager, ShutdownCompletesOnceTheStackLetsGo)
{
   for (const bool forced : {false, true})
   {
      SCOPED_TRACE(forced ? "forced" : "normal");
      StackWithThread s;
      DialogUsageManager dum(s.stack);
      StopBeforeDum stopFirst{s};
      Handler handler;
      s.thread.run();
      if (forced) dum.forceShutdown(&handler);
      else dum.shutdown(&handler);
      dum.shutdown(&handler);
      ASSERT_TRUE(processUntil(dum, [&] { return handler.calls > 0; }));
      // Gives a second callback the chance to arrive before the count is compared.
      dum.process(50);
      EXPECT_EQ(handler.calls, 1);
   }
}

// Keeps every message it is given and notes the transport key of those that are
// ConnectionCorrupted.
class Listener : public Postable
{
   public:
      void post(std::unique_ptr<Message> msg) override
      {
         auto* c = dynamic_cast<ConnectionCorrupted*>(msg.get());
         if (c) keys.push_back(c->getTransportKey());
         // Taken before the move below. The pointer stays good because kept owns the message from
         // then on.
         last = msg.get();
         kept.push_back(std::move(msg));
      }
      std::vector<unsigned int> keys;
      std::vector<std::unique_ptr<Message>> kept;
      const Message* last = nullptr;
};

// The message is posted to the transaction controller, so it passes through the stack thread and
// the manager's queue before the listeners see it. Listener first is registered twice and still
// gets key 51 once.
TEST(DialogUsageManager, ConnectionCorruptedReachesEveryListenerThroughTheStack)
{
   LogCapture log;
   StackWithThread s;
   DialogUsageManager dum(s.stack);
   StopBeforeDum stopFirst{s};
   Listener first;
   Listener second;
   dum.registerForConnectionCorrupted(&first);
   dum.registerForConnectionCorrupted(&second);
   dum.registerForConnectionCorrupted(&first);
   s.thread.run();
   s.stack.getTransactionController().post(std::make_unique<ConnectionCorrupted>(51));
   ASSERT_TRUE(processUntil(dum, [&] { return !second.keys.empty(); }));
   EXPECT_EQ(first.keys, std::vector<unsigned int>{51});
   EXPECT_EQ(second.keys, std::vector<unsigned int>{51});
   EXPECT_NE(first.last, second.last) << "the first gets a copy, the last the original";
   EXPECT_TRUE(log.has(1, "connection corrupted message"));

   dum.unregisterForConnectionCorrupted(&first);
   dum.unregisterForConnectionCorrupted(&second);
   // With both listeners removed this message has no receiver, so first keeps its single key.
   dum.post(std::make_unique<ConnectionCorrupted>(52));
   dum.process(0);
   EXPECT_EQ(first.keys.size(), 1u);
}

// A listener may change the listeners from inside its post().
TEST(DialogUsageManager, ListenerMayRewireTheListenersFromItsPost)
{
   StackWithThread s;
   DialogUsageManager dum(s.stack);
   StopBeforeDum stopFirst{s};
   Listener late;
   // Puts the other listener in its own place while it is being served. Key 51 thus reaches this
   // one alone and key 52 reaches the other alone.
   struct Rewiring : Postable
   {
         Rewiring(DialogUsageManager& d, Postable& o) : dum(d), other(o) {}
         void post(std::unique_ptr<Message>) override
         {
            ++posts;
            dum.registerForConnectionCorrupted(&other);
            dum.unregisterForConnectionCorrupted(this);
         }
         DialogUsageManager& dum;
         Postable& other;
         int posts = 0;
   } rewiring(dum, late);
   dum.registerForConnectionCorrupted(&rewiring);
   dum.post(std::make_unique<ConnectionCorrupted>(51));
   ASSERT_TRUE(processUntil(dum, [&] { return rewiring.posts == 1; }));
   EXPECT_TRUE(late.keys.empty()) << "added during the post: from the next one on";
   dum.post(std::make_unique<ConnectionCorrupted>(52));
   ASSERT_TRUE(processUntil(dum, [&] { return !late.keys.empty(); }));
   EXPECT_EQ(late.keys, std::vector<unsigned int>{52});
   EXPECT_EQ(rewiring.posts, 1);
}

// Once unregister returns on another thread, nothing more reaches the
// listener, though posts run outside the lock.
TEST(DialogUsageManager, UnregisterFromAnotherThreadWaitsForAPostUnderWay)
{
   StackWithThread s;
   DialogUsageManager dum(s.stack);
   StopBeforeDum stopFirst{s};
   // The flag is raised before registering and lowered after unregistering has returned. A post
   // that finds it lowered has therefore come too late and is counted.
   struct Watched : Postable
   {
         void post(std::unique_ptr<Message>) override
         {
            if (!registered.load()) ++afterUnregister;
         }
         std::atomic<bool> registered{false};
         std::atomic<int> afterUnregister{0};
   } watched;
   std::atomic<bool> done{false};
   std::thread other([&] {
      // Many rounds, with a yield between registering and unregistering, give the posts of the
      // other thread a chance to meet each stage.
      for (int i = 0; i < 300; ++i)
      {
         watched.registered = true;
         dum.registerForConnectionTermination(&watched);
         std::this_thread::yield();
         dum.unregisterForConnectionTermination(&watched);
         watched.registered = false;
      }
      done = true;
   });
   while (!done.load())
   {
      // Posts and processes without pause for as long as the other thread works, so that some
      // deliveries overlap an unregister.
      dum.post(std::make_unique<ConnectionTerminated>(Tuple("127.0.0.1", 5060, TCP)));
      dum.process(0);
   }
   other.join();
   EXPECT_EQ(watched.afterUnregister.load(), 0);
}

// A bare DUM answers what it cannot handle; a subclass answers itself.
class Answering : public DialogUsageManager
{
   public:
      using DialogUsageManager::DialogUsageManager;
      std::atomic<int> seen{0};

   protected:
      void processSipMessage(std::unique_ptr<SipMessage> msg) override
      {
         // Counted for every request, including the one passed to the base class, so the test can
         // wait on it in both cases.
         ++seen;
         if (msg->method() == INFO)
         {
            // Handing INFO to the base class brings out its default answer, the 501 the test looks
            // for.
            DialogUsageManager::processSipMessage(std::move(msg));
            return;
         }
         getSipStack().send(MessageFactory::makeResponse(*msg, 202), this);
      }
};

// The peer sends over a real UDP transport and reads the answer there, so the response goes the
// whole way through the stack.
TEST(DialogUsageManager, SubclassAnswersRequestsAndTheDefaultAnswers501)
{
   StackWithThread s;
   Answering dum(s.stack);
   StopBeforeDum stopFirst{s};
   // Port 0 lets the system choose a free one, which the test reads back with t->port().
   Transport* t = s.stack.addTransport(UDP, 0, V4, StunDisabled, "127.0.0.1");
   s.thread.run();

   LoopbackSocket peer;
   // The method is part of the branch and the Call-ID, so the two requests are separate
   // transactions. Either a timeout or the raw answer comes back as text.
   const auto ask = [&](const std::string& method) -> std::string {
      const std::string text = method + " sip:us@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
                               std::to_string(peer.port) + ";branch=z9hG4bK" + method +
                               "\r\nFrom: <sip:a@127.0.0.1>;tag=1\r\nTo: <sip:us@127.0.0.1>\r\nCall-ID: " + method +
                               "\r\nCSeq: 1 " + method + "\r\nContent-Length: 0\r\n\r\n";
      peer.sendTo(t->port(), text);
      // Reading the counter after sending loses nothing: it changes inside process(), which this
      // same thread calls further down.
      const int before = dum.seen;
      if (!processUntil(dum, [&] { return dum.seen > before; })) return "timeout";
      return peer.receive(Watchdog);
   };
   // rfind with position 0 can match at the very start only, so this checks how the answer begins.
   EXPECT_EQ(ask("OPTIONS").rfind("SIP/2.0 202 ", 0), 0u);
   EXPECT_EQ(ask("INFO").rfind("SIP/2.0 501 ", 0), 0u);
}

} // namespace

namespace
{

// The call layer's side of the source-interface command: records what it got.
class SourceProbe : public DetermineSrcInterfaceCmd
{
   public:
      SourceProbe(DialogUsageManager& dum, std::shared_ptr<UserProfile> profile, std::atomic<int>& runs, Data& result)
         : DetermineSrcInterfaceCmd(dum, std::move(profile)), mRuns(runs), mResult(result)
      {
      }
      void executeCommand() override
      {
         // Stored before the run is counted, so whoever sees the count raised finds the result in
         // place.
         mResult = getResult();
         ++mRuns;
      }

   private:
      std::atomic<int>& mRuns;
      Data& mResult;
};

// The outbound proxy decides the route when there is one, otherwise the default From does. The
// test name comes from the first field.
struct SourceRow
{
      const char* name;
      const char* outboundProxy; // empty: none
      const char* from;
};

class DetermineSrcInterface : public ::testing::TestWithParam<SourceRow>
{
};

// The stack answers through the DUM's queue, where the command runs.
TEST_P(DetermineSrcInterface, CompletionRunsOnTheDum)
{
   const SourceRow& row = GetParam();
   LogCapture log;
   StackWithThread s;
   s.stack.addTransport(UDP, 0, V4); // any address: the route decides
   DialogUsageManager dum(s.stack);
   StopBeforeDum stopFirst{s};
   s.thread.run();
   auto profile = std::make_shared<UserProfile>();
   profile->setDefaultFrom(NameAddr(row.from));
   if (*row.outboundProxy) profile->setOutboundProxy(Uri(row.outboundProxy));
   std::atomic<int> runs{0};
   Data result;
   // The stack takes the command over and hands it back through the manager given to its
   // constructor, so it runs inside the process() calls below.
   s.stack.determineSourceInterface(std::make_unique<SourceProbe>(dum, profile, runs, result));
   ASSERT_TRUE(processUntil(dum, [&] { return runs > 0; }));
   EXPECT_EQ(result, "127.0.0.1");
   EXPECT_TRUE(log.has(3, "Success: 127.0.0.1"));
}

INSTANTIATE_TEST_SUITE_P(Rows, DetermineSrcInterface,
                         ::testing::Values(SourceRow{"OutboundProxy", "sip:127.0.0.1:5070", "sip:alice@192.0.2.1"},
                                           SourceRow{"DefaultFrom", "", "sip:alice@127.0.0.1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The completions of transport control come back through the DUM's queue
// once the stack thread is done, carrying their key.
template <class Base>
class CompletionProbe : public Base
{
   public:
      CompletionProbe(DialogUsageManager& dum, unsigned int key, std::atomic<unsigned int>& seenKey)
         : Base(dum, key), mSeenKey(seenKey)
      {
      }
      // this-> is required: the base is a template parameter, so the compiler does not look into
      // it for a plain getTransportKey().
      void executeCommand() override { mSeenKey = this->getTransportKey(); }

   private:
      std::atomic<unsigned int>& mSeenKey;
};

// Closes the connections of a TCP transport and then removes the transport, each with a completion
// that reports its key. The second step works because closing connections leaves the transport in
// the stack.
TEST(DialogUsageManager, TransportCompletionsRunOnTheDumWithTheirKey)
{
   StackWithThread s;
   // The last argument, 61, is the key by which the calls below name this transport.
   Transport* t = s.stack.addTransport(TCP, 0, V4, StunDisabled, "127.0.0.1", Data::Empty, Data::Empty,
                                       SecurityTypes::SSLv23, 0, Data::Empty, Data::Empty, SecurityTypes::None,
                                       false, nullptr, nullptr, Data::Empty, 61);
   ASSERT_NE(t, nullptr);
   DialogUsageManager dum(s.stack);
   StopBeforeDum stopFirst{s};
   s.thread.run();

   // Starts at 0, so the value 61 can come only from the completion having run.
   std::atomic<unsigned int> closed{0};
   s.stack.closeTcpConnTransport(61, std::make_unique<CompletionProbe<CloseTcpConnTransportCmd>>(dum, 61, closed));
   ASSERT_TRUE(processUntil(dum, [&] { return closed == 61u; }));

   std::atomic<unsigned int> removed{0};
   ASSERT_TRUE(s.stack.removeTransport(61, std::make_unique<CompletionProbe<RemoveTransportCmd>>(dum, 61, removed)));
   ASSERT_TRUE(processUntil(dum, [&] { return removed == 61u; }));
   EXPECT_EQ(s.stack.findTransport(61), nullptr);

   std::ostringstream brief;
   RemoveTransportCmd(dum, 61).encodeBrief(brief);
   EXPECT_EQ(brief.str(), "");
}

} // namespace
