/*
 * Builds DNS messages byte by byte and checks what DnsAnswer::parse makes of them. message() puts
 * a header and one fixed question in front of records made by rr(), with names in wire form from
 * name(), and parse() passes the bytes on. The first test feeds in malformed records and expects
 * an empty result, the second reads several record kinds from one message, and the third follows
 * CNAME chains. Offsets matter: the question name is at 12 and the first record at 24.
 */
#include "TestDnsServer.hxx"

#include "resip/rutil/dns/DnsAnswer.hxx"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

using resip::Data;
using resip::DnsAnswer;

namespace
{

using Bytes = std::vector<unsigned char>;

void add(Bytes& b, std::initializer_list<int> v)
{
   for (int x : v) b.push_back(static_cast<unsigned char>(x));
}

Bytes name(const std::string& dotted)
{
   return resip::test::TestDnsServer::encodeName(dotted);
}

// Header (one question "ex.com" A at offset 12), then `rrs` as raw bytes.
Bytes message(int answers, int authority, const Bytes& rrs)
{
   Bytes m;
   // The flags 0x81 0x80 mark a response with code 0. The two counts fill only the low byte, so
   // they must stay under 256.
   add(m, {0x12, 0x34, 0x81, 0x80, 0, 1, 0, answers, 0, authority, 0, 0});
   const Bytes q = name("ex.com");
   m.insert(m.end(), q.begin(), q.end());
   // Type A, class IN. The question ends at 12 + 8 + 4 = 24, where the first record begins.
   add(m, {0, 1, 0, 1});
   m.insert(m.end(), rrs.begin(), rrs.end());
   return m;
}

// owner, type, class IN, ttl, rdata with its length.
Bytes rr(const Bytes& owner, int type, std::uint32_t ttl, const Bytes& rdata, int klass = 1)
{
   Bytes b = owner;
   add(b, {0, type, klass >> 8, klass & 0xFF});
   add(b, {int(ttl >> 24), int((ttl >> 16) & 0xFF), int((ttl >> 8) & 0xFF), int(ttl & 0xFF)});
   add(b, {int(rdata.size() >> 8), int(rdata.size() & 0xFF)});
   b.insert(b.end(), rdata.begin(), rdata.end());
   return b;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
   Bytes out;
   for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
   return out;
}

// The two top bits of 0xC0 mark a compression pointer; the rest is the offset, here 12.
const Bytes QuestionName{0xC0, 12}; // pointer to "ex.com"
const Bytes V4{192, 0, 2, 1};

std::optional<DnsAnswer> parse(const Bytes& m)
{
   return DnsAnswer::parse(m.data(), m.size());
}

TEST(DnsAnswer, RefusesWhatWouldLeaveTheBufferOrLoop)
{
   Bytes longName;
   // Five labels of 60 bytes are each within the limit of 63, yet together take 5 * 61 + 1 = 306
   // bytes.
   for (int i = 0; i < 5; ++i)
   {
      longName.push_back(60);
      longName.insert(longName.end(), 60, 'a');
   }
   longName.push_back(0);
   const Bytes srvData = cat({Bytes{0, 1, 0, 1, 0x13, 0xC4}, name("sip.ex.com")});
   struct Row
   {
         const char* label;
         Bytes msg;
   };
   // For the forward pointer, offset 40 is ahead of the owner name at 24 and already the end of
   // that message: 24 + 2 bytes of pointer + 10 of fixed fields + 4 of data.
   const std::vector<Row> rows = {
      {"header only, counts promise a record", message(1, 0, {})},
      {"pointer to itself", message(1, 0, rr(Bytes{0xC0, 24}, 1, 60, V4))}, // the record starts at 24
      {"pointer forwards", message(1, 0, rr(Bytes{0xC0, 40}, 1, 60, V4))},
      {"pointer cut in half", message(1, 0, Bytes{0xC0})},
      {"extended label type", message(1, 0, rr(Bytes{0x41, 'a', 0}, 1, 60, V4))},
      {"name over 255 bytes", message(1, 0, rr(longName, 1, 60, V4))},
      {"A of three bytes", message(1, 0, rr(QuestionName, 1, 60, Bytes{1, 2, 3}))},
      {"AAAA of four bytes", message(1, 0, rr(QuestionName, 28, 60, V4))},
      {"data longer than the message", message(1, 0, cat({QuestionName, Bytes{0, 1, 0, 1, 0, 0, 0, 60, 0, 9, 1}}))},
      {"SRV target running past its data",
       message(1, 0, [&] {
          Bytes r = rr(QuestionName, 33, 60, srvData);
          // Of the 18 data bytes, 6 hold priority, weight and port, so a length of 8 leaves 2 for
          // a target that needs 12. The index hits the low length byte just before the data.
          r[r.size() - srvData.size() - 1] = 8; // claim only 8 bytes of data
          return r;
       }())},
      {"NAPTR string longer than the message",
       message(1, 0, rr(QuestionName, 35, 60, Bytes{0, 1, 0, 1, 200, 's'}))},
      {"SOA without its numbers", message(0, 1, rr(QuestionName, 6, 60, cat({name("ns.ex.com"), name("h.ex.com")})))},
   };
   for (const auto& row : rows)
   {
      EXPECT_FALSE(parse(row.msg).has_value()) << row.label;
   }
   EXPECT_FALSE(DnsAnswer::parse(nullptr, 0).has_value());
}

TEST(DnsAnswer, ReadsRecordsSkipsOthersAndEscapesOddLabels)
{
   const Bytes naptrData = cat({Bytes{0, 10, 0, 50, 1, 's', 7, 'S', 'I', 'P', '+', 'D', '2', 'U', 0}, name("_sip._udp.ex.com")});
   // The first label holds a real dot and the second a byte of value 10, which must be neither
   // taken for a separator nor printed raw.
   const Bytes oddOwner{3, 'a', '.', 'b', 2, 'c', 10, 0};
   // Four 32-bit numbers at zero, then a minimum of 30. With TTLs of 3600 and 10 the two SOAs give
   // 30 and 10, so 10 wins.
   const Bytes soaData = cat({name("ns.ex.com"), name("h.ex.com"), Bytes(16, 0), Bytes{0, 0, 0, 30}});
   const Bytes msg = message(
      6, 2,
      cat({rr(QuestionName, 1, 0x80000000u, V4),                     // top bit set: TTL 0
           rr(QuestionName, 16, 60, Bytes{3, 'x', 'y', 'z'}),        // TXT: skipped
           rr(QuestionName, 1, 60, V4, 3),                           // class CH: skipped
           rr(QuestionName, 35, 120, naptrData),
           rr(oddOwner, 5, 60, QuestionName),                        // CNAME with a compressed target
           rr(QuestionName, 28, 60, Bytes{0x20, 1, 0xd, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}),
           rr(QuestionName, 6, 3600, soaData), rr(QuestionName, 6, 10, soaData)}));
   const auto a = parse(msg);
   ASSERT_TRUE(a.has_value());
   EXPECT_EQ(a->rcode(), 0);
   ASSERT_EQ(a->hosts().size(), 2u);
   EXPECT_EQ(a->hosts()[0].name, "ex.com");
   EXPECT_EQ(a->hosts()[0].address.addressText(), "192.0.2.1");
   EXPECT_EQ(a->hosts()[0].ttl, 0u);
   EXPECT_EQ(a->hosts()[1].address.addressText(), "2001:db8::5");
   ASSERT_EQ(a->naptrs().size(), 1u);
   EXPECT_EQ(a->naptrs()[0].order, 10);
   EXPECT_EQ(a->naptrs()[0].preference, 50);
   EXPECT_EQ(a->naptrs()[0].flags, "s");
   EXPECT_EQ(a->naptrs()[0].service, "SIP+D2U");
   EXPECT_EQ(a->naptrs()[0].regexp, "");
   EXPECT_EQ(a->naptrs()[0].replacement, "_sip._udp.ex.com");
   ASSERT_EQ(a->cnames().size(), 1u);
   EXPECT_EQ(a->cnames()[0].name, "a\\.b.c\\010") << "label dots and control bytes are escaped";
   EXPECT_EQ(a->cnames()[0].cname, "ex.com");
   EXPECT_EQ(a->negativeTtl(), 10u) << "lesser of TTL and minimum, over both SOAs";
}

TEST(DnsAnswer, AliasChainStopsAtLoopsAndLength)
{
   auto cname = [](const std::string& from, const std::string& to) { return rr(name(from), 5, 60, name(to)); };
   const auto looped = parse(message(2, 0, cat({cname("a.ex", "B.ex"), cname("b.ex", "a.ex")})));
   ASSERT_TRUE(looped.has_value());
   // B.ex leads back to a.ex, the starting name in other case, so the walk ends there.
   EXPECT_EQ(looped->aliasChain("A.EX"), (std::vector<Data>{"A.EX", "B.ex"}));

   Bytes many;
   for (int i = 0; i < 20; ++i) many = cat({many, cname("n" + std::to_string(i), "n" + std::to_string(i + 1))});
   const auto longChain = parse(message(20, 0, many));
   ASSERT_TRUE(longChain.has_value());
   // The chain counts the starting name too, hence one more than the hops; the 20 records would go
   // on further.
   EXPECT_EQ(longChain->aliasChain("n0").size(), DnsAnswer::MaxAliasHops + 1);
   EXPECT_EQ(longChain->negativeTtl(), std::nullopt);
}

} // namespace
