/*
 * Checks how Tuple turns address text, port and transport into an endpoint, prints it, compares it
 * and takes it from a sockaddr, plus the DnsUtil address checks and the transport names. Bad input
 * raises Tuple::Exception in the constructors and in setPort, while GenericIPAddress::fromSockaddr
 * answers with an empty optional. Transport and flow keys appear in the printed form but take no
 * part in equality or order.
 */
#include "resip/rutil/DnsUtil.hxx"
#include "resip/rutil/Tuple.hxx"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <set>
#include <sstream>

using resip::Data;
using resip::GenericIPAddress;
using resip::Tuple;

namespace
{

std::string text(const Tuple& t)
{
   std::ostringstream os;
   os << t;
   return os.str();
}

TEST(Tuple, TextForms)
{
   struct Row
   {
         Tuple tuple;
         resip::IpVersion version;
         const char* presentation;
         const char* printed;
   };
   // IPv6 text comes back in its short lower-case form and gets brackets only when printed with a
   // port. An empty address with a given version means the any-address, :: or 0.0.0.0.
   const Row rows[] = {
      {Tuple("127.0.0.1", 5060, resip::UDP), resip::V4, "127.0.0.1", "[UDP 127.0.0.1:5060 key=0 flow=0]"},
      {Tuple("::1", 5061, resip::V6, resip::TLS), resip::V6, "::1", "[TLS [::1]:5061 key=0 flow=0]"},
      {Tuple("2001:DB8:0:0::1", 0, resip::TCP), resip::V6, "2001:db8::1", "[TCP [2001:db8::1]:0 key=0 flow=0]"},
      {Tuple("", 5060, resip::V6, resip::UDP), resip::V6, "::", "[UDP [::]:5060 key=0 flow=0]"},
      {Tuple("", 65535, resip::V4, resip::TCP), resip::V4, "0.0.0.0", "[TCP 0.0.0.0:65535 key=0 flow=0]"},
      {Tuple(), resip::V4, "0.0.0.0", "[UNKNOWN_TRANSPORT 0.0.0.0:0 key=0 flow=0]"},
   };
   for (const Row& r : rows)
   {
      EXPECT_EQ(r.tuple.ipVersion(), r.version) << r.printed;
      EXPECT_EQ(r.tuple.presentationFormat(), r.presentation);
      EXPECT_EQ(text(r.tuple), r.printed);
   }

   Tuple t("10.0.0.2", 5080, resip::TCP, "example.com");
   t.setTransportKey(51);
   t.setFlowKey(7);
   EXPECT_EQ(text(t), "[TCP 10.0.0.2:5080 key=51 flow=7]");
   EXPECT_EQ(t.getTargetDomain(), "example.com");
}

TEST(Tuple, RefusesBadAddressesAndPorts)
{
   // The length 9 keeps the zero byte and the x after it, so a check that stopped at the zero
   // would accept this as 1.2.3.4. The empty string is refused here because no version is given.
   const Data bad[] = {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "[::1]", "host.example.com", "1.2.3.4 ",
                       Data("1.2.3.4\0x", 9), "::1%eth0"};
   for (const Data& b : bad) EXPECT_THROW(Tuple(b, 5060, resip::UDP), Tuple::Exception) << b;
   EXPECT_THROW(Tuple("::1", 5060, resip::V4, resip::UDP), Tuple::Exception);
   EXPECT_THROW(Tuple("1.2.3.4", 5060, resip::V6, resip::UDP), Tuple::Exception);
   EXPECT_THROW(Tuple("1.2.3.4", 65536, resip::UDP), Tuple::Exception);
   EXPECT_THROW(Tuple("1.2.3.4", -1, resip::UDP), Tuple::Exception);
   Tuple t("1.2.3.4", 1, resip::UDP);
   // A refused port leaves the old one in place.
   EXPECT_THROW(t.setPort(70000), Tuple::Exception);
   EXPECT_EQ(t.getPort(), 1);
}

TEST(Tuple, IdentityIgnoresKeysAndOrdersConsistently)
{
   Tuple a("10.0.0.1", 5060, resip::UDP);
   Tuple b = a;
   b.setTransportKey(52);
   b.setFlowKey(9);
   EXPECT_EQ(a, b);

   // Each differs from a in one thing: port, transport, address, or address family, since the
   // IPv4-mapped form is not equal to plain 10.0.0.1.
   const Tuple others[] = {Tuple("10.0.0.1", 5061, resip::UDP), Tuple("10.0.0.1", 5060, resip::TCP),
                           Tuple("10.0.0.2", 5060, resip::UDP), Tuple("::ffff:10.0.0.1", 5060, resip::UDP)};
   std::set<Tuple> set{a};
   for (const Tuple& o : others)
   {
      EXPECT_FALSE(a == o) << o;
      EXPECT_NE(a < o, o < a) << o; // strict: exactly one direction
      set.insert(o);
   }
   // b equals a apart from its keys, so the set stays at a plus the four others.
   set.insert(b);
   EXPECT_EQ(set.size(), 5u);
}

TEST(Tuple, SockaddrRoundTripAndClassification)
{
   sockaddr_in6 sa{};
   sa.sin6_family = AF_INET6;
   // The port is stored in network byte order, and getPort must give 5062 back in host order.
   sa.sin6_port = htons(5062);
   sa.sin6_addr = in6addr_loopback;
   const auto addr = GenericIPAddress::fromSockaddr(reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
   ASSERT_TRUE(addr.has_value());
   const Tuple t(*addr, resip::TCP);
   EXPECT_EQ(t.getPort(), 5062);
   EXPECT_TRUE(t.isLoopback());
   EXPECT_FALSE(t.isAnyInterface());
   EXPECT_EQ(t.length(), sizeof(sockaddr_in6));
   EXPECT_EQ(resip::DnsUtil::inet_ntop(t.getSockaddr()), "::1");

   // A buffer too short for its family is refused rather than over-read.
   EXPECT_FALSE(GenericIPAddress::fromSockaddr(reinterpret_cast<const sockaddr*>(&sa), sizeof(sockaddr_in)));
   sockaddr unix{};
   unix.sa_family = AF_UNIX;
   EXPECT_FALSE(GenericIPAddress::fromSockaddr(&unix, sizeof unix));

   EXPECT_TRUE(Tuple("127.9.9.9", 1, resip::UDP).isLoopback());
   EXPECT_TRUE(Tuple("", 1, resip::V4, resip::UDP).isAnyInterface());
   EXPECT_TRUE(resip::DnsUtil::isIpV4Address("192.0.2.1"));
   // A leading zero in an octet is refused; some parsers would read it as octal.
   EXPECT_FALSE(resip::DnsUtil::isIpV4Address("192.0.2.01"));
   EXPECT_TRUE(resip::DnsUtil::isIpV6Address("fe80::1"));
   EXPECT_FALSE(resip::DnsUtil::isIpV6Address("[fe80::1]"));
}

TEST(TransportType, NamesBothWays)
{
   EXPECT_EQ(resip::toData(resip::UDP), "UDP");
   EXPECT_EQ(resip::toData(resip::TLS), "TLS");
   // A value without a name of its own gets the fallback text.
   EXPECT_EQ(resip::toData(static_cast<resip::TransportType>(9)), "UNKNOWN_TRANSPORT");
   EXPECT_EQ(resip::toDataLower(resip::TCP), "tcp");
   EXPECT_EQ(resip::toTransportType("tcp"), resip::TCP);
   EXPECT_EQ(resip::toTransportType("Tls"), resip::TLS);
   EXPECT_EQ(resip::toTransportType("sctp"), resip::UNKNOWN_TRANSPORT);
   EXPECT_EQ(static_cast<int>(resip::UDP), 3);
   EXPECT_TRUE(resip::isReliable(resip::TCP));
   EXPECT_FALSE(resip::isReliable(resip::UDP));
}

} // namespace
