/*
 * Checks on a real TransportSelector, with fake transports that record what is sent, the choices
 * made for an outgoing SIP message. One group picks the transport and, on transmit, fills in the
 * Via and Contact hosts from it. Another bounds the source addresses remembered by a transport
 * bound to no particular address. The last works out where a message goes from its own headers,
 * through static calls that need no transport. Tests that transmit take the target from
 * numericTarget first, then read the recorded message back.
 */
#include "FakeTransport.hxx"

#include "resip/stack/Limits.hxx"
#include "resip/stack/MessageFactory.hxx"
#include "resip/stack/TransportSelector.hxx"

#include <gtest/gtest.h>

using namespace resip;
using namespace resip::test;

namespace
{

class TransportSelectorTest : public ::testing::Test
{
   protected:
      // The selector takes ownership, so the returned reference holds only while the fixture's
      // selector keeps the transport. The key must differ per transport, since the tests tell the
      // chosen one by it.
      FakeTransport& add(unsigned int key, int port, const Data& address = "127.0.0.1", IpVersion v = V4,
                         TransportType type = UDP)
      {
         auto t = std::make_unique<FakeTransport>(fifo, [] { return 0; }, type, port, key, address, v);
         FakeTransport& ref = *t;
         selector.addTransport(std::move(t));
         return ref;
      }

      // The default target is a numeric address, which lets callers dereference numericTarget's
      // optional without a check.
      static std::unique_ptr<SipMessage> request(const Data& target = "sip:peer@192.0.2.10:5070")
      {
         return MessageFactory::makeRequest(NameAddr(target), NameAddr("sip:us@example.com"), OPTIONS);
      }

      // Declared before the selector so that it is destroyed after the transports the selector
      // owns, which were built on it.
      Fifo<Message> fifo;
      TransportSelector selector{nullptr};
};

TEST_F(TransportSelectorTest, PicksTheTransportByTheRulesInOrder)
{
   add(1, 5060);
   add(2, 5070);
   add(3, 5060, "::1", V6);
   add(4, 5080, "127.0.0.1", V4, TCP);
   const Tuple v4("192.0.2.10", 5060, UDP);

   struct Row
   {
         const char* why;
         unsigned int targetKey;
         unsigned int preferred;
         int viaPort;
         Tuple target;
         unsigned int expected;
   };
   // Key 0 stands for no key going in and for no transport coming out. In the third row key 3 is
   // IPv6 and the target IPv4, so the choice falls through to Via port 5070, which is key 2. In
   // the TCP row preferred key 1 is UDP, so key 4 is taken.
   const Row rows[] = {
      {"the target's own key wins", 2, 3, 5060, v4, 2},
      {"the preferred key when it suits the target", 0, 2, 5060, v4, 2},
      {"a preferred key of another IP version is passed over", 0, 3, 5070, v4, 2},
      {"the transport bound to the Via's port", 0, 0, 5070, v4, 2},
      {"the first of the type and version", 0, 0, 0, v4, 1},
      {"IPv6 target", 0, 0, 0, Tuple("2001:db8::1", 5060, UDP), 3},
      {"TCP target", 0, 1, 0, Tuple("192.0.2.10", 5060, TCP), 4},
      {"no transport of the type", 0, 0, 0, Tuple("192.0.2.10", 5061, TLS), 0},
   };
   for (const Row& row : rows)
   {
      SCOPED_TRACE(row.why);
      auto msg = request();
      msg->setPreferredTransportKey(row.preferred);
      // With port 0 the Via stays as the factory made it, so that the port rule has nothing to
      // match.
      if (row.viaPort) msg->header(h_Vias).front().setSentPort(row.viaPort);
      Tuple target = row.target;
      target.setTransportKey(row.targetKey);
      const Transport* t = selector.selectTransport(*msg, target);
      EXPECT_EQ(t ? t->getKey() : 0u, row.expected);
   }
}

TEST_F(TransportSelectorTest, FillsViaAndEmptyContactHostsOnTheWayOut)
{
   FakeTransport& udp = add(7, 5062, "127.0.0.1");
   auto msg = request();
   // A user without a host marks this Contact as one to be completed; the second one has its own
   // host and port.
   Uri contactUri;
   contactUri.setUser("us");
   msg->header(h_Contacts).push_back(NameAddr(contactUri));
   msg->header(h_Contacts).push_back(NameAddr("<sip:fixed@192.0.2.1:5099>"));
   Tuple target = *TransportSelector::numericTarget(*msg);
   Data bytes;
   ASSERT_EQ(selector.transmit(*msg, target, bytes, 0), &udp);
   // The caller's target is updated in place with the key of the transport used.
   EXPECT_EQ(target.getTransportKey(), 7u);

   ASSERT_EQ(udp.sent.size(), 1u);
   const auto wire = udp.sent[0].message();
   const Via& via = wire->header(h_Vias).front();
   EXPECT_EQ(via.transport(), "UDP");
   EXPECT_EQ(via.sentHost(), "127.0.0.1");
   EXPECT_EQ(via.sentPort(), 5062);
   EXPECT_TRUE(via.exists(p_rport));
   EXPECT_FALSE(via.params().find("rport")->hasValue()) << "an empty rport for the peer to fill";
   EXPECT_EQ(wire->header(h_Contacts).front().uri().getAor(), "us@127.0.0.1:5062");
   EXPECT_EQ(wire->header(h_Contacts).back().uri().getAor(), "fixed@192.0.2.1:5099") << "left alone";
}

TEST_F(TransportSelectorTest, ViaKeepsAFixedPortAndTakesTheSourceAddressOfAnAnyAddressTransport)
{
   FakeTransport& any = add(1, 5060, "0.0.0.0");
   auto msg = request("sip:peer@127.0.0.1:5070");
   // No transport is bound to 6000, so the only UDP one is chosen and the port must survive
   // unchanged.
   msg->header(h_Vias).front().setSentPort(6000);
   Tuple target = *TransportSelector::numericTarget(*msg);
   Data bytes;
   ASSERT_EQ(selector.transmit(*msg, target, bytes, 0), &any);
   const auto wire = any.sent[0].message();
   const Via& via = wire->header(h_Vias).front();
   EXPECT_EQ(via.sentHost(), "127.0.0.1") << "the local address towards the target";
   EXPECT_EQ(via.sentPort(), 6000);
}

// A datagram transport meets ever new targets; the source answers it
// remembers stay at their bound.
TEST_F(TransportSelectorTest, SourceCacheStaysAtItsBound)
{
   add(1, 5060, "0.0.0.0");
   const auto msg = request();
   // Gives each index its own loopback address, with a last part from 1 to 250: index 251 becomes
   // 127.1.1.2. This holds while the index stays below 64000.
   const auto target = [](std::size_t i) {
      return Tuple(Data("127.1.") + Data::from(static_cast<int>(i / 250)) + "." +
                      Data::from(static_cast<int>(i % 250 + 1)),
                   5060, UDP);
   };
   const std::size_t bound = Limits::MaxSourceCacheEntries;
   // Three times the bound in distinct targets forces the cache past full, and the size is checked
   // after every lookup so that a brief overrun shows too.
   for (std::size_t i = 0; i < 3 * bound; ++i)
   {
      EXPECT_EQ(selector.determineSourceInterface(*msg, target(i)).presentationFormat(), "127.0.0.1");
      ASSERT_LE(selector.sourceCacheSize(1), bound);
   }
   EXPECT_EQ(selector.sourceCacheSize(1), bound);
}

TEST_F(TransportSelectorTest, NumericTargetFollowsRouteTransportAndScheme)
{
   struct Row
   {
         const char* uri;
         const char* route;
         bool numeric;
         TransportType type;
         int port;
   };
   // A Route decides over the request URI both ways: a numeric one gives a target to a named URI,
   // and a named one takes it from a numeric URI. Without a port, 5060 applies, or 5061 for sips.
   const Row rows[] = {
      {"sip:a@192.0.2.1", nullptr, true, UDP, 5060},
      {"<sip:a@192.0.2.1:5070;transport=tcp>", nullptr, true, TCP, 5070},
      {"sips:a@192.0.2.1", nullptr, true, TLS, 5061},
      {"sip:a@[2001:db8::2]:5080", nullptr, true, UDP, 5080},
      {"sip:a@example.com", nullptr, false, UDP, 0},
      {"sip:a@example.com", "<sip:192.0.2.7:5090;lr>", true, UDP, 5090},
      {"sip:a@192.0.2.1", "<sip:proxy.example.com;lr>", false, UDP, 0},
      {"<sip:a@192.0.2.1;transport=bogus>", nullptr, false, UDP, 0},
   };
   for (const Row& row : rows)
   {
      SCOPED_TRACE(row.uri);
      auto msg = request(row.uri);
      if (row.route) msg->header(h_Routes).push_back(NameAddr(row.route));
      const auto t = TransportSelector::numericTarget(*msg);
      ASSERT_EQ(t.has_value(), row.numeric);
      if (!t) continue;
      EXPECT_EQ(t->getType(), row.type);
      EXPECT_EQ(t->getPort(), row.port);
   }
   // The URI is a name, so a numeric result can come only from the forced target.
   auto forced = request("sip:a@example.com");
   forced->setForceTarget(Uri("sip:192.0.2.8:5099"));
   EXPECT_EQ(TransportSelector::numericTarget(*forced)->getPort(), 5099) << "the forced target (outbound proxy)";
}

TEST_F(TransportSelectorTest, ResponseDestinationFollowsReceivedAndRport)
{
   struct Row
   {
         const char* via;
         const char* address;
         int port;
   };
   // The address comes from received, else from a numeric sent-by host, else from the packet's
   // source. The port comes from rport, else the sent-by port, else 5060. The last row thus pairs
   // the source's address with port 5071 from the Via.
   const Row rows[] = {
      {"SIP/2.0/UDP 192.0.2.10:5070;branch=z9hG4bK1;received=198.51.100.1", "198.51.100.1", 5070},
      {"SIP/2.0/UDP 192.0.2.10;branch=z9hG4bK1;received=198.51.100.1;rport=40000", "198.51.100.1", 40000},
      {"SIP/2.0/UDP 192.0.2.10;branch=z9hG4bK1", "192.0.2.10", 5060},
      {"SIP/2.0/UDP host.example.com:5071;branch=z9hG4bK1", "198.51.100.9", 5071},
   };
   for (const Row& row : rows)
   {
      SCOPED_TRACE(row.via);
      SipMessage msg;
      msg.header(h_RequestLine) = RequestLine(OPTIONS, Uri("sip:us@127.0.0.1"));
      msg.header(h_Vias).push_back(Via());
      const Data text(row.via);
      ParseBuffer buffer(text, "Via");
      msg.header(h_Vias).front().parse(buffer);
      // Port 1234 is expected in no row, so a wrong fallback to the source port would show.
      Tuple source("198.51.100.9", 1234, UDP);
      source.setTransportKey(9);
      msg.setSource(source);
      const Tuple dest = TransportSelector::responseDestination(msg);
      EXPECT_EQ(dest.presentationFormat(), row.address);
      EXPECT_EQ(dest.getPort(), row.port);
      // Key 9 is set only on the source, so the answer is tied to the transport the request came
      // in on.
      EXPECT_EQ(dest.getTransportKey(), 9u);
   }
}

} // namespace
