/*
 * Injects hand-built SIP datagrams into a stack on a fake transport and checks what comes back
 * out. The message is assembled from good header fragments, with one of them replaced, doubled or
 * left out, so that a case fails for the defect it is meant to have. A parameterised test compares
 * the answer code with a table, where 0 stands for silence, and then sends an ordinary request to
 * show that the stack still runs. Two further groups look at the text of the answer and at the
 * log. The fragments end in CR LF and can be joined in any order, but GoodRest closes the header
 * section and has to come last.
 */
#include "LogCapture.hxx"
#include "TransactionTestFixture.hxx"

#include <ostream>
#include <string>

using namespace resip;
using namespace resip::test;

namespace
{

const Data GoodHead = "OPTIONS sip:us@127.0.0.1:5060 SIP/2.0\r\n"
                      "Via: SIP/2.0/UDP 192.0.2.10:5070;branch=z9hG4bKbad1\r\n";
// The tag stands outside the angle brackets, so it is a parameter of From and not of the URI.
const Data GoodFrom = "From: <sip:peer@192.0.2.10>;tag=pf1\r\n";
const Data GoodTo = "To: <sip:us@127.0.0.1>\r\n";
// The Call-ID line with its CR LF is exactly 16 bytes long, and the two_call_ids case cuts the
// text there. A change to the Call-ID value would move that cut into the middle of a line.
const Data GoodRest = "Call-ID: bad-1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
// The same ids without the blank line, for cases that still have to add Content-Length lines of
// their own.
const Data GoodIds = "Call-ID: bad-1\r\nCSeq: 1 OPTIONS\r\n";

// The length goes in as text, unchecked, so a case can pass a sign, letters or a number beyond 64
// bits. The default body has 5 bytes: "+5" or "5x" would fit it if read leniently, and so would
// 18446744073709551621, which is 2^64 + 5 and wraps to 5.
Data withLength(const char* length, const char* body = "hello")
{
   return GoodHead + GoodFrom + GoodTo + GoodIds + "Content-Length: " + length + "\r\n\r\n" + body;
}

// Many header lines, each within bounds, `bytes` in all.
Data manyLines(std::size_t lines, std::size_t bytes)
{
   Data out;
   // The division drops the remainder, so the total can fall slightly short: 61440 bytes over 200
   // lines gives 307 each, 61400 in all. Zero lines would divide by zero.
   const std::size_t each = bytes / lines;
   for (std::size_t i = 0; i < lines; ++i)
   {
      const Data name = "X-Filler-" + Data(static_cast<std::uint64_t>(i)) + ": ";
      // The 2 is the CR LF. For 307 bytes a line, "X-Filler-0: " takes 12 and leaves 293 for the
      // value. The comparison comes first because the sizes are unsigned: if the name alone filled
      // the line, the subtraction would wrap to a huge length. Such a line gets one 'v' instead.
      out += name + Data(std::string(each > name.size() + 2 ? each - name.size() - 2 : 1, 'v')) + "\r\n";
   }
   return out;
}

struct MalformedCase
{
      // Also becomes the suffix of the test's name, so it has to be unique and made of letters,
      // digits and underscores, as GoogleTest demands.
      const char* name;
      Data bytes;
      int answer; // 0: dropped without an answer
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. The name alone
// keeps datagrams of up to 65000 bytes out of the test output.
void PrintTo(const MalformedCase& c, std::ostream* os)
{
   *os << c.name;
}

class MalformedInput : public TransactionTestFixture, public ::testing::WithParamInterface<MalformedCase>
{
};

TEST_P(MalformedInput, IsAnsweredAsRequiredOrDroppedAndNeverReachesTheTu)
{
   const MalformedCase& c = GetParam();
   inject(c.bytes);
   const auto sent = takeSent();
   if (c.answer == 0)
   {
      EXPECT_TRUE(sent.empty());
   }
   else
   {
      // Has to be an ASSERT, since the next lines index the first element.
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(codeOf(*sent[0]), c.answer);
      EXPECT_EQ(sent[0]->header(h_CallId).value(), "bad-1");
      // Read after takeSent(), so the check depends on the transport still holding its own record
      // of what was sent.
      EXPECT_EQ(transport->sent[0].destination, peer);
   }
   // Holds for answered and dropped input alike: the transaction user is told nothing and no
   // transaction is left behind.
   EXPECT_TRUE(tu.drain().empty());
   EXPECT_EQ(controller->transactionCount(), 0u);

   // The stack still works.
   inject(peerRequest("OPTIONS", "z9hG4bKafter"));
   // The branch differs from the one in the malformed requests, so this request cannot be matched
   // to them.
   EXPECT_EQ(tu.drainSip().size(), 1u);
}

// Responses and ACK expect 0 even when their defect would earn a request a 400, because SIP does
// not answer either of them. A request without a usable Via or without a Call-ID is dropped too.
// The STUN case gives its length of 20 because the literal contains zero bytes, and splits the
// literal because the digits after \x42 would otherwise be read as part of that escape. Repeated
// Content-Length lines expect 400 even when both say 5; "l", "f" and "i" are the compact header
// names and count as repeats as well.
INSTANTIATE_TEST_SUITE_P(
   Datagrams, MalformedInput,
   ::testing::Values(
      MalformedCase{"garbage", "hello world, not SIP at all\r\n\r\n", 0},
      MalformedCase{"keep_alive", "\r\n\r\n", 0},
      MalformedCase{"stun_binding", Data(std::string("\x00\x01\x00\x08\x21\x12\xa4\x42" "0123456789ab", 20)), 0},
      MalformedCase{"binary_noise", Data(std::string(2000, '\xff')), 0},
      MalformedCase{"huge", Data(std::string(65000, 'a')), 0},
      MalformedCase{"no_call_id", GoodHead + GoodFrom + GoodTo + "CSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n", 0},
      MalformedCase{"bad_via", "OPTIONS sip:us@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP\r\n" + GoodFrom + GoodTo + GoodRest,
                    0},
      MalformedCase{"bad_from", GoodHead + "From: <sip:peer@192.0.2.10;tag=pf1\r\n" + GoodTo + GoodRest, 400},
      MalformedCase{"bad_cseq", GoodHead + GoodFrom + GoodTo + "Call-ID: bad-1\r\nCSeq: x OPTIONS\r\n\r\n", 400},
      MalformedCase{"cseq_method_differs",
                    GoodHead + GoodFrom + GoodTo + "Call-ID: bad-1\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n", 400},
      MalformedCase{"body_shorter_than_length",
                    GoodHead + GoodFrom + GoodTo + "Call-ID: bad-1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 500\r\n\r\nshort",
                    400},
      MalformedCase{"two_equal_content_lengths", GoodHead + GoodFrom + GoodTo + GoodIds + "l: 5\r\nContent-Length: 5\r\n\r\nhello", 400},
      MalformedCase{"two_content_lengths", GoodHead + GoodFrom + GoodTo + GoodIds + "Content-Length: 0\r\nContent-Length: 5\r\n\r\nhello", 400},
      MalformedCase{"two_from", GoodHead + GoodFrom + "f: <sip:other@192.0.2.11>;tag=x\r\n" + GoodTo + GoodRest, 400},
      MalformedCase{"two_to", GoodHead + GoodFrom + GoodTo + "To: <sip:other@127.0.0.1>\r\n" + GoodRest, 400},
      MalformedCase{"two_call_ids", GoodHead + GoodFrom + GoodTo + GoodRest.substr(0, 16) + "i: bad-2\r\n" + GoodRest.substr(16), 400},
      MalformedCase{"two_cseqs", GoodHead + GoodFrom + GoodTo + "Call-ID: bad-1\r\nCSeq: 1 OPTIONS\r\nCSeq: 2 OPTIONS\r\nContent-Length: 0\r\n\r\n", 400},
      MalformedCase{"two_max_forwards", GoodHead + "Max-Forwards: 70\r\nMax-Forwards: 69\r\n" + GoodFrom + GoodTo + GoodRest, 400},
      MalformedCase{"content_length_plus", withLength("+5"), 400},
      MalformedCase{"content_length_minus", withLength("-5"), 400},
      MalformedCase{"content_length_2_64", withLength("18446744073709551616"), 400},
      MalformedCase{"content_length_2_64_plus_5", withLength("18446744073709551621"), 400},
      MalformedCase{"content_length_not_a_number", withLength("5x"), 400},
      MalformedCase{"request_uri_9k", "OPTIONS sip:" + Data(std::string(9 * 1024, 'u')) + "@127.0.0.1 SIP/2.0\r\n"
                       "Via: SIP/2.0/UDP 192.0.2.10:5070;branch=z9hG4bKbad1\r\n" + GoodFrom + GoodTo + GoodRest, 414},
      MalformedCase{"header_section_60k", GoodHead + GoodFrom + manyLines(200, 60 * 1024) + GoodTo + GoodRest, 400},
      MalformedCase{"header_lines_300", GoodHead + GoodFrom + manyLines(300, 300 * 20) + GoodTo + GoodRest, 400},
      MalformedCase{"response_with_two_tos", "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKx\r\n" + GoodFrom + GoodTo + GoodTo + GoodRest, 0},
      MalformedCase{"version_3", "OPTIONS sip:us@127.0.0.1:5060 SIP/3.0\r\n"
                                 "Via: SIP/2.0/UDP 192.0.2.10:5070;branch=z9hG4bKbad1\r\n" +
                                    GoodFrom + GoodTo + GoodRest,
                    505},
      MalformedCase{"ack_with_bad_from", "ACK sip:us@127.0.0.1:5060 SIP/2.0\r\n"
                                         "Via: SIP/2.0/UDP 192.0.2.10:5070;branch=z9hG4bKbad1\r\n"
                                         "From: <sip:x\r\n" +
                                            GoodTo + "Call-ID: bad-1\r\nCSeq: 1 ACK\r\n\r\n",
                    0},
      MalformedCase{"response_without_via", "SIP/2.0 200 OK\r\n" + GoodFrom + GoodTo + GoodRest, 0}),
   [](const auto& info) { return std::string(info.param.name); });

using MalformedInputResponse = TransactionTestFixture;

// The From has a quote that is not closed, which makes both requests malformed; the rows differ in
// whether the To can be parsed.
TEST_F(MalformedInputResponse, CopiesTheRawHeadersAndAddsAToTagOnlyWhenToParses)
{
   struct Row
   {
         Data to;
         bool tagged;
   };
   for (const Row& row : {Row{GoodTo, true}, Row{"To: <sip:us@127.0.0.1\r\n", false}})
   {
      // Run for each row because the checks below look at transport->sent[0], which has to be this
      // row's answer.
      build(UDP);
      inject(GoodHead + "From: \"broken <sip:peer@192.0.2.10>;tag=pf1\r\n" + row.to + GoodRest);
      const auto sent = takeSent();
      ASSERT_EQ(sent.size(), 1u);
      // The bytes on the wire are searched because a From that does not parse cannot be compared
      // through the header accessors.
      const Data text = transport->sent[0].bytes;
      EXPECT_NE(text.find("From: \"broken <sip:peer@192.0.2.10>;tag=pf1\r\n"), Data::npos) << text;
      EXPECT_NE(text.find("Via: SIP/2.0/UDP 192.0.2.10:5070;branch=z9hG4bKbad1"), Data::npos) << text;
      // A tag can be added to a To that parses. The second row lacks the closing '>', so its line
      // has to come back byte for byte.
      if (row.tagged) EXPECT_TRUE(sent[0]->header(h_To).exists(p_tag));
      else EXPECT_NE(text.find(row.to), Data::npos) << "a To that does not parse is echoed as it came";
   }
}

} // namespace

namespace
{

using OversizedRequest = TransactionTestFixture;

TEST_F(OversizedRequest, IsAnsweredAndLogged)
{
   struct Row
   {
         Data bytes;
         int answer;
         const char* logged;
   };
   const Row rows[] = {
      {"OPTIONS sip:" + Data(std::string(9 * 1024, 'u')) + "@127.0.0.1 SIP/2.0\r\n"
       "Via: SIP/2.0/UDP 192.0.2.10:5070;branch=z9hG4bKbad1\r\n" + GoodFrom + GoodTo + GoodRest,
       414, "answered 414: Request-URI too long"},
      {GoodHead + GoodFrom + manyLines(200, 60 * 1024) + GoodTo + GoodRest, 400,
       "answered 400: header section too large"},
   };
   for (const Row& row : rows)
   {
      // Created before the request is injected, and anew for each row, so that a line logged for
      // one row cannot satisfy the next.
      LogCapture log(3);
      inject(row.bytes);
      const auto sent = takeSent();
      ASSERT_EQ(sent.size(), 1u) << row.logged;
      EXPECT_EQ(codeOf(*sent[0]), row.answer);
      // The requests carry 9 KB of URI or about 60 KB of filler headers, so an answer below 1024
      // bytes cannot have echoed either. back() is used because the stack is not rebuilt between
      // the rows.
      EXPECT_LT(transport->sent.back().bytes.size(), 1024u) << "the answer carries only the headers it needs";
      EXPECT_TRUE(log.has(3, row.logged)) << row.logged;
   }
}

} // namespace
