/*
 * Checks how StreamFramer cuts a byte stream into SIP messages and pings, whatever the sizes of
 * the reads. The helper frame() feeds chunks, drains the framer after each one and returns the
 * results as text, which the table compares with what is expected. A second test holds the framer
 * against SipMessage parsing for the same Content-Length values, and the last one checks that the
 * limit holds while no message is complete.
 */
#include "resip/stack/StreamFramer.hxx"
#include "resip/stack/SipMessage.hxx"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace resip;

namespace
{

const std::string Msg1 = "OPTIONS sip:a SIP/2.0\r\nContent-Length: 0\r\n\r\n";
// The header l is the short form of Content-Length, so this message also covers that spelling.
const std::string Msg2 = "MESSAGE sip:a SIP/2.0\r\nl: 5\r\n\r\nhello";
const std::string NoLength = "BYE sip:a SIP/2.0\r\nCall-ID: x\r\n\r\n";

// The items of one stream fed in the given chunks: a message as its text,
// "PING" or "ERROR".
std::vector<std::string> frame(const std::vector<std::string>& chunks, std::size_t max = Limits::MaxStreamMessage)
{
   // One framer serves all chunks, so a message begun in one chunk can be finished by a later one.
   StreamFramer f(max);
   std::vector<std::string> out;
   for (const std::string& c : chunks)
   {
      f.add(c);
      // One chunk may complete several items, so next() is called until it asks for more. Bytes
      // still incomplete after the last chunk do not show in the result.
      for (;;)
      {
         std::string_view m;
         const auto r = f.next(m);
         if (r == StreamFramer::Result::NeedMore) break;
         if (r == StreamFramer::Result::Error)
         {
            out.push_back("ERROR");
            // An error ends the run, so it is always the last entry and later chunks are not fed.
            return out;
         }
         // The view is copied into a string at once, so the result does not depend on how long the
         // view stays valid.
         out.push_back(r == StreamFramer::Result::Ping ? "PING" : std::string(m));
      }
   }
   return out;
}

// Puts each character in a chunk of its own, which tries every possible split point of the text.
std::vector<std::string> bytewise(const std::string& s)
{
   std::vector<std::string> out;
   for (char c : s) out.emplace_back(1, c);
   return out;
}

struct FramerRow
{
      const char* name;
      std::vector<std::string> chunks;
      std::vector<std::string> expected;
      // Rows that leave this out run with the normal limit; the size tests set 80 or 14.
      std::size_t max = Limits::MaxStreamMessage;
};

TEST(StreamFramer, Table)
{
   // The limit covers headers and body together: the 14-byte row has 11 bytes of headers and 3 of
   // body and just fits. With a limit of 80, a length of 100 is refused as soon as the headers are
   // read, before any body arrives. A repeated Content-Length is an error even when both values
   // agree. In the leading zeros row, 0005 takes "hello" and leaves the B unreported as the start
   // of another message.
   const std::vector<FramerRow> rows = {
      {"one message", {Msg1}, {Msg1}},
      {"two messages in one read", {Msg1 + Msg2}, {Msg1, Msg2}},
      {"split inside the header end", {Msg2.substr(0, 26), Msg2.substr(26)}, {Msg2}},
      {"split inside the body", {Msg2.substr(0, Msg2.size() - 2), Msg2.substr(Msg2.size() - 2)}, {Msg2}},
      {"one byte at a time", bytewise(Msg2 + Msg1), {Msg2, Msg1}},
      {"missing Content-Length means no body", {NoLength + Msg1}, {NoLength, Msg1}},
      {"leading zeros", {"A sip:a SIP/2.0\r\nContent-Length: 0005\r\n\r\nhelloB"}, {"A sip:a SIP/2.0\r\nContent-Length: 0005\r\n\r\nhello"}},
      {"name in any case, blanks around the colon", {"A sip:a SIP/2.0\r\ncontent-LENGTH :  2\r\n\r\nhi"}, {"A sip:a SIP/2.0\r\ncontent-LENGTH :  2\r\n\r\nhi"}},
      {"double CRLF is a ping", {"\r\n\r\n" + Msg1}, {"PING", Msg1}},
      {"ping split over reads", {"\r\n", "\r", "\n"}, {"PING"}},
      {"single CRLF is ignored", {"\r\n" + Msg1}, {Msg1}},
      {"pings between messages", {Msg1 + "\r\n\r\n\r\n\r\n" + Msg1}, {Msg1, "PING", "PING", Msg1}},
      {"Content-Length not a number", {"A sip:a SIP/2.0\r\nContent-Length: 1x\r\n\r\n"}, {"ERROR"}},
      {"empty Content-Length", {"A sip:a SIP/2.0\r\nContent-Length:\r\n\r\n"}, {"ERROR"}},
      {"two different Content-Lengths", {"A sip:a SIP/2.0\r\nContent-Length: 1\r\nl: 2\r\n\r\nab"}, {"ERROR"}},
      {"two equal Content-Lengths", {"A sip:a SIP/2.0\r\nContent-Length: 1\r\nl: 1\r\n\r\na"}, {"ERROR"}},
      {"signed Content-Length", {"A sip:a SIP/2.0\r\nContent-Length: +1\r\n\r\na"}, {"ERROR"}},
      {"folded Content-Length", {"A sip:a SIP/2.0\r\nContent-Length:\r\n 2\r\n\r\nhi"}, {"A sip:a SIP/2.0\r\nContent-Length:\r\n 2\r\n\r\nhi"}},
      {"LF line ends, back to back", {"A sip:a SIP/2.0\nl: 2\n\nhiB sip:a SIP/2.0\nCall-ID: x\n\n"}, {"A sip:a SIP/2.0\nl: 2\n\nhi", "B sip:a SIP/2.0\nCall-ID: x\n\n"}},
      {"LF line ends, one byte at a time", bytewise("A sip:a SIP/2.0\nl: 2\n\nhi" + Msg1), {"A sip:a SIP/2.0\nl: 2\n\nhi", Msg1}},
      {"mixed line ends", {"A sip:a SIP/2.0\r\nl: 1\n\r\nxB sip:a SIP/2.0\n\r\n"}, {"A sip:a SIP/2.0\r\nl: 1\n\r\nx", "B sip:a SIP/2.0\n\r\n"}},
      {"huge Content-Length", {"A sip:a SIP/2.0\r\nContent-Length: 99999999999999999999999\r\n\r\n"}, {"ERROR"}},
      {"body beyond the limit", {"A sip:a SIP/2.0\r\nContent-Length: 100\r\n\r\n"}, {"ERROR"}, 80},
      {"headers without end beyond the limit", {std::string(81, 'x')}, {"ERROR"}, 80},
      {"exactly at the limit", {"A\r\nl: 3\r\n\r\nabc"}, {"A\r\nl: 3\r\n\r\nabc"}, 14},
      {"a message after an error is not framed", {"A\r\nl: q\r\n\r\n" + Msg1, Msg1}, {"ERROR"}},
   };
   for (const FramerRow& row : rows)
   {
      EXPECT_EQ(frame(row.chunks, row.max), row.expected) << row.name;
   }
}

// The framer and the message parser read Content-Length by one rule, so
// they agree on where a body ends: a stream refuses what a datagram refuses.
TEST(StreamFramer, AgreesWithTheParserOnContentLength)
{
   struct FramerRow
   {
         const char* text;
         int body; // -1: refused
   };
   // The large values catch arithmetic that wraps. 4294967301 is 2^32 + 5 and 18446744073709551621
   // is 2^64 + 5, so both would turn into a plausible 5 if cut to 32 or 64 bits. The long run of
   // zeros shows that the value counts, not the number of digits.
   const FramerRow rows[] = {
      {"5", 5},
      {"0005", 5},
      {"00000000000000000000000000000005", 5},
      {" 5\t", 5},
      {"0", 0},
      {"2147483648", -1},
      {"4294967296", -1},
      {"4294967301", -1},
      {"18446744073709551616", -1},
      {"18446744073709551621", -1},
      {"+5", -1},
      {"-5", -1},
      {"5 5", -1},
      {"", -1},
      {"0x5", -1},
   };
   // Ten bytes, more than any accepted length here, so a length of 5 must visibly cut the body to
   // "hello".
   const std::string body = "helloworld";
   for (const FramerRow& r : rows)
   {
      const std::string text = std::string("OPTIONS sip:a SIP/2.0\r\nContent-Length: ") + r.text + "\r\n\r\n" + body;
      const std::vector<std::string> framed = frame({text});
      auto datagram = SipMessage::make(text);
      // Holds for refused rows too: make() still returns a message, and the refusal shows in
      // wireFault().
      ASSERT_TRUE(datagram) << r.text;
      if (r.body < 0)
      {
         EXPECT_EQ(framed, std::vector<std::string>{"ERROR"}) << r.text;
         EXPECT_NE(datagram->wireFault(), SipMessage::WireFault::None) << r.text;
         continue;
      }
      ASSERT_FALSE(framed.empty()) << r.text;
      // The framed text is parsed again, so both bodies come from the same parser and differ only
      // if the framer cut elsewhere.
      auto streamed = SipMessage::make(framed.front());
      ASSERT_TRUE(streamed) << r.text;
      EXPECT_EQ(streamed->getRawBody(), Data(body.substr(0, static_cast<std::size_t>(r.body)))) << r.text;
      EXPECT_EQ(datagram->getRawBody(), streamed->getRawBody()) << r.text;
      EXPECT_EQ(datagram->wireFault(), SipMessage::WireFault::None) << r.text;
      EXPECT_EQ(datagram->header(h_ContentLength).value(), static_cast<std::uint32_t>(r.body)) << r.text;
   }
}

TEST(StreamFramer, PartialMessageWaitsWithoutGrowingPastTheLimit)
{
   StreamFramer f(1000);
   std::string_view m;
   // Each add brings 11 bytes and no blank line. 90 adds make 990 bytes and the 91st makes 1001,
   // past the limit of 1000, so 100 rounds are enough.
   for (int i = 0; i < 100; ++i)
   {
      f.add("xxxxxxxxx\r\n");
      if (f.next(m) == StreamFramer::Result::Error) break;
   }
   // The loop has normally met the error already, so this also checks that asking again gives the
   // same answer.
   EXPECT_EQ(f.next(m), StreamFramer::Result::Error);
   // After the error the framer must hold no bytes, so a failed stream does not keep its memory
   // filled.
   EXPECT_EQ(f.buffered(), 0u);
}

} // namespace
