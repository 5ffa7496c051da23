#include "TransactionTestFixture.hxx"

#include <ostream>
#include <string>

using namespace resip;
using namespace resip::test;

namespace
{

const Data GoodHead = "OPTIONS sip:us@127.0.0.1:5060 SIP/2.0\r\n"
                      "Via: SIP/2.0/UDP 192.0.2.10:5070;branch=z9hG4bKbad1\r\n";
const Data GoodFrom = "From: <sip:peer@192.0.2.10>;tag=pf1\r\n";
const Data GoodTo = "To: <sip:us@127.0.0.1>\r\n";
const Data GoodRest = "Call-ID: bad-1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";

struct MalformedCase
{
      const char* name;
      Data bytes;
      int answer; // 0: dropped without an answer
};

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
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(codeOf(*sent[0]), c.answer);
      EXPECT_EQ(sent[0]->header(h_CallId).value(), "bad-1");
      EXPECT_EQ(transport->sent[0].destination, peer);
   }
   EXPECT_TRUE(tu.drain().empty());
   EXPECT_EQ(controller->transactionCount(), 0u);

   // The stack still works.
   inject(peerRequest("OPTIONS", "z9hG4bKafter"));
   EXPECT_EQ(tu.drainSip().size(), 1u);
}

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

TEST_F(MalformedInputResponse, CopiesTheRawHeadersAndAddsAToTagOnlyWhenToParses)
{
   struct Row
   {
         Data to;
         bool tagged;
   };
   for (const Row& row : {Row{GoodTo, true}, Row{"To: <sip:us@127.0.0.1\r\n", false}})
   {
      build(UDP);
      inject(GoodHead + "From: \"broken <sip:peer@192.0.2.10>;tag=pf1\r\n" + row.to + GoodRest);
      const auto sent = takeSent();
      ASSERT_EQ(sent.size(), 1u);
      const Data text = transport->sent[0].bytes;
      EXPECT_NE(text.find("From: \"broken <sip:peer@192.0.2.10>;tag=pf1\r\n"), Data::npos) << text;
      EXPECT_NE(text.find("Via: SIP/2.0/UDP 192.0.2.10:5070;branch=z9hG4bKbad1"), Data::npos) << text;
      if (row.tagged) EXPECT_TRUE(sent[0]->header(h_To).exists(p_tag));
      else EXPECT_NE(text.find(row.to), Data::npos) << "a To that does not parse is echoed as it came";
   }
}

} // namespace
