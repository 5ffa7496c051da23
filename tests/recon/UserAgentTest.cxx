// The user agent: its life on loopback with a stack thread and a processing
// thread, posting (now and delayed), the ids, the accounts and the choice of
// account for an incoming request.
#include "UserAgentFixture.hxx"

#include "recon/UserAgentCmds.hxx"
#include "recon/UserAgentDialogSetFactory.hxx"
#include "recon/UserAgentServerAuthManager.hxx"
#include "resip/dum/ClientRegistrationHandler.hxx"
#include "resip/dum/DumCommandAdapter.hxx"
#include "resip/stack/ConnectionCorrupted.hxx"
#include "resip/stack/ConnectionTerminated.hxx"
#include "resip/stack/SipMessage.hxx"
#include "resip/stack/Uri.hxx"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <tuple>

using namespace recon;
using namespace recon::test;
using resip::Data;

namespace
{

// Records where and in what order commands ran; counts the ones destroyed.
struct Journal
{
      // Guards ran and threads, because commands run on the processing thread while the test
      // thread keeps polling.
      std::mutex mutex;
      std::vector<std::string> ran;
      std::set<std::thread::id> threads;
      // Atomic rather than under the mutex: constructors count on the posting threads, destructors
      // on whichever thread drops the command.
      std::atomic<int> alive{0};

      void add(const std::string& label)
      {
         std::lock_guard<std::mutex> lock(mutex);
         ran.push_back(label);
         threads.insert(std::this_thread::get_id());
      }
      // Hands back a copy, so callers can search or index it without holding the lock.
      std::vector<std::string> snapshot()
      {
         std::lock_guard<std::mutex> lock(mutex);
         return ran;
      }
      bool has(const std::string& label) { auto r = snapshot(); return std::find(r.begin(), r.end(), label) != r.end(); }
};

// A command that writes its label into the journal when it runs and counts its own live instances.
// The journal is held by reference, so it must outlive every probe, including those still waiting
// in a user agent's queue.
class Probe : public resip::DumCommandAdapter
{
   public:
      Probe(Journal& journal, std::string label) : mJournal(journal), mLabel(std::move(label)) { ++mJournal.alive; }
      // Written by hand because the destructor also runs for copies. Posting a temporary takes the
      // count to 1, its clone to 2, and the end of the temporary back to 1; a default copy would
      // skip the second step and the count would end below zero.
      Probe(const Probe& other) : resip::DumCommandAdapter(other), mJournal(other.mJournal), mLabel(other.mLabel)
      {
         ++mJournal.alive;
      }
      ~Probe() override { --mJournal.alive; }
      void executeCommand() override { mJournal.add(mLabel); }
      // post() keeps a clone made here, so the caller's object may be a temporary.
      std::unique_ptr<resip::Message> clone() const override { return std::make_unique<Probe>(*this); }
      std::ostream& encodeBrief(std::ostream& os) const override { return os << " Probe: " << mLabel; }

   private:
      Journal& mJournal;
      std::string mLabel;
};

// Leaves clone() as the adapter has it, which gives post() nothing to queue.
class UncopyableProbe : public resip::DumCommandAdapter
{
   public:
      void executeCommand() override {}
      std::ostream& encodeBrief(std::ostream& os) const override { return os << " UncopyableProbe: "; }
};

// A clock in milliseconds that stands still until a test moves it, so delayed commands come due at
// exact values and not by real time. The value is atomic because a test sets it while the stack
// thread may be reading it.
struct AgentClock
{
      std::shared_ptr<std::atomic<std::uint64_t>> now = std::make_shared<std::atomic<std::uint64_t>>(0);
      std::function<std::uint64_t()> fn() const
      {
         // Captures the shared pointer by value, not this, so the function stays valid even if it
         // outlives the AgentClock object.
         return [n = now] { return n->load(); };
      }
};

// Builds an account below the given master profile. Transport id 0 means no transport of its own.
std::shared_ptr<ConversationProfile> account(const std::shared_ptr<UserAgentMasterProfile>& master, const char* from,
                                             std::int32_t transportId = 0)
{
   auto profile = std::make_shared<ConversationProfile>(master);
   profile->setDefaultFrom(resip::NameAddr(Data(from)));
   // Keeps these accounts from registering; the wire test raises it to 60 seconds because it needs
   // a REGISTER.
   profile->setDefaultRegistrationTime(0);
   profile->setTransportId(transportId);
   return profile;
}

// Fills in the request line and the To header, which is enough for choosing an account. It has no
// From, Call-ID or Via, so it is not a request to send.
std::unique_ptr<resip::SipMessage> invite(const char* requestUri, const char* to)
{
   auto msg = std::make_unique<resip::SipMessage>();
   msg->header(resip::h_RequestLine) = resip::RequestLine(resip::INVITE);
   msg->header(resip::h_RequestLine).uri() = resip::Uri(Data(requestUri));
   msg->header(resip::h_To) = resip::NameAddr(Data(to));
   return msg;
}

} // namespace

// The whole life: loopback transport, stack thread, processing thread,
// commands from other threads now and later, graceful shutdown.
TEST(UserAgent, RunsCommandsFromOtherThreadsInOrderOnItsThreadAndShutsDownCleanly)
{
   // Journal and clock are declared before the user agent and so destroyed after it; commands left
   // in its queue still refer to the journal.
   Journal journal;
   AgentClock clock;
   auto master = loopbackProfile();
   master->transports.push_back(udpOnLoopback());
   TestUserAgent ua(nullptr, master, nullptr, clock.fn());
   // Drains the queue on the test thread before the other threads start, so the transport has been
   // reported when the lines below read it.
   ASSERT_TRUE(processUntil(ua, [&] { return !ua.queued(); }));
   ASSERT_EQ(ua.transports.size(), 1u);
   EXPECT_EQ(ua.transports[0].first, 51u);
   EXPECT_GT(ua.transports[0].second, 0) << "the bound port is reported";
   ASSERT_NE(ua.findTransport(51), nullptr);
   EXPECT_EQ(ua.findTransport(51)->boundPort, ua.transports[0].second);

   ua.startStackThread();
   std::thread::id sipThread;
   std::atomic<bool> loopEnded{false};
   std::thread processing([&] {
      sipThread = std::this_thread::get_id();
      // The loop gives up at the watchdog, so a shutdown that never completes fails the
      // isShutDown() check below instead of hanging join().
      const auto limit = std::chrono::steady_clock::now() + Watchdog;
      while (!ua.isShutDown() && std::chrono::steady_clock::now() < limit) ua.process(100);
      loopEnded = true;
   });

   std::vector<std::thread> posters;
   for (int p = 0; p < 2; ++p)
   {
      posters.emplace_back([&, p] {
         // Delayed ones first: they must still come after the immediate
         // ones, at their time, in time order.
         ua.post(Probe(journal, "late" + std::to_string(p)), p == 0 ? 0.2 : 0.1);
         // The order is fixed within one poster but not between the two, which is why the check
         // further down sorts the labels by poster first.
         for (int i = 0; i < 50; ++i) ua.post(Probe(journal, "now" + std::to_string(p) + "." + std::to_string(i)), 0);
      });
   }
   for (auto& t : posters) t.join();

   // Polls, since the commands run on another thread, and returns the final state so that a
   // timeout shows up as a failed assertion.
   const auto waitFor = [&](const std::string& label) {
      const auto limit = std::chrono::steady_clock::now() + Watchdog;
      while (!journal.has(label) && std::chrono::steady_clock::now() < limit)
         std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return journal.has(label);
   };
   // The last label of each poster is enough to wait for: commands from one thread run in the
   // order posted, so the 49 before it have run too.
   ASSERT_TRUE(waitFor("now0.49") && waitFor("now1.49"));
   // late1 was posted with 0.1 s, which is 100 on a clock that still reads 0, so however long the
   // threads take it cannot be due.
   EXPECT_FALSE(journal.has("late1")) << "not due on the stack's clock";
   *clock.now = 100;
   // Changing the atomic does not interrupt a waiting stack thread; the wake makes it look at the
   // clock again.
   ua.wakeStack();
   ASSERT_TRUE(waitFor("late1"));
   // At 100 the 0.2 s command still has 100 ms to go.
   EXPECT_FALSE(journal.has("late0"));
   *clock.now = 200;
   ua.wakeStack();
   ASSERT_TRUE(waitFor("late0"));

   // The order matters: the stack has to confirm the shutdown, so its thread keeps running until
   // the processing loop has seen the end and been joined.
   ua.shutdown();
   processing.join();
   EXPECT_TRUE(loopEnded);
   ASSERT_TRUE(ua.isShutDown()) << "the stack confirmed the shutdown within the watchdog";
   ua.stopStackThread();

   const auto ran = journal.snapshot();
   // Two posters with 50 immediate commands and one delayed command each: 2 * 50 + 2 = 102.
   ASSERT_EQ(ran.size(), 102u);
   for (int p = 0; p < 2; ++p)
   {
      // Picks out one poster's labels in the order they ran, dropping the other poster's
      // interleaved ones.
      std::vector<std::string> mine;
      for (const auto& label : ran)
         if (label.rfind("now" + std::to_string(p) + ".", 0) == 0) mine.push_back(label);
      ASSERT_EQ(mine.size(), 50u);
      for (int i = 0; i < 50; ++i) EXPECT_EQ(mine[i], "now" + std::to_string(p) + "." + std::to_string(i));
   }
   // Indexes 0 to 99 are the immediate commands. late1 comes before late0 because its delay is
   // shorter, whichever was posted first.
   EXPECT_EQ(ran[100], "late1");
   EXPECT_EQ(ran[101], "late0");
   // Equality with a set of one shows that no command ran on a poster or on the stack thread.
   // Reading the set without the lock is fine here because the other threads that wrote to it have
   // been joined.
   EXPECT_EQ(journal.threads, std::set<std::thread::id>{sipThread});
   EXPECT_EQ(journal.alive, 0) << "every command and copy was deleted";

   ua.shutdown();
   EXPECT_FALSE(ua.queued()) << "a second shutdown after the end posts nothing";
}

// Checks how post() treats its delay: zero and below mean now, and a positive delay counts in
// milliseconds on the stack's clock. The processing is done by the test thread itself.
TEST(UserAgent, PostCopiesTheCommandAndTruncatesTheDelayToWholeMilliseconds)
{
   Journal journal;
   AgentClock clock;
   TestUserAgent ua(nullptr, loopbackProfile(), nullptr, clock.fn());
   // Now: no stack thread needed; the caller's object goes at once.
   ua.post(Probe(journal, "zero"), 0.0);
   ua.post(Probe(journal, "negative"), -1.0);
   // Both temporaries are already gone, so the two still alive are the queued copies.
   EXPECT_EQ(journal.alive, 2);
   ASSERT_TRUE(processUntil(ua, [&] { return journal.snapshot().size() == 2; }));
   EXPECT_EQ(journal.alive, 0);

   {
      // The capture is limited to this block, so the log line it finds can come from nothing but
      // the refused post.
      StackLogCapture log;
      ua.post(UncopyableProbe(), 0);
      EXPECT_TRUE(log.has(4, "UncopyableProbe")) << "a command without a copy is refused, not lost silently";
      EXPECT_FALSE(ua.queued());
   }

   // From here on the commands are delayed and wait with the stack, so its thread has to run for
   // them to come due.
   ua.startStackThread();
   // Three pairs one millisecond apart, around 0.1 s, 1 s and 1.5 s. A delay cut to whole seconds
   // would turn 1.499 and 1.5 both into 1 and fail the last pair.
   for (const auto& [label, seconds] : std::vector<std::pair<std::string, double>>{
           {"99ms", 0.099}, {"100ms", 0.1}, {"999ms", 0.999}, {"1000ms", 1.0}, {"1499ms", 1.499}, {"1500ms", 1.5}})
   {
      ua.post(Probe(journal, label), seconds);
   }
   // At time at the first command must run and the second must not; one millisecond later the
   // second must run. For the first row that is 99 and then 100.
   for (const auto& [at, due, notYet] : std::vector<std::tuple<std::uint64_t, std::string, std::string>>{
           {99, "99ms", "100ms"}, {999, "999ms", "1000ms"}, {1499, "1499ms", "1500ms"}})
   {
      *clock.now = at;
      ua.wakeStack();
      ASSERT_TRUE(processUntil(ua, [&] { return journal.has(due); })) << due;
      // One more pass gives a command that came due too early the chance to run; without it the
      // negative check could pass just because nothing had been processed yet.
      ua.process(0);
      EXPECT_FALSE(journal.has(notYet)) << notYet << " ran at " << at;
      *clock.now = at + 1;
      ua.wakeStack();
      ASSERT_TRUE(processUntil(ua, [&] { return journal.has(notYet); })) << notYet;
   }
   ua.stopStackThread();
}

// Every kind of id has its own counter and first value. The ids are returned by the calls
// themselves: nothing here processes the queue, so they exist before any command has run.
TEST(UserAgent, IdsStartAtTheirFirstValuesAndAreNeverHandedOutTwice)
{
   TestUserAgent ua(nullptr, loopbackProfile());
   auto master = ua.getMasterProfile();
   EXPECT_EQ(ua.addConversationProfile(account(master, "sip:a@example.com")), 1u);
   EXPECT_EQ(ua.createSubscription(resip::NameAddr(Data("sip:b@example.com")), 1, "presence",
                                   resip::Mime("application", "pidf+xml"), 3600),
             101u);
   EXPECT_EQ(ua.addTransport(TransportSpec{}), 51u);
   EXPECT_EQ(ua.newMessageHandle(), 701u);
   EXPECT_EQ(ua.newParticipantHandle(), 201u);

   constexpr int Threads = 4;
   constexpr int Each = 1000;
   // One vector per thread, all created beforehand, so the threads write without a lock and
   // without moving each other's storage.
   std::vector<std::vector<ParticipantHandle>> got(Threads);
   std::vector<std::thread> threads;
   for (int t = 0; t < Threads; ++t)
      threads.emplace_back([&, t] {
         for (int i = 0; i < Each; ++i) got[t].push_back(ua.newParticipantHandle());
      });
   for (auto& t : threads) t.join();
   // A set swallows duplicates, so it reaches 4 * 1000 = 4000 entries only if no handle came up
   // twice.
   std::set<ParticipantHandle> all;
   for (const auto& g : got) all.insert(g.begin(), g.end());
   EXPECT_EQ(all.size(), std::size_t(Threads * Each));
   // 201 was taken above, so the threads get 202 up to 201 + 4000 = 4201. Together with the count
   // of 4000 this also shows that no number was skipped.
   EXPECT_EQ(*all.begin(), 202u);
   EXPECT_EQ(*all.rbegin(), 201u + Threads * Each);
}

// The rule for the default account: the first one added gets the role whatever its flag, a later
// one takes it over with the flag set, and deleting the default passes it to the lowest id left.
// Here a, b and c are 1, 2 and 3, and the default goes 1, 1, 3, 1, 2, 0.
TEST(UserAgent, DefaultOutgoingAccountFollowsAddsAndDeletes)
{
   StackLogCapture log;
   TestUserAgent ua(nullptr, loopbackProfile());
   auto master = ua.getMasterProfile();
   // Adding and deleting are queued commands, so the getters show a change only after the queue
   // has been processed.
   const auto run = [&] { ASSERT_TRUE(processUntil(ua, [&] { return !ua.queued(); })); };

   EXPECT_EQ(ua.getDefaultOutgoingConversationProfile(), nullptr);
   EXPECT_TRUE(log.has(4, "getDefaultOutgoingConversationProfile: something is wrong - no profiles to return"));

   const auto a = ua.addConversationProfile(account(master, "sip:a@example.com"), false);
   run();
   EXPECT_EQ(ua.getDefaultOutgoingAccount(), a) << "the first account is the default even with its flag off";
   EXPECT_EQ(ua.getConversationProfile(a)->getHandle(), a);
   const auto b = ua.addConversationProfile(account(master, "sip:b@example.com"), false);
   run();
   EXPECT_EQ(ua.getDefaultOutgoingAccount(), a);
   const auto c = ua.addConversationProfile(account(master, "sip:c@example.com"), true);
   run();
   EXPECT_EQ(ua.getDefaultOutgoingAccount(), c);

   // c is the current default. Both a and b remain, so falling back to a tells the lowest id apart
   // from the most recent one.
   ua.destroyConversationProfile(c);
   run();
   EXPECT_EQ(ua.getConversationProfile(c), nullptr);
   EXPECT_EQ(ua.getDefaultOutgoingAccount(), a) << "the lowest remaining account";
   // Deleted twice on purpose: the second command finds no account and must not disturb the
   // default that has just moved to b.
   ua.destroyConversationProfile(a);
   ua.destroyConversationProfile(a);
   run();
   EXPECT_EQ(ua.getDefaultOutgoingAccount(), b);
   ua.destroyConversationProfile(b);
   run();
   // 0 stands for no account; real handles start at 1.
   EXPECT_EQ(ua.getDefaultOutgoingAccount(), 0u);
}

// The bound port has to reach the profile whichever comes first, so one account is added after its
// transport and the other before it.
TEST(UserAgent, AccountsOnATransportSendItsBoundPortInTheirVia)
{
   auto master = loopbackProfile();
   master->transports.push_back(udpOnLoopback());
   TestUserAgent ua(nullptr, master);
   const auto run = [&] { ASSERT_TRUE(processUntil(ua, [&] { return !ua.queued(); })); };
   run();
   // The port is picked at bind time, so it is taken from the report; at() throws if no transport
   // was reported.
   const int port = ua.transports.at(0).second;

   auto onFirst = account(master, "sip:a@example.com", 51);
   // 52 is the id the next transport will get, since the loopback one took 51. The account can
   // name it before it exists.
   auto onLater = account(master, "sip:b@example.com", 52);
   ua.addConversationProfile(onFirst);
   ua.addConversationProfile(onLater);
   run();
   EXPECT_EQ(onFirst->getFixedTransportPort(), port);
   EXPECT_EQ(onLater->getFixedTransportPort(), 0) << "its transport is not there yet";
   EXPECT_EQ(ua.findTransport(52), nullptr) << "looking up does not create a record";

   EXPECT_EQ(ua.addTransport(udpOnLoopback()), 52u);
   run();
   ASSERT_EQ(ua.transports.size(), 2u);
   EXPECT_EQ(onLater->getFixedTransportPort(), ua.transports[1].second) << "set when the transport comes";

   // Starts from a spec that works and changes just the type, so the type is the reason for the
   // refusal.
   TransportSpec unknown = udpOnLoopback();
   unknown.transportType = 0; // no transport of this type exists
   // The id is handed out before the stack tries the transport, so a refused transport still has
   // an id, but no record behind it.
   const auto refused = ua.addTransport(unknown);
   run();
   EXPECT_EQ(ua.transports.size(), 2u) << "a transport the stack did not take is not reported";
   EXPECT_EQ(ua.findTransport(refused), nullptr);
}

// On the wire: the fixed port is the top Via's port, and the request leaves
// from the transport bound to it rather than from the first one.
TEST(UserAgent, TheFixedTransportPortIsTheViaPortOnTheWire)
{
   // A plain UDP socket plays the registrar, so the test sees the datagram itself and the address
   // it was sent from.
   const int peer = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
   ASSERT_GE(peer, 0);
   sockaddr_in at{};
   at.sin_family = AF_INET;
   // sin_port stays 0, so the system picks a free port; getsockname() below reads which one into
   // the same structure.
   at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   socklen_t len = sizeof at;
   ASSERT_EQ(::bind(peer, reinterpret_cast<sockaddr*>(&at), len), 0);
   ASSERT_EQ(::getsockname(peer, reinterpret_cast<sockaddr*>(&at), &len), 0);
   // Limits recvfrom() to five seconds, so a missing REGISTER becomes a failed assertion instead
   // of a hang.
   const timeval wait{5, 0};
   ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

   auto master = loopbackProfile();
   // Two transports, with the account fixed to the second: a request that simply left from the
   // first would show the wrong port.
   master->transports = {udpOnLoopback(), udpOnLoopback()};
   TestUserAgent ua(nullptr, master);
   ASSERT_TRUE(processUntil(ua, [&] { return ua.transports.size() == 2; }));
   // The test thread blocks in recvfrom() below, so the stack needs its own thread to send.
   ua.startStackThread();
   const int second = ua.transports[1].second;

   // The account's own address carries the peer's port, which makes the REGISTER go to the test
   // socket without DNS or a proxy.
   const std::string registrar = "sip:alice@127.0.0.1:" + std::to_string(ntohs(at.sin_port));
   auto profile = account(master, registrar.c_str());
   // Set by hand while the transport id stays 0, so the choice of transport rests on the port
   // alone.
   profile->setFixedTransportPort(second);
   profile->setDefaultRegistrationTime(60);
   ua.addConversationProfile(profile);
   ASSERT_TRUE(processUntil(ua, [&] { return !ua.queued(); }));

   char buf[4096];
   sockaddr_in from{};
   socklen_t fromLen = sizeof from;
   const ssize_t n = ::recvfrom(peer, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
   ::close(peer);
   ASSERT_GT(n, 0) << "no REGISTER came";
   // The datagram has no terminating zero, so the string is built from the received length.
   const std::string wire(buf, static_cast<std::size_t>(n));
   // The closing semicolon pins down the whole port: without it, looking for 4000 would also
   // accept 40001.
   EXPECT_NE(wire.find("Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(second) + ";"), std::string::npos) << wire;
   // The Via is just text in the message; the source port of the datagram shows which socket
   // really sent it.
   EXPECT_EQ(ntohs(from.sin_port), second);
}

// The To address is compared with the default From address of the accounts, and the default
// outgoing account answers when none matches. The request URI names the same user but a different
// host, so it is not what matches here.
TEST(UserAgent, IncomingRequestPicksTheAccountByToThenFallsBackToTheDefault)
{
   StackLogCapture log;
   TestUserAgent ua(nullptr, loopbackProfile());
   auto master = ua.getMasterProfile();
   // Checked before any account is added, while there is no default to fall back to either.
   EXPECT_EQ(ua.getIncomingConversationProfile(*invite("sip:x@127.0.0.1", "<sip:x@example.com>")), nullptr)
      << "no accounts at all";

   // alice is the default, so getting bob below can only come from a match and getting alice only
   // from the fallback.
   const auto alice = ua.addConversationProfile(account(master, "sip:alice@example.com"), true);
   const auto bob = ua.addConversationProfile(account(master, "sip:bob@example.com"), false);
   ASSERT_TRUE(processUntil(ua, [&] { return !ua.queued(); }));

   EXPECT_EQ(ua.getIncomingConversationProfile(*invite("sip:bob@127.0.0.1", "<sip:BOB@Example.com>")),
             ua.getConversationProfile(bob));
   // The logged host is in lower case while the user part keeps BOB, so the match against bob
   // shows that the comparison ignores case there.
   EXPECT_TRUE(log.has(2, "getIncomingConversationProfile: comparing toAor=BOB@example.com to "
                          "defaultFromAor=bob@example.com - MATCHED!"));
   EXPECT_EQ(ua.getIncomingConversationProfile(*invite("sip:carol@127.0.0.1", "<sip:carol@example.com>")),
             ua.getConversationProfile(alice));
   EXPECT_TRUE(log.has(2, "getIncomingConversationProfile: no matching profile found, falling back to default "
                          "outgoing profile"));
}

// With rinstance on both sides that value alone decides: abc against abc matches although user and
// host differ, and abc against abd fails although they are equal. If either side lacks it, user,
// host and port are compared, so 5070 against 5080 fails.
TEST(UserAgent, ContactMatchesByRinstanceWhenBothCarryOneElseByAddressOfRecord)
{
   struct Case
   {
         const char* request;
         const char* contact;
         bool match;
   };
   for (const Case& c : std::initializer_list<Case>{
           {"sip:bob@10.0.0.1;rinstance=abc", "sip:alice@10.0.0.2;rinstance=abc", true},
           {"sip:bob@10.0.0.1;rinstance=abc", "sip:bob@10.0.0.1;rinstance=abd", false},
           {"sip:bob@10.0.0.1;rinstance=abc", "sip:bob@10.0.0.1", true},
           {"sip:bob@10.0.0.1", "sip:bob@10.0.0.1;rinstance=abc", true},
           {"sip:bob@10.0.0.1:5070", "sip:bob@10.0.0.1:5070", true},
           {"sip:bob@10.0.0.1:5070", "sip:bob@10.0.0.1:5080", false},
           {"sip:bob@10.0.0.1", "sip:alice@10.0.0.1", false},
        })
   {
      EXPECT_EQ(UserAgent::contactMatches(resip::Uri(Data(c.request)), resip::Uri(Data(c.contact))), c.match)
         << c.request << " vs " << c.contact;
   }
}

// An id can be gone by the time its command runs, so commands look it up then and pass over a
// missing one. No account or subscription exists in this test, so 9 and 777 are both unknown.
TEST(UserAgent, CommandsForGoneIdsDoNothingAndASubscriptionWithoutItsAccountEnds)
{
   TestUserAgent ua(nullptr, loopbackProfile());
   const resip::Mime pidf("application", "pidf+xml");
   ua.updateRegOverrideHost(9);
   ua.updateRegistration(9, 0);
   ua.destroySubscription(777);
   ua.destroyConversationProfile(9);
   // The caller gets an id at once, before the account is looked up, so the failure has to come
   // back later as a termination carrying that id.
   const auto id = ua.createSubscription(resip::NameAddr(Data("sip:b@example.com")), 9, "presence", pidf, 60);
   ASSERT_TRUE(processUntil(ua, [&] { return !ua.queued(); }));
   // Exactly one entry also shows that destroying the unknown subscription 777 reported nothing.
   ASSERT_EQ(ua.terminated.size(), 1u);
   EXPECT_EQ(ua.terminated[0].id, id);
   EXPECT_EQ(ua.terminated[0].reason, Data("Account not found"));
   // The content type is registered for NOTIFY even though the subscription itself failed for want
   // of an account.
   EXPECT_TRUE(ua.getMasterProfile()->isMimeTypeSupported(resip::NOTIFY, pidf));
}

// The record goes to the module when the command runs, and is freed through
// the module's deleter when it is dropped unrun (also with its queue).
TEST(UserAgent, AccountUpdateHandsTheSettingsRecordToTheModuleOrFreesIt)
{
   // Static because the deleter captures nothing and so cannot reach a local counter. It is reset
   // below since its value survives when the test is repeated in one process.
   static int freed;
   freed = 0;
   // These integers just lend three distinct addresses. The test compares the cast pointers and
   // passes them on, but never reads an AccData through them.
   int records[3] = {};
   const auto record = [&](int i) {
      return AccDataPtr(reinterpret_cast<AccData*>(&records[i]), [](AccData*) { ++freed; });
   };
   {
      // The inner scope ends the user agent's life before the last check, while the third record
      // is still in its queue.
      TestUserAgent ua(nullptr, loopbackProfile());
      ua.updateConversationProfile(3, record(0));
      ASSERT_TRUE(processUntil(ua, [&] { return !ua.updates.empty(); }));
      EXPECT_EQ(ua.updates[0].first, 3u);
      // The same address comes out as went in: ownership moves through the command and the record
      // is not copied.
      EXPECT_EQ(ua.updates[0].second.get(), reinterpret_cast<AccData*>(&records[0]));
      EXPECT_EQ(freed, 0) << "the module holds it";
      ua.updates.clear();
      EXPECT_EQ(freed, 1);

      { UpdateConversationProfileCmd dropped(ua, 4, record(1)); }
      EXPECT_EQ(freed, 2) << "a command that never ran";
      ua.updateConversationProfile(5, record(2));
   }
   EXPECT_EQ(freed, 3) << "still queued when the user agent went";
}

// Pins the text by which each command names itself, including the leading space and the trailing
// colon and space. The last checks cover which commands can be cloned, which decides whether
// post() can take them with a delay.
TEST(UserAgent, CommandsHaveTheirBriefs)
{
   TestUserAgent ua(nullptr, loopbackProfile());
   const auto brief = [](const resip::Message& m) { return std::string(m.brief().c_str()); };
   EXPECT_EQ(brief(UserAgentShutdownCmd(ua)), " UserAgentShutdownCmd: ");
   EXPECT_EQ(brief(UserAgentForceShutdownCmd(ua)), " UserAgentForceShutdownCmd: ");
   EXPECT_EQ(brief(AddConversationProfileCmd(ua, 1, nullptr, false)), " AddConversationProfileCmd: ");
   EXPECT_EQ(brief(UpdateRegistrationCmd(ua, 1, 0)), " UpdateRegistrationCmd: ");
   EXPECT_EQ(brief(UpdateRegOverrideHostCmd(ua, 1)), " UpdateRegOverrideHostCmd: ");
   EXPECT_EQ(brief(UpdateConversationProfileCmd(ua, 1, AccDataPtr(nullptr, nullptr))),
             " UpdateConversationProfileCmd: ");
   EXPECT_EQ(brief(DestroyConversationProfileCmd(ua, 1, false)), " DestroyConversationProfileCmd: ");
   EXPECT_EQ(brief(CreateSubscriptionCmd(ua, 1, resip::NameAddr(), 1, "x", resip::Mime(), 0)),
             " CreateSubscriptionCmd: ");
   EXPECT_EQ(brief(DestroySubscriptionCmd(ua, 1)), " DestroySubscriptionCmd: ");
   EXPECT_EQ(brief(AddTransportCmd(ua, 1, TransportSpec{})), " AddTransportCmd: ");
   EXPECT_EQ(brief(SetNetworkLostFlagCmd(ua)), " SetNetworkLostFlagCmd: ");
   EXPECT_EQ(brief(MakeNetworksSwitchCmd(ua, "", true, false)), " MakeNetworksSwitchCmd: ");
   EXPECT_EQ(brief(ReloadDnsAsyncHandlerCmd(ua)), " ReloadDnsAsyncHandlerCmd: ");
   EXPECT_EQ(brief(UserAgentCloseTcpConnTransportCmd(ua, 51, 1)), " UserAgentCloseTcpConnTransportCmd: ");
   EXPECT_EQ(RetryDetermineSrcInterfaceCmd(ua).clone()->brief(), Data(" RetryDetermineSrcInterfaceCmd: "))
      << "delayed, so it copies itself";
   EXPECT_EQ(UserAgentForceShutdownCmd(ua).clone()->brief(), Data(" UserAgentForceShutdownCmd: "))
      << "the delayed one copies itself";
   // A null clone is what makes post() refuse a command, so this one cannot be posted that way.
   EXPECT_EQ(UserAgentShutdownCmd(ua).clone(), nullptr);
}

TEST(UserAgent, DialogUsageManagerIsSetUpWithItsProfileHandlersAndManagers)
{
   TestUserAgent ua(nullptr, loopbackProfile());
   resip::DialogUsageManager& dum = ua.getDialogUsageManager();
   EXPECT_EQ(dum.getMasterProfile().get(), ua.getMasterProfile().get());
   // The cast turns the user agent into its handler base before comparing, since a base subobject
   // may sit at a different address than the whole object.
   EXPECT_EQ(dum.getClientRegistrationHandler(), static_cast<resip::ClientRegistrationHandler*>(&ua));
   EXPECT_NE(dum.getClientAuthManager(), nullptr);
   EXPECT_NE(dum.getKeepAliveManager(), nullptr);
   // The dynamic casts here and below check the concrete type: a non-null pointer alone would also
   // accept another factory or auth manager.
   EXPECT_NE(dynamic_cast<UserAgentDialogSetFactory*>(&dum.getAppDialogSetFactory()), nullptr);
   EXPECT_NE(std::dynamic_pointer_cast<UserAgentServerAuthManager>(dum.getServerAuthManager()), nullptr);

   auto noAuth = loopbackProfile();
   // Must be set before the user agent is built from this profile, which is when the auth manager
   // is installed or left out.
   noAuth->serverAuthenticationEnabled() = false;
   TestUserAgent open(nullptr, noAuth);
   EXPECT_EQ(open.getDialogUsageManager().getServerAuthManager(), nullptr) << "switched off by the profile";
}

// Both connection messages reach the user agent from the stack's side.
TEST(UserAgent, ConnectionMessagesReachTheUserAgent)
{
   StackLogCapture log;
   TestUserAgent ua(nullptr, loopbackProfile());
   resip::Tuple flow("127.0.0.1", 5060, resip::UDP);
   // A recognisable key: finding 7 in the log line below shows that the flow itself arrived, not
   // just some message of that type.
   flow.setTransportKey(7);
   // Posted straight to the dialog usage manager, so no real connection has to be opened and
   // broken.
   ua.getDialogUsageManager().post(std::make_unique<resip::ConnectionTerminated>(flow));
   ua.getDialogUsageManager().post(std::make_unique<resip::ConnectionCorrupted>(9));
   ASSERT_TRUE(processUntil(ua, [&] { return !ua.queued(); }));
   EXPECT_TRUE(log.has(2, "ConnectionTerminated seen for flow:"));
   EXPECT_TRUE(log.has(2, " transpKey:7 refreshing reg:1 stage:5 bg:0"));
   EXPECT_TRUE(log.has(2, "ConnCorrupted transpKey:9"));
   EXPECT_TRUE(log.has(2, "Time in background: "));
}

// Extra headers that cannot go into a message are refused where they are
// added, with the stack's line; the others go on the REGISTER.
TEST(UserAgent, RefusedExtraHeadersAreDiscardedWhenAddedToTheRegister)
{
   StackLogCapture log;
   TestUserAgent ua(nullptr, loopbackProfile());
   auto profile = account(ua.getMasterProfile(), "sip:alice@example.com");
   // One good header and four bad ones: a length that would contradict the real body, the same
   // header in its compact form l, a value whose line break would start a new header, and a name
   // with a space in it.
   profile->setXHeaders({{"X-Ok", "1"},
                         {"Content-Length", "5"},
                         {"l", "7"},
                         {"X-Split", "a\r\nInjected: 1"},
                         {"Bad Name", "x"}});
   // This builds the REGISTER without sending it, so the outcome can be read from the message with
   // nothing processed.
   const auto reg = ua.getDialogUsageManager().makeRegistration(profile->getDefaultFrom(), profile, nullptr);
   ASSERT_NE(reg, nullptr);
   EXPECT_TRUE(reg->exists(resip::ExtensionHeader("X-Ok")));
   EXPECT_FALSE(reg->exists(resip::ExtensionHeader("Injected")));
   EXPECT_FALSE(reg->exists(resip::ExtensionHeader("X-Split")));
   for (const char* name : {"Content-Length", "l", "X-Split", "Bad Name"})
   {
      EXPECT_TRUE(log.has(3, std::string("Discarding header '") + name + "', invalid value format '")) << name;
   }
   // The encoded text is checked as well, because a line break hidden in a value would become a
   // separate header only on the wire. The length is searched with its value 5, since the stack
   // may write a Content-Length of its own.
   const std::string wire = reg->encoded().c_str();
   EXPECT_EQ(wire.find("Injected"), std::string::npos) << wire;
   EXPECT_EQ(wire.find("Content-Length: 5"), std::string::npos) << wire;
}

// The folder of trusted roots is resolved once, against the working
// directory at start, and named in the log.
TEST(UserAgent, CertificateFolderIsMadeAbsoluteOnceAndLogged)
{
   StackLogCapture log;
   auto master = loopbackProfile();
   // A relative path with a detour through the parent, so the result has to be both absolute and
   // normalised. The folder does not need to exist for that.
   master->certificatePath() = "./no-such-certs/../no-such-certs";
   TestUserAgent ua(nullptr, master);
   const std::string expected = (std::filesystem::current_path() / "no-such-certs").string();
   EXPECT_EQ(std::string(master->certificatePath().c_str()), expected);
   EXPECT_TRUE(log.has(2, "certificate folder: " + expected));

   // An empty path must be left alone; resolving it would name the working directory itself as the
   // certificate folder.
   auto none = loopbackProfile();
   TestUserAgent without(nullptr, none);
   EXPECT_TRUE(none->certificatePath().empty()) << "no folder stays no folder";
}

// A user agent starts with its switch stage at Completed. Reporting the network as lost queues a
// command, so the stage becomes 0 only once that has been processed.
TEST(UserAgent, NetworkLostSetsStageZero)
{
   StackLogCapture log;
   TestUserAgent ua(nullptr, loopbackProfile());
   EXPECT_EQ(ua.getNetworkSwitchStage(), UserAgent::Completed);
   ua.setNetworkLostFlag();
   ASSERT_TRUE(processUntil(ua, [&] { return !ua.queued(); }));
   EXPECT_EQ(ua.getNetworkSwitchStage(), 0);
   EXPECT_TRUE(log.has(2, "networksLost"));
}

// The text is a comma-separated list of interface/address entries, with or without square brackets
// around it. Entries without a slash, empty ones and ones whose address does not parse are skipped
// and the rest keep their order, so the last row yields two addresses from four entries.
TEST(UserAgent, DnsServerTextBecomesAddresses)
{
   struct Case
   {
         const char* text;
         std::vector<std::string> addresses;
   };
   for (const Case& c : std::initializer_list<Case>{
           {"", {}},
           {"x", {}},
           {"eth0/10.0.0.1", {"10.0.0.1"}},
           {"[eth0/10.0.0.1, wlan0/fd00::1]", {"10.0.0.1", "fd00::1"}},
           {"a/10.0.0.1,b/not-an-address,,c/10.0.0.3", {"10.0.0.1", "10.0.0.3"}},
        })
   {
      std::vector<std::string> got;
      // Compared as text, which covers IPv4 and IPv6 alike and gives readable output when a row
      // fails.
      for (const auto& a : UserAgent::parseDnsServers(c.text)) got.push_back(a.addressText().c_str());
      EXPECT_EQ(got, c.addresses) << c.text;
   }
}
