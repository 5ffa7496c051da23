/*
 * Exercises the Data string class: construction, search, case folding, hashing, URL escaping,
 * number conversion and stream output. Much of it pins down tolerant behaviour: positions out of
 * range clamp, malformed escapes pass through, and numbers saturate where they would overflow. The
 * cases share no state and can run in any order. In the stream cases the scopes matter, because
 * the text is compared after the stream or lease that wrote it is gone.
 */
#include "resip/rutil/Data.hxx"

#include <gtest/gtest.h>

#include <cstdint>
#include <iomanip>
#include <limits>
#include <unordered_map>

using resip::Data;

namespace
{

TEST(Data, ConstructionComparisonAndEmbeddedNul)
{
   // The length is passed because a plain C string would end at the first NUL and compare equal to
   // "a".
   const Data withNul("a\0b", 3);
   EXPECT_EQ(withNul.size(), 3u);
   EXPECT_NE(withNul, Data("a"));
   EXPECT_EQ(Data(static_cast<const char*>(nullptr)), Data::Empty);
   EXPECT_EQ(Data(-42), "-42");
   EXPECT_EQ(Data::from(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
   EXPECT_LT(Data("abc"), Data("abd"));
   EXPECT_EQ(Data("ab") + "cd" + Data("ef"), "abcdef");
}

TEST(Data, SubstrFindPrefixClampInsteadOfThrowing)
{
   const Data d("sip:alice@example.com");
   EXPECT_EQ(d.substr(4, 5), "alice");
   EXPECT_EQ(d.substr(100), "");
   EXPECT_EQ(d.substr(d.size()), "");
   EXPECT_EQ(d.find("@"), 9u);
   EXPECT_EQ(d.find("z"), Data::npos);
   // The search starts after the 'e' at 8 and the one at 10, and the result, 16, counts from the
   // start of the text, not from the offset given.
   EXPECT_EQ(d.find("e", 11), 16u);
   EXPECT_TRUE(d.prefix("sip:"));
   EXPECT_TRUE(d.postfix(".com"));
   EXPECT_FALSE(Data("a").prefix("ab"));
   // Reading past the end by index gives a NUL, so callers may look ahead without checking the
   // size first.
   EXPECT_EQ(d[1000], '\0');
}

TEST(Data, CaseHandling)
{
   EXPECT_TRUE(Data("Content-Type").isEqualNoCase("content-TYPE"));
   EXPECT_FALSE(Data("abc").isEqualNoCase("abcd"));
   // Only ASCII letters fold; other bytes compare as they are.
   EXPECT_FALSE(Data("\xc4").isEqualNoCase("\xe4"));
   EXPECT_LT(Data("ABC").compareNoCase("abd"), 0);
   EXPECT_EQ(Data("ab").compareNoCase("AB"), 0);
   // The two agree over the length of the shorter one once folded, so the longer text sorts after
   // it.
   EXPECT_GT(Data("abc").compareNoCase("AB"), 0);
   Data d("MiXeD-1");
   EXPECT_EQ(d.lowercase(), "mixed-1");
   EXPECT_EQ(d.uppercase(), "MIXED-1");
}

TEST(Data, HashIsStableFnv1a)
{
   // Published FNV-1a 64 values: the hash must not change between runs or builds.
   EXPECT_EQ(Data("").hash(), 0xcbf29ce484222325ULL);
   EXPECT_EQ(Data("a").hash(), 0xaf63dc4c8601ec8cULL);
   EXPECT_EQ(Data("foobar").hash(), 0x85944171f73967e8ULL);
   // Declaring this map also requires that std::hash works for Data.
   std::unordered_map<Data, int> m{{"k", 1}};
   EXPECT_EQ(m.at("k"), 1);
}

TEST(Data, UrlEncodingTable)
{
   struct Row
   {
         Data plain;
         Data encoded;
   };
   // A space becomes '+', so a real plus has to travel as %2B or it would come back as a space.
   // Bytes are escaped one by one with upper-case digits, which turns the two UTF-8 bytes of the
   // u-umlaut into %C3%BC. The rows are checked in both directions, so a new row must survive the
   // round trip.
   const Row rows[] = {
      {"", ""},
      {"Alice Smith", "Alice+Smith"},
      {"a-b_c.d~e", "a-b_c.d~e"},
      {"\"x\"<y>;z", "%22x%22%3Cy%3E%3Bz"},
      {"100%", "100%25"},
      {"a+b", "a%2Bb"},
      {"\r\n", "%0D%0A"},
      {Data("\0\xff", 2), "%00%FF"},
      {"J\xc3\xbcrgen", "J%C3%BCrgen"},
   };
   for (const Row& r : rows)
   {
      EXPECT_EQ(r.plain.urlEncoded(), r.encoded) << r.plain;
      EXPECT_EQ(r.encoded.urlDecoded(), r.plain) << r.encoded;
   }
}

TEST(Data, UrlDecodingKeepsMalformedEscapes)
{
   EXPECT_EQ(Data("%").urlDecoded(), "%");
   EXPECT_EQ(Data("%4").urlDecoded(), "%4");
   // "%zz" is not an escape and is kept, and decoding carries on after it, so %41 still becomes
   // 'A'.
   EXPECT_EQ(Data("%zz%41").urlDecoded(), "%zzA");
   EXPECT_EQ(Data("ab%2").urlDecoded(), "ab%2");
   EXPECT_EQ(Data("%2b%2B").urlDecoded(), "++");
   // Percent decoding alone leaves '+' as it is (SIP URIs).
   EXPECT_EQ(Data("a+b%20c").percentDecoded(), "a+b c");
   EXPECT_EQ(Data("a b%;").escaped("/"), "a%20b%25%3B");
}

TEST(Data, NumberConversionsNeverThrowAndSaturate)
{
   struct Row
   {
         Data text;
         int asInt;
         unsigned long asULong;
         std::uint64_t asU64;
   };
   const auto intMax = std::numeric_limits<int>::max();
   const auto intMin = std::numeric_limits<int>::min();
   const auto ulMax = std::numeric_limits<unsigned long>::max();
   const auto u64Max = std::numeric_limits<std::uint64_t>::max();
   // Leading blanks are skipped and reading stops at the first byte that is not a digit. A
   // negative number gives 0 in the unsigned conversions and does not wrap around. The last rows
   // use ulMax, not a literal, so they hold whether unsigned long has 32 or 64 bits.
   const Row rows[] = {
      {"", 0, 0, 0},
      {"abc", 0, 0, 0},
      {"42", 42, 42, 42},
      {"  \t17xyz", 17, 17, 17},
      {"+5", 5, 5, 5},
      {"-5", -5, 0, 0},
      {"2147483647", intMax, 2147483647UL, 2147483647ULL},
      {"2147483648", intMax, 2147483648UL, 2147483648ULL},
      {"-2147483648", intMin, 0, 0},
      {"-99999999999999999999", intMin, 0, 0},
      {"18446744073709551615", intMax, ulMax, u64Max},
      {"99999999999999999999999", intMax, ulMax, u64Max},
   };
   for (const Row& r : rows)
   {
      EXPECT_EQ(r.text.convertInt(), r.asInt) << r.text;
      EXPECT_EQ(r.text.convertUnsignedLong(), r.asULong) << r.text;
      EXPECT_EQ(r.text.convertUInt64(), r.asU64) << r.text;
   }
}

TEST(Data, ConvertDouble)
{
   EXPECT_DOUBLE_EQ(Data("0.5").convertDouble(), 0.5);
   EXPECT_DOUBLE_EQ(Data(" +1.25;q").convertDouble(), 1.25);
   EXPECT_DOUBLE_EQ(Data("-3").convertDouble(), -3.0);
   EXPECT_DOUBLE_EQ(Data("x").convertDouble(), 0.0);
   EXPECT_DOUBLE_EQ(Data("").convertDouble(), 0.0);
   // Overflow gives the largest finite value, not infinity, while the underflows below give zero.
   EXPECT_DOUBLE_EQ(Data("1e999").convertDouble(), std::numeric_limits<double>::max());
   EXPECT_DOUBLE_EQ(Data("-1e999").convertDouble(), -std::numeric_limits<double>::max());
   EXPECT_DOUBLE_EQ(Data("1e-999").convertDouble(), 0.0);
   EXPECT_DOUBLE_EQ(Data("0.001e-999").convertDouble(), 0.0);
   EXPECT_EQ(Data::from(0.5, 3), "0.500");
}

TEST(Data, StreamWritesIntoTarget)
{
   Data out("x=");
   {
      // The stream appends to what the target holds. It is destroyed before out is compared, so
      // the test does not depend on when the text arrives.
      resip::DataStream ds(out);
      ds << 42 << ' ' << Data("y") << std::string(1, '\0');
   }
   EXPECT_EQ(out, Data("x=42 y\0", 7));
}

TEST(Data, LeasedStreamsStartCleanAndNest)
{
   Data outer;
   Data inner;
   Data next;
   {
      resip::DataStreamLease a(outer);
      // 255 prints as "ff" and is filled up to six characters. The width applies to one insertion,
      // so the ';' written later gets no fill, but hex and the fill character stay set on this
      // stream.
      a.stream() << std::hex << std::setw(6) << std::setfill('*') << 255;
      {
         // Taken while the first is out: a stream of its own.
         resip::DataStreamLease b(inner);
         b.stream() << 255;
      }
      a.stream() << ';';
      // Leaves the stream failed and in hex mode on purpose: the next lease must write "255 7",
      // not "ff 7" or nothing at all.
      a.stream().setstate(std::ios_base::badbit);
   }
   {
      resip::DataStreamLease c(next);
      c.stream() << 255 << ' ' << 7;
   }
   EXPECT_EQ(outer, "****ff;");
   EXPECT_EQ(inner, "255");
   EXPECT_EQ(next, "255 7");
   Data appended("n=");
   appended.appendDecimal(-12).append(std::string_view("/")).appendDecimal(18446744073709551615ull);
   // The text is 26 bytes long, so cutting it to 99 changes nothing and does not pad it.
   appended.truncate(99);
   EXPECT_EQ(appended, "n=-12/18446744073709551615");
   appended.truncate(2);
   EXPECT_EQ(appended, "n=");
}

} // namespace
