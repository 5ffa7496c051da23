/*
 * Drives DnsResult end to end against a local test DNS server and checks which transport, address
 * and port targets a SIP URI yields, and in what order. The fixture first fills the server with a
 * fixed zone, then builds a stub with a short timeout. Most cases are table rows: each starts a
 * lookup, pumps events until the result leaves Pending, takes targets one by one as text and
 * compares the whole sequence. Query counts on the server show which questions were skipped. The
 * remaining tests cover SRV switched off, weighted ordering with scripted draws, handler
 * notification, and destroying a result during or before an answer.
 */
#include "DnsTestBed.hxx"

#include "resip/rutil/Timer.hxx"
#include "resip/stack/DnsHandler.hxx"
#include "resip/stack/DnsResult.hxx"
#include "resip/stack/Uri.hxx"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace resip;
using resip::test::TestDnsServer;
using Rec = TestDnsServer;

namespace
{

using Transports = DnsResult::TransportSet;

const Transports All = {{UDP, V4}, {TCP, V4}, {TLS, V4}, {UDP, V6}, {TCP, V6}, {TLS, V6}};
const Transports Udp4 = {{UDP, V4}};
// Paired with a V4 preference in one row, this shows that the transports on hand outrank the
// preference: host.example.com has both addresses, yet just the IPv6 one comes out.
const Transports Udp6 = {{UDP, V6}};
const Transports Tcp4 = {{TCP, V4}};
const Transports UdpTcp4 = {{UDP, V4}, {TCP, V4}};

std::string show(const Tuple& t)
{
   std::ostringstream os;
   os << toData(t.getType()) << ' ' << t.toGenericIPAddress();
   return os.str();
}

class CountingHandler : public DnsHandler
{
   public:
      void handle(DnsResult* result) override
      {
         // Counted before the callback runs, since the callback may destroy the result; nothing
         // here uses the pointer afterwards.
         ++calls;
         // An empty std::function throws when called, so tests that just count can leave onHandle
         // unset.
         if (onHandle) onHandle(result);
      }
      int calls = 0;
      std::function<void(DnsResult*)> onHandle;
};

// Names the rows below resolve. 192.0.2.x / 2001:db8:: only: nothing is
// ever sent to them.
void loadZone(TestDnsServer& dns)
{
   using T = DnsType;
   auto answer = &TestDnsServer::answer;

   dns.set("host.example.com", T::A, answer({Rec::a("host.example.com", "192.0.2.10")}));
   dns.set("host.example.com", T::AAAA, answer({Rec::aaaa("host.example.com", "2001:db8::10")}));
   dns.set("v6only.example.com", T::AAAA, answer({Rec::aaaa("v6only.example.com", "2001:db8::20")}));
   // The whole chain arrives in one answer: alias to mid to real, then 192.0.2.30. Neither mid nor
   // real has an entry of its own in this zone.
   dns.set("alias.example.com", T::A,
           answer({Rec::cname("alias.example.com", "mid.example.com"), Rec::cname("mid.example.com", "real.example.com"),
                   Rec::a("real.example.com", "192.0.2.30")}));

   // All three services, listed out of order, beside records that are not
   // ours: an ENUM rule, SCTP, and one leading straight to an address.
   dns.set("naptr.example.com", T::NAPTR,
           answer({Rec::naptr("naptr.example.com", 30, 10, "S", "SIP+D2U", "", "_sip._udp.naptr.example.com"),
                   Rec::naptr("naptr.example.com", 10, 10, "s", "SIPS+D2T", "", "_sips._tcp.naptr.example.com"),
                   Rec::naptr("naptr.example.com", 5, 10, "U", "E2U+sip", "!^.*$!sip:x@example.net!", ""),
                   Rec::naptr("naptr.example.com", 1, 10, "A", "SIP+D2U", "", "udp.naptr.example.com"),
                   Rec::naptr("naptr.example.com", 20, 20, "S", "SIP+D2T", "", "_sip._tcp.naptr.example.com"),
                   Rec::naptr("naptr.example.com", 20, 10, "S", "SIP+D2S", "", "_sip._sctp.naptr.example.com")}));
   dns.set("_sips._tcp.naptr.example.com", T::SRV,
           answer({Rec::srv("_sips._tcp.naptr.example.com", 0, 0, 5061, "tls.naptr.example.com")}));
   dns.set("_sip._tcp.naptr.example.com", T::SRV,
           answer({Rec::srv("_sip._tcp.naptr.example.com", 0, 0, 5060, "tcp.naptr.example.com")}));
   // Port 5062 differs from the UDP default of 5060, so a target with 5062 can only have come
   // through this SRV record.
   dns.set("_sip._udp.naptr.example.com", T::SRV,
           answer({Rec::srv("_sip._udp.naptr.example.com", 0, 0, 5062, "udp.naptr.example.com")}));
   dns.set("tls.naptr.example.com", T::A, answer({Rec::a("tls.naptr.example.com", "192.0.2.41")}));
   dns.set("tcp.naptr.example.com", T::A, answer({Rec::a("tcp.naptr.example.com", "192.0.2.42")}));
   dns.set("udp.naptr.example.com", T::A, answer({Rec::a("udp.naptr.example.com", "192.0.2.43")}));
   // Address of the domain itself. It turns up as a target only with SRV switched off; with SRV
   // on, the targets are .41 to .43.
   dns.set("naptr.example.com", T::A, answer({Rec::a("naptr.example.com", "192.0.2.40")}));

   dns.set("tcponly.example.com", T::NAPTR,
           answer({Rec::naptr("tcponly.example.com", 10, 10, "S", "SIP+D2T", "", "_sip._tcp.tcponly.example.com")}));
   dns.set("tcponly.example.com", T::A, answer({Rec::a("tcponly.example.com", "192.0.2.44")}));

   // No NAPTR: SRV per transport.
   dns.set("_sip._udp.srv.example.com", T::SRV,
           answer({Rec::srv("_sip._udp.srv.example.com", 20, 0, 5071, "b.srv.example.com"),
                   Rec::srv("_sip._udp.srv.example.com", 10, 0, 5070, "a.srv.example.com")}));
   dns.set("_sip._tcp.srv.example.com", T::SRV,
           answer({Rec::srv("_sip._tcp.srv.example.com", 10, 0, 5072, "c.srv.example.com")}));
   // Differs from the SRV hosts' addresses .51 to .53, so an unwanted fallback to the domain's own
   // address would be visible in the results.
   dns.set("srv.example.com", T::A, answer({Rec::a("srv.example.com", "192.0.2.50")}));
   dns.set("a.srv.example.com", T::A, answer({Rec::a("a.srv.example.com", "192.0.2.51")}));
   dns.set("b.srv.example.com", T::A, answer({Rec::a("b.srv.example.com", "192.0.2.52")}));
   dns.set("c.srv.example.com", T::A, answer({Rec::a("c.srv.example.com", "192.0.2.53")}));

   dns.set("plain.example.com", T::A, answer({Rec::a("plain.example.com", "192.0.2.60")}));

   // "." : decidedly not offered, although the name has an address.
   dns.set("_sip._udp.declined.example.com", T::SRV, answer({Rec::srv("_sip._udp.declined.example.com", 0, 0, 0, "")}));
   dns.set("declined.example.com", T::A, answer({Rec::a("declined.example.com", "192.0.2.70")}));

   dns.set("_sip._udp.cnamesrv.example.com", T::SRV,
           answer({Rec::srv("_sip._udp.cnamesrv.example.com", 0, 0, 5080, "alias.example.com")}));

   // The first SRV target's server never answers; the second is fine.
   dns.set("_sip._udp.slow.example.com", T::SRV,
           answer({Rec::srv("_sip._udp.slow.example.com", 1, 0, 5060, "silent.example.com"),
                   Rec::srv("_sip._udp.slow.example.com", 2, 0, 5060, "missing.example.com"),
                   Rec::srv("_sip._udp.slow.example.com", 3, 0, 5060, "up.example.com")}));
   // Both address types stay unanswered, so a lookup that asks for A and AAAA cannot be rescued by
   // either one.
   dns.set("silent.example.com", T::A, TestDnsServer::silent());
   dns.set("silent.example.com", T::AAAA, TestDnsServer::silent());
   dns.set("up.example.com", T::A, answer({Rec::a("up.example.com", "192.0.2.95")}));
}

// One lookup and its outcome. The last member has a default, so rows with no forbidden questions
// simply leave it out.
struct Row
{
      const char* label;
      const char* uri;
      Transports transports;
      IpVersion preferred;
      // Exact sequence in the order given, not a set. An empty list means the result must finish
      // without offering a target.
      std::vector<std::string> targets;
      // Questions this row must not put to the server.
      std::vector<std::pair<const char*, DnsType>> unasked = {};
};

class DnsResultTest : public ::testing::Test, protected resip::test::DnsTestBed
{
   protected:
      void SetUp() override
      {
         loadZone(server);
         // A 100 ms resolver timeout keeps the silent-host cases quick. The deletion test at the
         // end relies on it too: its 150 ms wait must stay longer than this value.
         make({}, [](DnsStub::Options& o) { o.resolver.timeoutMs = 100; });
      }

      // Takes every target the result gives, waiting while it is Pending;
      // each must carry the URI's host as its target domain.
      std::vector<std::string> drain(DnsResult& result, const Data& domain)
      {
         std::vector<std::string> got;
         for (;;)
         {
            // Leaves the wait on Available as well as Finished; a false return means neither state
            // was reached in time.
            if (!pump([&] { return result.available() != DnsResult::Pending; }))
            {
               // ASSERT macros need a void function, so the failure is recorded and the loop left
               // by hand. The targets gathered so far are still returned for comparison.
               ADD_FAILURE() << "watchdog";
               break;
            }
            if (result.available() == DnsResult::Finished) break;
            const Tuple t = result.next();
            // The domain stays that of the URI even when the address came from elsewhere: a target
            // found through a.srv.example.com still carries srv.example.com.
            EXPECT_EQ(t.getTargetDomain(), domain) << show(t);
            got.push_back(show(t));
         }
         return got;
      }

      void check(const std::vector<Row>& rows)
      {
         for (const Row& row : rows)
         {
            SCOPED_TRACE(row.label);
            // Counts add up across rows, so the check is on the change and not on zero. For
            // example, _sips._tcp.naptr.example.com is asked by the all-services row and must gain
            // no further query in the UdpTcp4 row. Entries run parallel to row.unasked.
            std::vector<int> before;
            for (const auto& [name, type] : row.unasked) before.push_back(server.queries(name, type));
            const Uri uri{Data(row.uri)};
            // No handler is given, as drain polls the state itself. A new result per row keeps
            // state from leaking between rows.
            DnsResult result(*stub, nullptr, row.transports, row.preferred);
            result.lookup(uri);
            // With maddr the expected domain is still the URI's host, host.example.com, although
            // the address comes from the maddr value.
            EXPECT_EQ(drain(result, uri.host()), row.targets);
            for (std::size_t i = 0; i < row.unasked.size(); ++i)
            {
               EXPECT_EQ(server.queries(row.unasked[i].first, row.unasked[i].second), before[i])
                  << row.unasked[i].first;
            }
         }
      }
};

TEST_F(DnsResultTest, ResolvesTargetsStepByStep)
{
   using T = DnsType;
   // Worked example for the all-services row: by order and preference the NAPTR records run 1
   // (flag A), 5 (ENUM), 10 (SIPS+D2T), 20/10 (SCTP), 20/20 (SIP+D2T), 30 (SIP+D2U). The first,
   // second and fourth are passed over, which leaves TLS, TCP, UDP.
   const std::vector<Row> rows = {
      // Numeric hosts: no DNS at all.
      {"numeric v4", "sip:192.0.2.1", All, V4, {"UDP 192.0.2.1:5060"}},
      {"numeric v6 with port", "sip:[2001:db8::1]:5070", All, V4, {"UDP [2001:db8::1]:5070"}},
      {"numeric sips", "sips:192.0.2.1", All, V4, {"TLS 192.0.2.1:5061"}},
      {"numeric, transport in any case", "sip:192.0.2.1;transport=TCP", All, V4, {"TCP 192.0.2.1:5060"}},
      {"numeric, tls on a sip URI", "sip:192.0.2.1;transport=tls", All, V4, {"TLS 192.0.2.1:5061"}},
      {"numeric v6 without a v6 transport", "sip:[2001:db8::1]", Udp4, V4, {}},
      {"numeric without a transport of that type", "sip:192.0.2.1;transport=tcp", Udp4, V4, {}},
      {"sips over udp is no target", "sips:192.0.2.1;transport=udp", All, V4, {}},
      {"unknown transport", "sip:192.0.2.1;transport=sctp", All, V4, {}},
      {"sips over tcp means TLS", "sips:192.0.2.1;transport=tcp", All, V4, {"TLS 192.0.2.1:5061"}},
      {"not a SIP URI", "tel:+15551234567", All, V4, {}},
      {"maddr is the target", "sip:u@host.example.com;maddr=192.0.2.90", All, V4, {"UDP 192.0.2.90:5060"}},
      {"maddr naming a host", "sip:u@host.example.com;maddr=plain.example.com", All, V4, {"UDP 192.0.2.60:5060"}},

      // Explicit port: A/AAAA only, UDP unless named.
      {"explicit port, v4 preferred", "sip:host.example.com:5080", All, V4,
       {"UDP 192.0.2.10:5080", "UDP [2001:db8::10]:5080"}, {{"_sip._udp.host.example.com", T::SRV}}},
      {"explicit port, v6 preferred", "sip:host.example.com:5080", All, V6,
       {"UDP [2001:db8::10]:5080", "UDP 192.0.2.10:5080"}},
      {"only a v6 transport", "sip:host.example.com:5080", Udp6, V4, {"UDP [2001:db8::10]:5080"}},
      {"address only of a version we lack", "sip:v6only.example.com:5060", Udp4, V4, {},
       {{"v6only.example.com", T::AAAA}}},
      {"no transport of the type", "sip:host.example.com:5080", Tcp4, V4, {}, {{"host.example.com", T::A}}},
      {"CNAME chain", "sip:alias.example.com:5060", Udp4, V4, {"UDP 192.0.2.30:5060"}},
      {"SRV target behind a CNAME", "sip:cnamesrv.example.com;transport=udp", Udp4, V4, {"UDP 192.0.2.30:5080"}},

      // Transport known, no port: SRV for it, else A/AAAA with its default port.
      {"transport tcp: its SRV only", "sip:srv.example.com;transport=tcp", All, V4, {"TCP 192.0.2.53:5072"}},
      {"sips: _sips._tcp, else A on 5061", "sips:plain.example.com", All, V4, {"TLS 192.0.2.60:5061"},
       {{"plain.example.com", T::NAPTR}}},
      {"explicit transport without SRV", "sip:plain.example.com;transport=tcp", All, V4, {"TCP 192.0.2.60:5060"}},

      // NAPTR.
      {"NAPTR: all three services in order", "sip:naptr.example.com", All, V4,
       {"TLS 192.0.2.41:5061", "TCP 192.0.2.42:5060", "UDP 192.0.2.43:5062"},
       {{"udp.naptr.example.com", T::SRV}, {"_sip._sctp.naptr.example.com", T::SRV}}},
      {"NAPTR: only the services we have", "sip:naptr.example.com", UdpTcp4, V4,
       {"TCP 192.0.2.42:5060", "UDP 192.0.2.43:5062"}, {{"_sips._tcp.naptr.example.com", T::SRV}}},
      {"NAPTR: UDP only", "sip:naptr.example.com", Udp4, V4, {"UDP 192.0.2.43:5062"}},
      {"NAPTR offering nothing we have: SRV, then A", "sip:tcponly.example.com", Udp4, V4,
       {"UDP 192.0.2.44:5060"}, {{"_sip._tcp.tcponly.example.com", T::SRV}}},
      {"no NAPTR: SRV for UDP then TCP, by priority", "sip:srv.example.com", All, V4,
       {"UDP 192.0.2.51:5070", "UDP 192.0.2.52:5071", "TCP 192.0.2.53:5072"}},
      {"no NAPTR, no SRV: A with UDP", "sip:plain.example.com", All, V4, {"UDP 192.0.2.60:5060"}},
      {"SRV target \".\": not offered, no A", "sip:declined.example.com;transport=udp", All, V4, {},
       {{"declined.example.com", T::A}}},
      {"NXDOMAIN throughout", "sip:missing.example.com", All, V4, {}},

      // Failover past a host that times out and one that does not exist.
      {"SRV targets that fail", "sip:slow.example.com;transport=udp", All, V4, {"UDP 192.0.2.95:5060"}},
   };
   const auto start = Timer::getTimeMs();
   check(rows);
   EXPECT_EQ(server.queries("_sip._udp.srv.example.com", DnsType::SRV), 1) << "the stub's cache answers repeats";
   // Bounds the whole table. The silent.example.com row has to sit out its timeouts, so a wait far
   // longer than the configured 100 ms would show up here.
   EXPECT_LT(Timer::getTimeMs() - start, 2000u);
}

TEST_F(DnsResultTest, SrvSwitchedOffUsesAddressesWithDefaultPorts)
{
   stub->setDnsSrvEnabled(false);
   // Waits until the stub itself reports the change, so no row below starts a lookup with SRV
   // still enabled.
   ASSERT_TRUE(pump([&] { return !stub->isDnsSrvEnabled(); }));
   check({
      {"NAPTR transports on TARGET's addresses", "sip:naptr.example.com", All, V4,
       {"TLS 192.0.2.40:5061", "TCP 192.0.2.40:5060", "UDP 192.0.2.40:5060"}},
      {"explicit transport", "sip:srv.example.com;transport=tcp", All, V4, {"TCP 192.0.2.50:5060"}},
      {"sips", "sips:srv.example.com", Udp4, V4, {}},
      {"no NAPTR", "sip:srv.example.com", All, V4, {"UDP 192.0.2.50:5060"}},
      {"a lone \".\" is never seen", "sip:declined.example.com;transport=udp", Udp4, V4,
       {"UDP 192.0.2.70:5060"}},
   });
   // Absolute zero works here, unlike in check, because this test looks up nothing before SRV is
   // off. The rows above would lead to these names if it were on.
   for (const char* name : {"_sips._tcp.naptr.example.com", "_sip._tcp.srv.example.com", "_sip._udp.srv.example.com"})
   {
      EXPECT_EQ(server.queries(name, DnsType::SRV), 0) << name;
   }
}

// RFC 2782: by priority; inside one, a draw in 0..sum of the weights left
// picks the first record whose running sum reaches it, zero weights first.
TEST_F(DnsResultTest, SrvWeightsOrderWithinAPriority)
{
   // Targets are numeric, so the order can be read off without any address records. The priority
   // 20 record is listed first yet has to come out last.
   server.set("_sip._udp.weights.example.com", DnsType::SRV,
              TestDnsServer::answer({Rec::srv("_sip._udp.weights.example.com", 20, 5, 5060, "192.0.2.9"),
                                     Rec::srv("_sip._udp.weights.example.com", 10, 10, 5060, "192.0.2.1"),
                                     Rec::srv("_sip._udp.weights.example.com", 10, 0, 5060, "192.0.2.2"),
                                     Rec::srv("_sip._udp.weights.example.com", 10, 30, 5060, "192.0.2.3")}));
   struct Draws
   {
         // Values handed out one per draw, in this order.
         std::vector<std::uint32_t> draws;
         std::vector<std::uint32_t> maxima; // the sums the draws were asked for
         // Last octet of each target with its leading dot, so ".3" stands for 192.0.2.3.
         std::vector<std::string> order;
   };
   // First row traced: draw 40 of 40 passes sums 0 and 10 and stops at .3; weight 10 is left, draw
   // 0 takes .2, then .1; priority 20 follows with maximum 5. First draws of 10 and 11 pin the
   // boundary: 10 still picks .1, 11 already picks .3. A draw is expected even when one record
   // remains.
   const std::vector<Draws> rows = {
      // Weights in list order: 0 (.2), 10 (.1), 30 (.3); running sums 0, 10, 40.
      {{40, 0, 0, 0}, {40, 10, 10, 5}, {".3", ".2", ".1", ".9"}},
      {{11, 10, 0, 0}, {40, 10, 0, 5}, {".3", ".1", ".2", ".9"}},
      {{10, 10, 0, 0}, {40, 30, 0, 5}, {".1", ".3", ".2", ".9"}},
      {{1, 0, 0, 0}, {40, 30, 30, 5}, {".1", ".2", ".3", ".9"}},
      {{0, 0, 30, 0}, {40, 40, 30, 5}, {".2", ".1", ".3", ".9"}},
   };
   for (const Draws& row : rows)
   {
      SCOPED_TRACE(::testing::PrintToString(row.draws));
      std::vector<std::uint32_t> maxima;
      std::size_t at = 0;
      // The callback holds references to maxima and at, so both are declared before the result and
      // outlive it.
      DnsResult result(*stub, nullptr, Udp4, V4, [&](std::uint32_t max) {
         maxima.push_back(max);
         // Past the end of the script it returns 0 instead of reading out of bounds; the surplus
         // draw still lands in maxima and fails the comparison below.
         return at < row.draws.size() ? row.draws[at++] : 0;
      });
      result.lookup(Uri(Data("sip:weights.example.com;transport=udp")));
      std::vector<std::string> order;
      for (const auto& t : drain(result, "weights.example.com")) order.push_back(t.substr(t.find(".2.") + 2, 2));
      EXPECT_EQ(order, row.order);
      EXPECT_EQ(maxima, row.maxima);
   }

   // The default source gives every record once, priorities kept.
   DnsResult result(*stub, nullptr, Udp4, V4);
   result.lookup(Uri(Data("sip:weights.example.com;transport=udp")));
   auto got = drain(result, "weights.example.com");
   // Fatal on purpose: back() and end() - 1 below need a non-empty list.
   ASSERT_EQ(got.size(), 4u);
   EXPECT_EQ(got.back(), "UDP 192.0.2.9:5060");
   // The first three share a priority and come in random order, so they are sorted before
   // comparing. The last stays put, as its place is fixed by priority.
   std::sort(got.begin(), got.end() - 1);
   EXPECT_EQ(got, (std::vector<std::string>{"UDP 192.0.2.1:5060", "UDP 192.0.2.2:5060", "UDP 192.0.2.3:5060",
                                            "UDP 192.0.2.9:5060"}));
}

TEST_F(DnsResultTest, HandlerHearsWhenAPendingResultMovesOn)
{
   CountingHandler handler;
   DnsResult result(*stub, &handler, Udp4, V4);
   EXPECT_EQ(result.available(), DnsResult::Finished) << "nothing asked yet";

   result.lookup(Uri(Data("sip:192.0.2.1")));
   EXPECT_EQ(result.available(), DnsResult::Available) << "numeric: ready when lookup returns";

   // A second lookup starts afresh. Hosts are resolved one target ahead:
   // the second SRV target only once the first is taken.
   result.lookup(Uri(Data("sip:srv.example.com;transport=udp")));
   EXPECT_EQ(result.available(), DnsResult::Pending);
   // Exactly one call so far also shows that the numeric lookup above, ready at once, did not
   // notify the handler.
   ASSERT_TRUE(pump([&] { return handler.calls == 1; }));
   EXPECT_EQ(result.available(), DnsResult::Available);
   EXPECT_EQ(server.queries("b.srv.example.com", DnsType::A), 0);
   EXPECT_EQ(show(result.next()), "UDP 192.0.2.51:5070");
   // Taking the first target is what starts resolving b.srv.example.com, so the result goes back
   // to Pending and a second call follows.
   EXPECT_EQ(result.available(), DnsResult::Pending);
   ASSERT_TRUE(pump([&] { return handler.calls == 2; }));
   EXPECT_EQ(show(result.next()), "UDP 192.0.2.52:5071");
   // Reached directly by taking the last target, with no Pending in between.
   EXPECT_EQ(result.available(), DnsResult::Finished);
   // Calling next() on a finished result is allowed and yields a tuple with an unknown transport,
   // which callers can test for.
   EXPECT_EQ(result.next().getType(), UNKNOWN_TRANSPORT) << "nothing left to give";
   std::ostringstream os;
   os << result;
   EXPECT_EQ(os.str(), "DnsResult[srv.example.com Finished ready=0]");

   // Pending to Finished is news too.
   result.lookup(Uri(Data("sip:missing.example.com:5060")));
   ASSERT_TRUE(pump([&] { return handler.calls == 3; }));
   EXPECT_EQ(result.available(), DnsResult::Finished);
   EXPECT_EQ(handler.calls, 3);
}

TEST_F(DnsResultTest, HandlerMayDeleteTheResultAndDeletionCancelsLookups)
{
   // Both versions are asked at once; the result goes away on the first
   // answer, so the second must never reach it.
   CountingHandler handler;
   auto result = std::make_unique<DnsResult>(*stub, &handler, All, V4);
   // Runs inside the result's own notification. The target is taken before reset(), since r
   // dangles afterwards, and DnsResult must not touch its members once handle returns.
   handler.onHandle = [&](DnsResult* r) {
      EXPECT_EQ(r, result.get());
      EXPECT_EQ(show(r->next()), "UDP 192.0.2.10:5060");
      result.reset();
   };
   result->lookup(Uri(Data("sip:host.example.com:5060")));
   ASSERT_TRUE(pump([&] { return handler.calls == 1; }));
   // The condition never holds, so this just runs events for the full period, giving the other
   // answer time to arrive.
   pump([] { return false; }, 50);
   EXPECT_EQ(handler.calls, 1);
   // Confirms that the second question really was sent; without it, the unchanged call count would
   // prove nothing.
   EXPECT_EQ(server.queries("host.example.com", DnsType::AAAA), 1);

   // Lives outside the block so that its count can still be read after the result is gone.
   CountingHandler silent;
   {
      DnsResult pending(*stub, &silent, All, V4);
      pending.lookup(Uri(Data("sip:silent.example.com:5060")));
      // Waits for the query to reach the server, so that leaving the block destroys a result with
      // a lookup truly under way.
      ASSERT_TRUE(pump([&] { return server.queries("silent.example.com", DnsType::A) == 1; }));
   }
   pump([] { return false; }, 150); // past the query timeout
   // Not even the timeout may be reported, because the result that asked no longer exists.
   EXPECT_EQ(silent.calls, 0);
}

} // namespace
