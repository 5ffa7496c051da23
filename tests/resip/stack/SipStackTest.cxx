/*
 * Tests a SIP stack through its public calls: traffic over UDP loopback, delayed posts, TU removal
 * and transport set-up. RunningStack owns the poll group, interruptor, stack and thread, but
 * leaves starting the thread to the test, so work can be queued first. ClockedStack adds a clock
 * that the test sets by hand, which makes delayed posts fall due on command. What the stack
 * delivers is read back from a RecordingTransactionUser with a time limit. TUs are declared before
 * the stacks that use them and so outlive them.
 */
#include "LogCapture.hxx"
#include "support/LoopbackSocket.h"
#include "RecordingTransactionUser.hxx"

#include "resip/rutil/GenericIPAddress.hxx"
#include "resip/stack/EventStackThread.hxx"
#include "resip/stack/MessageFactory.hxx"
#include "resip/stack/SipStack.hxx"
#include "resip/stack/TransactionUserMessage.hxx"

#include <gtest/gtest.h>


#include <atomic>
#include <mutex>
#include <ostream>
#include <string>

using namespace resip;
using namespace resip::test;
using orvane::testsupport::LoopbackSocket;

namespace
{

// Upper limit in milliseconds for a wait that should succeed. Waits that should find nothing use
// 50 or 100 instead, since they always run to their end.
constexpr int StackWatchdog = 5000;

// Keeps c-ares off the machine's name servers; nothing here looks up names.
DnsStub::NameserverList loopbackDns()
{
   return {*GenericIPAddress::fromText("127.0.0.1", 53)};
}

// A stack with its thread, stopped and joined before the stack goes.
struct RunningStack
{
      // Builds everything but does not start the thread; a test calls thread.run() when its set-up
      // is done.
      explicit RunningStack(SipStack::Options options = {})
         : pollGrp(FdPollGrp::create()), interruptor(*pollGrp), stack(withLoop(std::move(options))),
           thread(stack, interruptor, *pollGrp)
      {
      }
      ~RunningStack()
      {
         // Shutdown has to come first: join alone would wait for a loop that nobody has told to
         // stop.
         thread.shutdown();
         thread.join();
      }
      SipStack::Options withLoop(SipStack::Options o)
      {
         // Replaces just these three options, so a clock set by the caller survives. It runs while
         // the stack member is being initialised and needs pollGrp and interruptor to exist
         // already.
         o.pollGrp = pollGrp.get();
         o.asyncProcessHandler = &interruptor;
         o.nameservers = loopbackDns();
         return o;
      }

      // Declaration order matters: members are built from top to bottom and destroyed in reverse,
      // so the thread goes first and the poll group, which the others refer to, goes last.
      std::unique_ptr<FdPollGrp> pollGrp;
      EventThreadInterruptor interruptor;
      SipStack stack;
      EventStackThread thread;
};

// A running stack on a fake clock, with one registered TU.
struct ClockedStack
{
      explicit ClockedStack(std::uint64_t start) : now(start), s(withClock()) { s.stack.registerTransactionUser(tu); }
      SipStack::Options withClock()
      {
         SipStack::Options o;
         // The clock reads through this object's address, so a ClockedStack must stay where it was
         // built.
         o.clock = [this] { return now.load(); };
         return o;
      }
      // Moves the clock and wakes the stack thread to notice.
      void at(std::uint64_t t)
      {
         // The time is stored before the wake-up; the other way round, the thread could read the
         // old time and go back to sleep.
         now = t;
         s.interruptor.interrupt();
      }

      // Atomic because the test thread writes it while the stack thread reads it. It precedes s so
      // that it is set before the stack can ask for the time.
      std::atomic<std::uint64_t> now;
      RecordingTransactionUser tu;
      RunningStack s;
};

// Returns the next SIP message and discards other kinds on the way, or null when a wait runs out.
// Each discarded message starts a new full wait.
std::unique_ptr<SipMessage> nextSip(RecordingTransactionUser& tu)
{
   for (;;)
   {
      auto m = tu.next(StackWatchdog);
      if (!m) return nullptr;
      if (auto* sip = dynamic_cast<SipMessage*>(m.get()))
      {
         // Ownership passes from the base pointer to the SipMessage pointer; without the release
         // both would delete the object.
         m.release();
         return std::unique_ptr<SipMessage>(sip);
      }
   }
}

class Marker : public ApplicationMessage
{
   public:
      explicit Marker(int id) : id(id) {}
      // The tests post temporaries, so what arrives later has to be a copy made here, carrying the
      // same id.
      std::unique_ptr<Message> clone() const override { return std::make_unique<Marker>(*this); }
      std::ostream& encode(std::ostream& os) const override { return encodeBrief(os); }
      std::ostream& encodeBrief(std::ostream& os) const override { return os << "Marker " << id; }
      int id;
};

class Uncopyable : public ApplicationMessage
{
   public:
      // A null clone stands for a message that cannot be copied, which a post by reference has to
      // refuse.
      std::unique_ptr<Message> clone() const override { return nullptr; }
      std::ostream& encode(std::ostream& os) const override { return encodeBrief(os); }
      std::ostream& encodeBrief(std::ostream& os) const override { return os << "Uncopyable"; }
};

// Keeps one line per message seen by a transport, marked "in " or "out ". The mutex lets the test
// count lines while the stack thread may still be adding them.
class Recorder : public Transport::SipMessageLoggingHandler
{
   public:
      void outboundMessage(const Tuple&, const Tuple&, const SipMessage& msg) override { note("out " + msg.brief()); }
      void inboundMessage(const Tuple&, const Tuple&, const SipMessage& msg) override { note("in " + msg.brief()); }
      std::size_t count(const std::string& prefix)
      {
         std::lock_guard<std::mutex> lock(mMutex);
         std::size_t n = 0;
         // rfind with position 0 can match only at the start of the line, so this adds 1 for each
         // line that begins with the prefix.
         for (const auto& l : mLines) n += l.rfind(prefix, 0) == 0;
         return n;
      }

   private:
      void note(const Data& line)
      {
         std::lock_guard<std::mutex> lock(mMutex);
         mLines.push_back(line.str());
      }
      std::mutex mMutex;
      std::vector<std::string> mLines;
};

TEST(SipStack, OptionsRoundTripBetweenTwoStacksOverLoopback)
{
   RecordingTransactionUser tuA;
   RecordingTransactionUser tuB;
   RunningStack a;
   RunningStack b;
   auto recorder = std::make_shared<Recorder>();
   b.stack.setTransportSipMessageLoggingHandler(recorder);
   a.stack.registerTransactionUser(tuA);
   b.stack.registerTransactionUser(tuB);
   // Port 0 lets the system pick a free port, so parallel runs do not collide; the real number is
   // read back with port().
   Transport* ta = a.stack.addTransport(UDP, 0, V4, StunDisabled, "127.0.0.1");
   Transport* tb = b.stack.addTransport(UDP, 0, V4, StunDisabled, "127.0.0.1");
   ASSERT_NE(ta, nullptr);
   ASSERT_NE(tb, nullptr);
   EXPECT_NE(ta->getKey(), 0u);
   a.thread.run();
   b.thread.run();

   auto options = MessageFactory::makeRequest(NameAddr("sip:b@127.0.0.1:" + Data(tb->port())),
                                              NameAddr("sip:a@127.0.0.1"), OPTIONS);
   // Taken now because the next statement moves the request away. The response is matched against
   // it at the end.
   const Data tid = options->getTransactionId();
   a.stack.send(std::move(options), &tuA);

   auto request = nextSip(tuB);
   ASSERT_NE(request, nullptr);
   EXPECT_EQ(request->method(), OPTIONS);
   const Via& via = request->header(h_Vias).front();
   EXPECT_EQ(via.sentPort(), ta->port());
   // The receiver writes the source port it saw into rport. With no address translation on
   // loopback, that is the port a is bound to.
   EXPECT_EQ(via.param(p_rport), static_cast<std::uint32_t>(ta->port())) << "rport filled on receipt";
   b.stack.send(MessageFactory::makeResponse(*request, 200), &tuB);

   auto response = nextSip(tuA);
   ASSERT_NE(response, nullptr);
   EXPECT_EQ(response->header(h_StatusLine).statusCode(), 200);
   // Shows that the 200 came through the socket and was not made up locally by stack a.
   EXPECT_TRUE(response->isFromWire());
   EXPECT_EQ(response->getTransactionId(), tid);
   // The recorder hangs on b alone, so the request counts as inbound and the response as outbound.
   EXPECT_EQ(recorder->count("in SipReq:  OPTIONS"), 1u);
   EXPECT_EQ(recorder->count("out SipResp: 200"), 1u);
}

struct DelayCase
{
      const char* name;
      bool seconds;
};

// GoogleTest finds this by argument lookup and prints the case name; otherwise it would dump the
// raw bytes of the struct.
void PrintTo(const DelayCase& c, std::ostream* os)
{
   *os << c.name;
}

class DelayedPost : public ::testing::TestWithParam<DelayCase>
{
};

// Posted out of order; each arrives at its own time, on the TU's thread,
// never early.
TEST_P(DelayedPost, ArrivesInDueOrderAtItsTime)
{
   ClockedStack c(1000);
   c.s.thread.run();

   // The argument type selects the form of post: a double means seconds, an unsigned int
   // milliseconds. A bare int could convert to either, hence the cast. For 1500 the two calls pass
   // 1.5 and 1500u.
   const auto post = [&](int ms) {
      if (GetParam().seconds) c.s.stack.post(Marker(ms), ms / 1000.0, &c.tu);
      else c.s.stack.post(Marker(ms), static_cast<unsigned int>(ms), &c.tu);
   };
   post(1500);
   post(100);
   post(1000);
   // Times in this test are relative to the starting clock of 1000, so at(99) sets 1099, one short
   // of the 1100 at which the 100 ms post is due.
   const auto at = [&](std::uint64_t t) { c.at(1000 + t); };
   // The limit here is real time, unlike the fake clock. The result is -1 both for no message and
   // for one that is not a Marker.
   const auto arrived = [&](int ms) -> int {
      auto m = c.tu.next(ms);
      auto* marker = dynamic_cast<Marker*>(m.get());
      return marker ? marker->id : -1;
   };

   at(99);
   EXPECT_EQ(arrived(50), -1);
   at(100);
   EXPECT_EQ(arrived(StackWatchdog), 100);
   at(999);
   EXPECT_EQ(arrived(50), -1);
   at(1000);
   EXPECT_EQ(arrived(StackWatchdog), 1000);
   at(1500);
   EXPECT_EQ(arrived(StackWatchdog), 1500);
}

// The generator names the runs after their case, so a failure reads milliseconds or seconds
// instead of an index.
INSTANTIATE_TEST_SUITE_P(Forms, DelayedPost,
                         ::testing::Values(DelayCase{"milliseconds", false}, DelayCase{"seconds", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SipStack, DelayedPostNeedsACopyAndTruncatesSeconds)
{
   LogCapture log;
   ClockedStack c(0);
   // The refusal is logged inside the call itself, as the stack thread has not been started yet.
   c.s.stack.post(Uncopyable(), 0u, &c.tu);
   EXPECT_TRUE(log.has(4, "Uncopyable cannot be copied"));

   c.s.stack.post(Marker(1), 0.0019, &c.tu); // 1.9 ms is 1 ms
   c.s.stack.post(Marker(2), -3.0, &c.tu);   // due at once
   c.s.thread.run();
   // Marker 2 arrives first although it was posted last: the clock stands at 0, where it is
   // already due, while Marker 1 waits for 1. Rounding 1.9 up to 2 would leave the second wait
   // below empty.
   auto first = c.tu.next(StackWatchdog);
   ASSERT_NE(dynamic_cast<Marker*>(first.get()), nullptr);
   EXPECT_EQ(dynamic_cast<Marker*>(first.get())->id, 2);
   c.at(1);
   auto second = c.tu.next(StackWatchdog);
   ASSERT_NE(dynamic_cast<Marker*>(second.get()), nullptr);
   EXPECT_EQ(dynamic_cast<Marker*>(second.get())->id, 1);
}

TEST(SipStack, TransactionUserShutdownIsConfirmedAndLaterPostsAreDropped)
{
   ClockedStack c(0);
   // Due at 10 while the clock stands at 0, so it is still pending when the TU is removed.
   c.s.stack.post(Marker(7), 10u, &c.tu);
   c.s.thread.run();
   c.s.stack.requestTransactionUserShutdown(c.tu);
   // Waiting for the confirmation before moving the clock ensures that the removal is complete
   // when the post falls due.
   auto m = c.tu.next(StackWatchdog);
   auto* removed = dynamic_cast<TransactionUserMessage*>(m.get());
   ASSERT_NE(removed, nullptr);
   EXPECT_EQ(removed->type(), TransactionUserMessage::TransactionUserRemoved);
   c.at(10);
   EXPECT_EQ(c.tu.next(100), nullptr) << "nothing reaches a removed TU";
}

TEST(SipStack, AddTransportReportsFailuresAtOnce)
{
   LogCapture log;
   // The thread is never started, so each result must come from the addTransport call itself. An
   // unavailable type, a missing Security object or a taken key gives null; an address that cannot
   // be used throws.
   RunningStack s;
   EXPECT_EQ(s.stack.addTransport(UNKNOWN_TRANSPORT, 0), nullptr);
   EXPECT_TRUE(log.has(3, "addTransport: UNKNOWN_TRANSPORT transports are not available"));
   EXPECT_EQ(s.stack.addTransport(TLS, 0), nullptr);
   EXPECT_TRUE(log.has(3, "addTransport: TLS needs the stack to have a Security object"));
   EXPECT_THROW(s.stack.addTransport(UDP, 0, V4, StunDisabled, "192.0.2.1"), Transport::Exception);
   EXPECT_THROW(s.stack.addTransport(UDP, 0, V4, StunDisabled, "not-an-address"), Transport::Exception);
   // The final argument, 51, is the transport key asked for; findTransport looks it up by the same
   // number.
   Transport* first = s.stack.addTransport(UDP, 0, V4, StunDisabled, "127.0.0.1", Data::Empty, Data::Empty,
                                           SecurityTypes::SSLv23, 0, Data::Empty, Data::Empty, SecurityTypes::None,
                                           false, nullptr, nullptr, Data::Empty, 51);
   ASSERT_NE(first, nullptr);
   EXPECT_EQ(first->getKey(), 51u);
   EXPECT_EQ(s.stack.findTransport(51), first);
   EXPECT_EQ(s.stack.addTransport(UDP, 0, V4, StunDisabled, "127.0.0.1", Data::Empty, Data::Empty,
                                  SecurityTypes::SSLv23, 0, Data::Empty, Data::Empty, SecurityTypes::None, false,
                                  nullptr, nullptr, Data::Empty, 51),
             nullptr)
      << "a key in use";
}

// A raw peer throws junk at a running stack, which keeps answering.
TEST(SipStack, JunkDatagramsNeverStopTheStack)
{
   RecordingTransactionUser tu;
   RunningStack s;
   s.stack.registerTransactionUser(tu);
   Transport* t = s.stack.addTransport(UDP, 0, V4, StunDisabled, "127.0.0.1");
   s.thread.run();

   LoopbackSocket peer;
   const auto sendRaw = [&](const std::string& bytes) { peer.sendTo(t->port(), bytes); };
   // Each request built on this head gets its own digit at the end of the branch, which later
   // tells which one was delivered.
   const std::string head = "OPTIONS sip:us@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bK";
   sendRaw(std::string(65507, 'x'));
   // The explicit length is needed because the literal starts with a zero byte, where a plain C
   // string would end.
   sendRaw(std::string("\x00\x01\x00\x00\x21\x12\xa4\x42", 8));
   sendRaw(head + "1\r\nContent-Length: 99999999999999999999\r\n\r\n");
   sendRaw(head + "2\r\n" + std::string(60000, 'X') + ": y\r\n\r\n");
   sendRaw("SIP/2.0 200 OK\r\nVia: garbage\r\n\r\n");
   std::string nul = head + "3\r\nFrom: <sip:a@b>;tag=1\r\nTo: <sip:c@d>\r\nCall-ID: \0\0\r\nCSeq: 1 OPTIONS\r\n\r\n";
   sendRaw(nul);
   sendRaw(head + "4\r\nFrom: <sip:a@b>;tag=1\r\nTo: <sip:c@d>\r\nCall-ID: ok\r\nCSeq: 1 OPTIONS\r\n\r\n");

   auto request = nextSip(tu);
   ASSERT_NE(request, nullptr);
   // The id must be that of the last datagram, so the test also fails if an earlier one had
   // reached the TU as a SIP message.
   EXPECT_EQ(request->getTransactionId(), "z9hG4bK4");
}

} // namespace
