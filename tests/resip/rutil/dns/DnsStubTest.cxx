/*
 * Runs DnsStub against small DNS servers in the same process and checks the results it hands to
 * sinks, its cache, its reloads and its switches. Except in the last test, one thread does
 * everything: make() creates the stub, lookup() registers a Collector, and pump() drives the work
 * until a condition holds or its watchdog expires. server.queries() then tells a cached answer
 * from one asked for again, and clockMs is moved by hand to age the cache. The last test puts stub
 * and servers on their own StackThread and reaches the stub through commands.
 */
#include "DnsTestBed.hxx"

#include "resip/rutil/EventThreadInterruptor.hxx"
#include "resip/rutil/Fifo.hxx"
#include "resip/rutil/Log.hxx"
#include "resip/rutil/ThreadIf.hxx"
#include "resip/rutil/Timer.hxx"
#include "resip/rutil/dns/DnsStub.hxx"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

using namespace resip;
using resip::test::TestDnsServer;

namespace
{

constexpr int Watchdog = 5000;

// The show() overloads turn a record into one line of text, fields in a fixed order, so that
// expected results can be written as strings. An empty field leaves two spaces in a row, as for
// the NAPTR regexp, or a trailing space, as for an SRV target at the root.
std::string show(const DnsHostRecord& r)
{
   return r.name.str() + " " + r.address.addressText().str();
}
std::string show(const DnsSrvRecord& r)
{
   return r.name.str() + " " + std::to_string(r.priority) + " " + std::to_string(r.weight) + " " +
          std::to_string(r.port) + " " + r.target.str();
}
std::string show(const DnsNaptrRecord& r)
{
   return r.name.str() + " " + std::to_string(r.order) + " " + std::to_string(r.preference) + " " + r.flags.str() +
          " " + r.service.str() + " " + r.regexp.str() + " " + r.replacement.str();
}
std::string show(const DnsCnameRecord& r)
{
   return r.name.str() + " -> " + r.cname.str();
}

// What one sink heard, flattened: one entry per result.
struct Heard
{
      Data domain;
      DnsType type;
      DnsStatus status;
      Data message;
      std::vector<std::string> records;
};

// Sink that keeps each result it is given. The stub gets a plain pointer to it in lookup(), so it
// must live until its result has come or the lookup is cancelled.
class Collector : public DnsResultSink
{
   public:
      void onDnsResult(const DnsQueryResult<DnsHostRecord>& r) override { keep(r); }
      void onDnsResult(const DnsQueryResult<DnsSrvRecord>& r) override { keep(r); }
      void onDnsResult(const DnsQueryResult<DnsNaptrRecord>& r) override { keep(r); }
      void onDnsResult(const DnsQueryResult<DnsCnameRecord>& r) override { keep(r); }

      std::vector<Heard> heard;
      // Called at the end of each result, from inside the stub's delivery, so a test can call back
      // into the stub at that moment.
      std::function<void()> onResult;

   private:
      // The four overloads above all land here. The record type picks the matching show(), and the
      // status is kept even when there are no records.
      template <class T>
      void keep(const DnsQueryResult<T>& r)
      {
         Heard h{r.domain, r.type, r.status, r.message, {}};
         for (const auto& rec : r.records) h.records.push_back(show(rec));
         heard.push_back(std::move(h));
         if (onResult) onResult();
      }
};

std::mutex gLogMutex;
std::vector<std::string> gLog;
void capture(int, const std::string& text)
{
   std::lock_guard<std::mutex> lock(gLogMutex);
   gLog.push_back(text);
}
// Looks for a part of a line, so a match does not depend on what else the line holds. Lines gather
// from SetUp on, so an early line can still satisfy a later check.
bool logged(const std::string& text)
{
   std::lock_guard<std::mutex> lock(gLogMutex);
   return std::any_of(gLog.begin(), gLog.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

class CountingHandler : public AsyncProcessHandler
{
   public:
      void handleProcessNotification() override { ++count; }
      std::atomic<int> count{0};
};

// Fixture around the test bed: it captures the log for each test and restores the log level
// afterwards, since level and callback are shared by the whole process.
class DnsStubTest : public ::testing::Test, protected resip::test::DnsTestBed
{
   protected:
      void SetUp() override
      {
         std::lock_guard<std::mutex> lock(gLogMutex);
         gLog.clear();
         mLevel = Log::level();
         Log::setLevel(0);
         Log::setCallback(&capture);
      }
      void TearDown() override
      {
         // The stub goes first, so whatever it logs while closing still reaches the capture.
         stub.reset();
         Log::setCallback(nullptr);
         Log::setLevel(mLevel);
      }

      // One lookup through a fresh sink, run to its result.
      Heard ask(DnsType type, const Data& name)
      {
         Collector sink;
         stub->lookup(type, name, &sink);
         EXPECT_TRUE(pump([&] { return !sink.heard.empty(); })) << "watchdog: " << name;
         EXPECT_EQ(sink.heard.size(), 1u);
         // After a watchdog there is nothing to index, so an empty Heard lets the caller's own
         // checks fail instead of reading past the end.
         return sink.heard.empty() ? Heard{} : sink.heard[0];
      }

      int mLevel = 2;
};

using Reply = TestDnsServer::Reply;
using Rec = TestDnsServer;

Reply answer(std::vector<TestDnsServer::Record> records)
{
   return TestDnsServer::answer(std::move(records));
}
Reply rcode(int code, std::vector<TestDnsServer::Record> authority = {})
{
   return TestDnsServer::rcode(code, std::move(authority));
}
// Gives a reply that is cut to the given number of bytes, for a message that ends inside a record.
Reply cut(std::vector<TestDnsServer::Record> records, std::size_t bytes)
{
   Reply r = answer(std::move(records));
   r.cutTo = bytes;
   return r;
}

TEST_F(DnsStubTest, AnswersByType)
{
   struct Row
   {
         const char* label;
         DnsType type;
         const char* name;
         Reply reply;
         DnsStatus status;
         std::vector<std::string> records;
   };
   TestDnsServer::Record badA{"short.example.com", 1, 300, {192, 0, 2, 1, 9}};
   // A CNAME chain yields the address under its final name, and records for another name or type
   // count as NoData, not as an error. The cut at 40 bytes falls inside the record: 12 bytes of
   // header and 21 of question put its start at 33.
   const std::vector<Row> rows = {
      {"two A records", DnsType::A, "www.example.com",
       answer({Rec::a("www.example.com", "192.0.2.1"), Rec::a("www.example.com", "192.0.2.2")}),
       DnsStatus::Success, {"www.example.com 192.0.2.1", "www.example.com 192.0.2.2"}},
      {"AAAA", DnsType::AAAA, "www.example.com", answer({Rec::aaaa("www.example.com", "2001:db8::5")}),
       DnsStatus::Success, {"www.example.com 2001:db8::5"}},
      {"SRV in the order received", DnsType::SRV, "_sip._udp.example.com",
       answer({Rec::srv("_sip._udp.example.com", 20, 0, 5070, "sip2.example.com"),
         Rec::srv("_sip._udp.example.com", 10, 60, 5060, "sip1.example.com")}),
       DnsStatus::Success,
       {"_sip._udp.example.com 20 0 5070 sip2.example.com", "_sip._udp.example.com 10 60 5060 sip1.example.com"}},
      {"SRV to the root: service not offered", DnsType::SRV, "_sips._tcp.example.com",
       answer({Rec::srv("_sips._tcp.example.com", 0, 0, 0, "")}), DnsStatus::Success,
       {"_sips._tcp.example.com 0 0 0 "}},
      {"NAPTR", DnsType::NAPTR, "example.com",
       answer({Rec::naptr("example.com", 10, 50, "s", "SIP+D2U", "", "_sip._udp.example.com"),
         Rec::naptr("example.com", 20, 50, "S", "SIPS+D2T", "", "_sips._tcp.example.com")}),
       DnsStatus::Success,
       {"example.com 10 50 s SIP+D2U  _sip._udp.example.com", "example.com 20 50 S SIPS+D2T  _sips._tcp.example.com"}},
      {"CNAME", DnsType::CNAME, "alias.example.com", answer({Rec::cname("alias.example.com", "real.example.com")}),
       DnsStatus::Success, {"alias.example.com -> real.example.com"}},
      {"A through a CNAME chain", DnsType::A, "chain.example.com",
       answer({Rec::cname("chain.example.com", "mid.example.com"), Rec::cname("mid.example.com", "end.example.com"),
         Rec::a("end.example.com", "192.0.2.9")}),
       DnsStatus::Success, {"end.example.com 192.0.2.9"}},
      {"CNAME leading nowhere", DnsType::A, "dangling.example.com",
       answer({Rec::cname("dangling.example.com", "gone.example.net")}), DnsStatus::NoData, {}},
      {"records of another name", DnsType::A, "asked.example.com", answer({Rec::a("other.example.com", "192.0.2.3")}),
       DnsStatus::NoData, {}},
      {"A answer to an AAAA question", DnsType::AAAA, "v4only.example.com",
       answer({Rec::a("v4only.example.com", "192.0.2.4")}), DnsStatus::NoData, {}},
      {"NOERROR without records", DnsType::A, "empty.example.com", rcode(0), DnsStatus::NoData, {}},
      {"NXDOMAIN", DnsType::A, "missing.example.com", rcode(3), DnsStatus::NotFound, {}},
      // c-ares moves on after SERVFAIL; with no server left it cannot reach any.
      {"SERVFAIL from the only server", DnsType::A, "broken.example.com", rcode(2), DnsStatus::Failed, {}},
      {"address of five bytes", DnsType::A, "short.example.com", answer({badA}), DnsStatus::BadResponse, {}},
      {"record cut off", DnsType::A, "cut.example.com", cut({Rec::a("cut.example.com", "192.0.2.5")}, 40),
       DnsStatus::BadResponse, {}},
   };
   for (const auto& row : rows) server.set(row.name, row.type, row.reply);
   make();

   // All at once, as the stack would have them in flight together.
   std::vector<Collector> sinks(rows.size());
   // The stub is given pointers into sinks, so the vector must not grow from here on.
   for (std::size_t i = 0; i < rows.size(); ++i) stub->lookup(rows[i].type, rows[i].name, &sinks[i]);
   ASSERT_TRUE(pump([&] { return std::all_of(sinks.begin(), sinks.end(), [](auto& s) { return !s.heard.empty(); }); }));
   for (std::size_t i = 0; i < rows.size(); ++i)
   {
      SCOPED_TRACE(rows[i].label);
      ASSERT_EQ(sinks[i].heard.size(), 1u);
      const Heard& h = sinks[i].heard[0];
      EXPECT_EQ(h.domain, rows[i].name);
      EXPECT_EQ(h.type, rows[i].type);
      EXPECT_EQ(h.status, rows[i].status) << toData(h.status) << ": " << h.message;
      EXPECT_EQ(h.records, rows[i].records);
   }
}

TEST_F(DnsStubTest, NamesThatCannotBeAskedFailWithoutAQuery)
{
   make();
   // A label may have 63 characters, so 64 is one too many.
   const std::string longLabel(64, 'a');
   const std::string longName = std::string(250, 'b') + ".com";
   // The empty name and the root are refused, and so is the SOA type, with the same status as a
   // name that is too long.
   for (auto [type, name] : std::vector<std::pair<DnsType, std::string>>{
           {DnsType::A, ""}, {DnsType::A, "."}, {DnsType::A, longName}, {DnsType::SOA, "example.com"},
           {DnsType::A, longLabel + ".example.com"}})
   {
      SCOPED_TRACE(name);
      EXPECT_EQ(ask(type, name).status, DnsStatus::BadName);
   }
   EXPECT_EQ(server.totalQueries(), 0);
}

// The clock moves forward in steps measured from the first answers: 10 s ends the alias entry, 60
// s the one with TTL 60, and 3600 s the one whose TTL of 100000 is capped.
TEST_F(DnsStubTest, CacheKeepsAnswersForTheirTtlCappedAndIgnoresCase)
{
   server.set("www.example.com", DnsType::A, answer({Rec::a("www.example.com", "192.0.2.1", 60)}));
   server.set("long.example.com", DnsType::A, answer({Rec::a("long.example.com", "192.0.2.2", 100000)}));
   server.set("zero.example.com", DnsType::A, answer({Rec::a("zero.example.com", "192.0.2.3", 0)}));
   server.set("alias.example.com", DnsType::A,
              answer({Rec::cname("alias.example.com", "real.example.com", 10), Rec::a("real.example.com", "192.0.2.4")}));
   make();

   EXPECT_EQ(ask(DnsType::A, "www.example.com").status, DnsStatus::Success);
   // Other case and a trailing dot still find the entry, while the record keeps the name the
   // server gave.
   const Heard again = ask(DnsType::A, "WWW.Example.COM.");
   EXPECT_EQ(again.domain, "WWW.Example.COM.") << "the name as asked";
   EXPECT_EQ(again.records, (std::vector<std::string>{"www.example.com 192.0.2.1"}));
   EXPECT_EQ(server.queries("www.example.com", DnsType::A), 1);
   // Nothing is set for AAAA on the server, so this question goes out and comes back as NotFound
   // instead of using the A entry.
   EXPECT_EQ(ask(DnsType::AAAA, "www.example.com").status, DnsStatus::NotFound) << "other types are apart";

   ask(DnsType::A, "long.example.com");
   ask(DnsType::A, "zero.example.com");
   ask(DnsType::A, "zero.example.com");
   EXPECT_EQ(server.queries("zero.example.com", DnsType::A), 2) << "TTL 0 is not kept";
   ask(DnsType::A, "alias.example.com");

   // One millisecond before the CNAME's 10 s are over; the next step reaches the limit, where the
   // entry no longer counts.
   clockMs += 9'999;
   ask(DnsType::A, "alias.example.com");
   EXPECT_EQ(server.queries("alias.example.com", DnsType::A), 1);
   clockMs += 1;
   ask(DnsType::A, "alias.example.com");
   EXPECT_EQ(server.queries("alias.example.com", DnsType::A), 2) << "the alias's TTL bounds the answer";

   clockMs += 50'000; // 60 s after the first answer
   ask(DnsType::A, "www.example.com");
   EXPECT_EQ(server.queries("www.example.com", DnsType::A), 2);

   // 10,000 + 50,000 + 3,539,999 = 3,599,999 ms since the first answer, one short of the cap.
   clockMs += 3'540'000 - 1; // just short of an hour after the first answer
   ask(DnsType::A, "long.example.com");
   EXPECT_EQ(server.queries("long.example.com", DnsType::A), 1);
   clockMs += 1;
   ask(DnsType::A, "long.example.com");
   EXPECT_EQ(server.queries("long.example.com", DnsType::A), 2) << "TTLs are capped at an hour";
}

// An SOA in the reply tells how long a negative answer may be kept: the lesser of its two numbers,
// 30 s for gone and 20 s for nodata. Without one, as for bare, each lookup asks again.
TEST_F(DnsStubTest, NegativeAnswersAreKeptOnlyWithAnSoa)
{
   server.set("gone.example.com", DnsType::A, rcode(3, {Rec::soa("example.com", 30, 3600)}));
   server.set("bare.example.com", DnsType::A, rcode(3));
   server.set("nodata.example.com", DnsType::AAAA, rcode(0, {Rec::soa("example.com", 600, 20)}));
   make();
   // The second round shows which answers were kept: gone and nodata stay at one query, bare
   // reaches two.
   for (int i = 0; i < 2; ++i)
   {
      EXPECT_EQ(ask(DnsType::A, "gone.example.com").status, DnsStatus::NotFound);
      EXPECT_EQ(ask(DnsType::A, "bare.example.com").status, DnsStatus::NotFound);
      EXPECT_EQ(ask(DnsType::AAAA, "nodata.example.com").status, DnsStatus::NoData);
   }
   EXPECT_EQ(server.queries("gone.example.com", DnsType::A), 1);
   EXPECT_EQ(server.queries("bare.example.com", DnsType::A), 2);
   EXPECT_EQ(server.queries("nodata.example.com", DnsType::AAAA), 1);
   clockMs += 20'000; // the SOA's own TTL is shorter than its minimum here
   ask(DnsType::AAAA, "nodata.example.com");
   ask(DnsType::A, "gone.example.com");
   EXPECT_EQ(server.queries("nodata.example.com", DnsType::AAAA), 2);
   EXPECT_EQ(server.queries("gone.example.com", DnsType::A), 1);
   clockMs += 10'000;
   ask(DnsType::A, "gone.example.com");
   EXPECT_EQ(server.queries("gone.example.com", DnsType::A), 2);
}

TEST_F(DnsStubTest, CacheIsBoundedAndDropsTheOldestEntry)
{
   for (const char* n : {"a.example.com", "b.example.com", "c.example.com"})
   {
      server.set(n, DnsType::A, answer({Rec::a(n, "192.0.2.1")}));
   }
   make({}, [](DnsStub::Options& o) { o.maxCacheEntries = 2; });
   // With room for two, c pushes out a. Asking for a again then pushes out b, so the last lookup
   // still finds c.
   for (const char* n : {"a.example.com", "b.example.com", "c.example.com", "a.example.com", "c.example.com"})
   {
      ask(DnsType::A, n);
   }
   EXPECT_EQ(server.queries("a.example.com", DnsType::A), 2) << "a was the oldest when c came";
   EXPECT_EQ(server.queries("c.example.com", DnsType::A), 1);
}

// Four sinks share one query. Two of them are cancelled, one before the answer arrives and one
// from inside the first sink's result, while the others are still being served.
TEST_F(DnsStubTest, SameLookupInFlightGoesOutOnceAndCancelledSinksHearNothing)
{
   server.set("www.example.com", DnsType::A, answer({Rec::a("www.example.com", "192.0.2.1")}));
   make();
   Collector first;
   Collector cancelled;
   Collector cancelledByFirst;
   Collector last;
   // This relies on results going out in the order of the lookups: first is served before
   // cancelledByFirst.
   first.onResult = [&] { stub->cancel(&cancelledByFirst); };
   for (Collector* s : {&first, &cancelled, &cancelledByFirst, &last}) stub->lookup(DnsType::A, "www.example.com", s);
   stub->cancel(&cancelled);
   ASSERT_TRUE(pump([&] { return !last.heard.empty(); }));
   EXPECT_EQ(server.queries("www.example.com", DnsType::A), 1);
   EXPECT_EQ(first.heard.size(), 1u);
   EXPECT_TRUE(cancelled.heard.empty());
   EXPECT_TRUE(cancelledByFirst.heard.empty()) << "its result was already due";
   EXPECT_EQ(last.heard.size(), 1u);

   // Cached answers are due later too, so cancel still holds them back.
   stub->lookup(DnsType::A, "www.example.com", &cancelled);
   // Comes before any pumping, so the cached answer is queued but not yet delivered.
   stub->cancel(&cancelled);
   // Runs until the stub has nothing due at once, so a result that slipped past the cancel would
   // have been delivered by then.
   ASSERT_TRUE(pump([&] { return stub->getTimeTillNextProcessMS() != std::optional<std::uint64_t>(0); }));
   EXPECT_TRUE(cancelled.heard.empty());
}

TEST_F(DnsStubTest, SilentServerTimesOut)
{
   server.set("slow.example.com", DnsType::A, TestDnsServer::silent());
   make({}, [](DnsStub::Options& o) { o.resolver.timeoutMs = 100; });
   const auto start = Timer::getTimeMs();
   const Heard h = ask(DnsType::A, "slow.example.com");
   EXPECT_EQ(h.status, DnsStatus::Timeout) << h.message;
   EXPECT_GE(Timer::getTimeMs() - start, 90u);
   // A timeout is not an answer: the next lookup asks again.
   ask(DnsType::A, "slow.example.com");
   EXPECT_EQ(server.queries("slow.example.com", DnsType::A), 2);
}

// The two servers reply differently for both names, so the records show which one answered. A
// query the old server leaves unanswered has to be finished by the new one.
TEST_F(DnsStubTest, ReloadWithServersReinitialisesClearsTheCacheAndKeepsPendingQueries)
{
   TestDnsServer second(*grp, "::1");
   server.set("www.example.com", DnsType::A, answer({Rec::a("www.example.com", "192.0.2.1")}));
   server.set("pending.example.com", DnsType::A, TestDnsServer::silent());
   second.set("www.example.com", DnsType::A, answer({Rec::a("www.example.com", "192.0.2.99")}));
   second.set("pending.example.com", DnsType::A, answer({Rec::a("pending.example.com", "192.0.2.7")}));
   make();
   const std::size_t baseline = grp->size();

   ask(DnsType::A, "www.example.com");
   Collector waiting;
   stub->lookup(DnsType::A, "pending.example.com", &waiting);
   // The query has to be at the old server before the reload starts; otherwise it could simply
   // begin on the new one.
   ASSERT_TRUE(pump([&] { return server.queries("pending.example.com", DnsType::A) == 1; }));

   CountingHandler handler;
   stub->reloadDnsServers(&handler, {second.address()});
   ASSERT_TRUE(pump([&] { return handler.count == 1 && !waiting.heard.empty(); }));
   EXPECT_TRUE(logged("doReloadDnsServers changed:1"));
   EXPECT_EQ(stub->servers().size(), 1u);
   ASSERT_EQ(waiting.heard.size(), 1u) << "the query survived the new channel";
   EXPECT_EQ(waiting.heard[0].records, (std::vector<std::string>{"pending.example.com 192.0.2.7"}));
   EXPECT_EQ(second.queries("pending.example.com", DnsType::A), 1);

   EXPECT_EQ(ask(DnsType::A, "www.example.com").records, (std::vector<std::string>{"www.example.com 192.0.2.99"}))
      << "cache cleared";
   stub.reset();
   EXPECT_EQ(grp->size(), baseline) << "no DNS socket is left in the poll group";
}

TEST_F(DnsStubTest, ReloadWithoutServersFollowsTheSystemList)
{
   server.set("www.example.com", DnsType::A, answer({Rec::a("www.example.com", "192.0.2.1")}));
   make();
   ask(DnsType::A, "www.example.com");

   // The system names 127.0.0.1 too; only addresses are compared, so this
   // is no change: the channel and its cache stay.
   CountingHandler handler;
   stub->reloadDnsServers(&handler, {});
   ASSERT_TRUE(pump([&] { return handler.count == 1; }));
   EXPECT_TRUE(logged(" No changes in DNS server list"));
   EXPECT_TRUE(logged("doReloadDnsServers changed:0"));
   ask(DnsType::A, "www.example.com");
   EXPECT_EQ(server.queries("www.example.com", DnsType::A), 1);

   writeResolvConf("nameserver 127.0.0.2\nnameserver ::1\n");
   // The first reload has no handler, which is allowed. The wait therefore goes by the second
   // one's notification, which raises the count from 1 to 2.
   stub->reloadDnsServers(nullptr, {});
   stub->reloadDnsServers(&handler, {});
   ASSERT_TRUE(pump([&] { return handler.count == 2; }));
   EXPECT_TRUE(logged(" DNS server list changed"));
   EXPECT_TRUE(logged("doReloadDnsServers changed:1"));
   const auto now = stub->servers();
   ASSERT_EQ(now.size(), 2u);
   EXPECT_EQ(now[0].addressText(), "127.0.0.2");
   EXPECT_EQ(now[1].addressText(), "::1");
}

// A resolver configuration that cannot be read (here a file not even root
// may read) is no system without servers: the servers in use stay, and
// servers given with a reload still replace them.
TEST_F(DnsStubTest, ReloadWithAnUnreadableConfigurationKeepsTheServersInUse)
{
   TestDnsServer second(*grp, "::1");
   server.set("www.example.com", DnsType::A, answer({Rec::a("www.example.com", "192.0.2.1")}));
   second.set("www.example.com", DnsType::A, answer({Rec::a("www.example.com", "192.0.2.99")}));
   // Starts on ::1 instead of the address in the system file, so keeping it can be told from
   // reading that file.
   make({second.address()});
   EXPECT_EQ(ask(DnsType::A, "www.example.com").records, (std::vector<std::string>{"www.example.com 192.0.2.99"}));

   // symlink() fails if the path exists, so the file is removed first. The link's target can be
   // written but not read, which is meant to hold for root too.
   std::remove(resolvConf().c_str());
   ASSERT_EQ(::symlink("/proc/sys/net/ipv4/route/flush", resolvConf().c_str()), 0);
   if (std::ifstream(resolvConf()).good()) GTEST_SKIP() << "the write-only file can be read here";
   CountingHandler handler;
   stub->reloadDnsServers(&handler, {});
   ASSERT_TRUE(pump([&] { return handler.count == 1; }));
   EXPECT_TRUE(logged(" DNS server list changed"));
   EXPECT_TRUE(logged("cannot be read, keeping the current one"));
   const auto kept = stub->servers();
   ASSERT_EQ(kept.size(), 1u);
   EXPECT_EQ(kept[0].addressText(), "::1");
   EXPECT_EQ(ask(DnsType::A, "www.example.com").records, (std::vector<std::string>{"www.example.com 192.0.2.99"}));

   // An explicit list does not need the file, so this reload works while the file is still
   // unreadable.
   stub->reloadDnsServers(&handler, {server.address()});
   ASSERT_TRUE(pump([&] { return handler.count == 2; }));
   EXPECT_EQ(ask(DnsType::A, "www.example.com").records, (std::vector<std::string>{"www.example.com 192.0.2.1"}));
}

// Follows SRV through three cases: an answer received before the switch goes off, one in flight
// while it goes off, and a lookup made while it is off. NAPTR and A lookups must go on as usual.
TEST_F(DnsStubTest, SrvSwitchDiscardsSrvAnswersOnly)
{
   server.set("_sip._udp.example.com", DnsType::SRV, answer({Rec::srv("_sip._udp.example.com", 1, 1, 5060, "a.example.com")}));
   server.set("_sip._tcp.example.com", DnsType::SRV, answer({Rec::srv("_sip._tcp.example.com", 1, 1, 5060, "a.example.com")}));
   server.set("example.com", DnsType::NAPTR, answer({Rec::naptr("example.com", 1, 1, "s", "SIP+D2U", "", "_sip._udp.example.com")}));
   server.set("a.example.com", DnsType::A, answer({Rec::a("a.example.com", "192.0.2.1")}));
   make();
   EXPECT_TRUE(stub->isDnsSrvEnabled());
   EXPECT_EQ(ask(DnsType::SRV, "_sip._udp.example.com").status, DnsStatus::Success);

   // An answer already on its way when the switch goes off is discarded too.
   Collector inFlight;
   stub->lookup(DnsType::SRV, "_sip._tcp.example.com", &inFlight);
   // Called before anything is pumped, so the lookup is still open when the switch takes effect.
   stub->setDnsSrvEnabled(false);
   ASSERT_TRUE(pump([&] { return !inFlight.heard.empty(); }));
   EXPECT_FALSE(stub->isDnsSrvEnabled());
   EXPECT_EQ(inFlight.heard[0].status, DnsStatus::NoData);
   EXPECT_TRUE(inFlight.heard[0].records.empty());

   // The name was answered successfully before, so NoData shows that an earlier answer is not
   // handed out while the switch is off.
   const Heard off = ask(DnsType::SRV, "_sip._udp.example.com");
   EXPECT_EQ(off.status, DnsStatus::NoData);
   EXPECT_EQ(off.message, "SRV lookups are disabled");
   EXPECT_EQ(server.queries("_sip._udp.example.com", DnsType::SRV), 1) << "nothing asked while off";
   EXPECT_EQ(ask(DnsType::NAPTR, "example.com").status, DnsStatus::Success);
   EXPECT_EQ(ask(DnsType::A, "a.example.com").status, DnsStatus::Success);

   stub->setDnsSrvEnabled(true);
   ASSERT_TRUE(pump([&] { return stub->isDnsSrvEnabled(); })) << "the switch is a queued command";
   EXPECT_EQ(ask(DnsType::SRV, "_sip._udp.example.com").status, DnsStatus::Success);
}

TEST_F(DnsStubTest, DestroyingWithQueriesPendingCallsNoSink)
{
   server.set("slow.example.com", DnsType::A, TestDnsServer::silent());
   make();
   const std::size_t baseline = grp->size();
   Collector sink;
   stub->lookup(DnsType::A, "slow.example.com", &sink);
   // Waits for the query to reach the server, so that it is really in flight when the stub is
   // destroyed.
   ASSERT_TRUE(pump([&] { return server.queries("slow.example.com", DnsType::A) == 1; }));
   EXPECT_GT(grp->size(), baseline) << "the query's socket is polled";
   stub.reset();
   EXPECT_TRUE(sink.heard.empty());
   EXPECT_EQ(grp->size(), baseline);
}

TEST_F(DnsStubTest, EnumSuffixesAreOnlyStored)
{
   make();
   stub->setEnumSuffixes({"e164.arpa", "e164.org"});
   EXPECT_EQ(stub->getEnumSuffixes(), (std::vector<Data>{"e164.arpa", "e164.org"}));
   EXPECT_EQ(server.totalQueries(), 0);
}

// The stack's arrangement: one thread runs the poll group and the stub, and
// another thread reaches it only through commands.
class StackThread : public ThreadIf
{
   public:
      // The stub gets mInterruptor to wake the thread out of its poll when another thread queues a
      // command. The replies are set before run(), so no second thread is involved yet.
      StackThread(const std::string& resolvConf)
         : ThreadIf("orvn-stack"), mInterruptor(*mGrp), mServer(*mGrp), mSecond(*mGrp)
      {
         mServer.set("www.example.com", DnsType::A, answer({Rec::a("www.example.com", "192.0.2.1")}));
         mSecond.set("www.example.com", DnsType::A, answer({Rec::a("www.example.com", "192.0.2.2")}));
         DnsStub::Options options;
         options.resolver.resolvConfPath = resolvConf;
         stub = std::make_unique<DnsStub>(DnsStub::NameserverList{mServer.address()}, nullptr, &mInterruptor, *mGrp,
                                          options);
      }
      ~StackThread() override
      {
         shutdown();
         join();
      }
      void shutdown() override
      {
         // The flag is set before the wake-up. The other way round, the loop could wake, see no
         // shutdown and sleep again for up to a second.
         ThreadIf::shutdown();
         mInterruptor.interrupt();
      }
      GenericIPAddress second() const { return mSecond.address(); }

      std::unique_ptr<DnsStub> stub;

   protected:
      void thread() override
      {
         while (!isShutdown())
         {
            // Waits until the stub's next due time, but at most 1000 ms; the limit also keeps the
            // value within an int. With nothing due, the limit alone applies.
            const auto next = stub->getTimeTillNextProcessMS();
            mGrp->waitAndProcess(static_cast<int>(std::min<std::uint64_t>(next.value_or(1000), 1000)));
            stub->process();
         }
      }

   private:
      std::unique_ptr<FdPollGrp> mGrp = FdPollGrp::create();
      EventThreadInterruptor mInterruptor;
      TestDnsServer mServer;
      TestDnsServer mSecond;
};

// Runs a lookup on the stack thread and hands the addresses back.
class LookupCommand : public DnsStub::Command, public DnsResultSink
{
   public:
      explicit LookupCommand(Fifo<std::string>& out) : mOut(out) {}
      // Passes itself as the sink, so this object must outlive the lookup and not just the call to
      // execute().
      void execute(DnsStub& stub) override { stub.lookup(DnsType::A, "www.example.com", this); }
      void onDnsResult(const DnsQueryResult<DnsHostRecord>& r) override
      {
         // Runs on the stack thread; the Fifo carries the text to the test thread. Without records
         // the status text is sent instead, so a failed lookup ends the wait and shows up in the
         // comparison.
         mOut.add(std::make_unique<std::string>(r.records.empty() ? toData(r.status).str() : show(r.records[0])));
      }

   private:
      Fifo<std::string>& mOut;
};

// Reports a finished reload through the same Fifo as lookup results, so the test reads both in the
// order they happen.
class FifoHandler : public AsyncProcessHandler
{
   public:
      explicit FifoHandler(Fifo<std::string>& out) : mOut(out) {}
      void handleProcessNotification() override { mOut.add(std::make_unique<std::string>("reloaded")); }

   private:
      Fifo<std::string>& mOut;
};

TEST_F(DnsStubTest, CommandsFromAnotherThreadWakeTheStackThread)
{
   Log::setLevel(2);
   Fifo<std::string> out;
   FifoHandler reloaded(out);
   // Sinks must outlive the stub's use of them: the thread stops first.
   std::vector<std::unique_ptr<LookupCommand>> sinks;
   // queueCommand() is handed a unique_ptr, so a LookupCommand passed directly could be destroyed
   // while still waiting for its result. Run is a throwaway wrapper that only refers to the object
   // kept in sinks.
   auto lookupNow = [&] {
      sinks.push_back(std::make_unique<LookupCommand>(out));
      struct Run : DnsStub::Command
      {
            explicit Run(LookupCommand& c) : cmd(c) {}
            void execute(DnsStub& s) override { cmd.execute(s); }
            LookupCommand& cmd;
      };
      return std::make_unique<Run>(*sinks.back());
   };
   {
      // Declared after out, reloaded and sinks, so it is destroyed, and its thread joined, before
      // them.
      StackThread stack(resolvConf());
      stack.run();
      stack.stub->queueCommand(lookupNow());
      auto first = out.getNext(Watchdog);
      ASSERT_NE(first, nullptr);
      EXPECT_EQ(*first, "www.example.com 192.0.2.1");

      stack.stub->setDnsSrvEnabled(false);
      stack.stub->reloadDnsServers(&reloaded, {stack.second()});
      // Waiting for the notification makes sure the next lookup goes to the second server.
      auto done = out.getNext(Watchdog);
      ASSERT_NE(done, nullptr);
      EXPECT_EQ(*done, "reloaded");

      stack.stub->queueCommand(lookupNow());
      auto second = out.getNext(Watchdog);
      ASSERT_NE(second, nullptr);
      EXPECT_EQ(*second, "www.example.com 192.0.2.2");
      stack.shutdown();
      stack.join();
      // Read only after join(), when no other thread touches the stub.
      EXPECT_FALSE(stack.stub->isDnsSrvEnabled());
   }
}

} // namespace
