#include "resip/stack/RawRequest.hxx"
#include "resip/stack/SipMessage.hxx"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <set>
#include <string>

namespace resip
{
namespace
{

const std::string RawInvite = "INVITE sip:bob@127.0.0.1:5060 SIP/2.0\r\n"
                              "Via: SIP/2.0/UDP 192.0.2.10:5070;branch=z9hG4bK-raw1;rport;received=10.9.9.9\r\n"
                              "Via: SIP/2.0/TCP proxy.example.com;branch=z9hG4bK-up\r\n"
                              "v: SIP/2.0/UDP 192.0.2.99:5062;branch=z9hG4bK-up2\r\n"
                              "Max-Forwards: 70\r\n"
                              "f: \"Alice \\\"A\\\" <x>\" <sip:alice@example.com>;tag=af-1\r\n"
                              "To: sip:bob@example.com\r\n"
                              "Call-ID: c1-99@192.0.2.10\r\n"
                              "CSeq:  0042 INVITE\r\n"
                              "Content-Type: application/sdp\r\n"
                              "Content-Length: 4\r\n"
                              "\r\n"
                              "v=0\n";

std::string rawReplaced(std::string text, const std::string& from, const std::string& to)
{
   const std::size_t at = text.find(from);
   EXPECT_NE(at, std::string::npos) << from;
   if (at != std::string::npos) text.replace(at, from.size(), to);
   return text;
}

TEST(RawRequest, ReadsWhatAStatelessAnswerNeeds)
{
   RawRequest r;
   ASSERT_TRUE(r.read(RawInvite));
   EXPECT_EQ(r.method(), "INVITE");
   EXPECT_FALSE(r.isAck());
   EXPECT_EQ(r.fromTag(), "af-1");
   EXPECT_TRUE(r.toTag().empty());
   EXPECT_EQ(r.callId(), "c1-99@192.0.2.10");
   EXPECT_EQ(r.sequence(), 42u);
   EXPECT_EQ(r.branch(), "z9hG4bK-raw1");
   EXPECT_EQ(r.sentPort(), 5070);
   EXPECT_TRUE(r.hasRport());

   // The views point into the bytes read: they are kept.
   const std::string tagged = rawReplaced(rawReplaced(RawInvite, "To: sip:bob@example.com", "t: <sip:bob@example.com>;TAG=b7"),
                                          "192.0.2.10:5070", "[2001:db8::1]");
   ASSERT_TRUE(r.read(tagged));
   EXPECT_EQ(r.toTag(), "b7");
   EXPECT_EQ(r.sentPort(), 0);
}

// The answer written from the bytes is what the full parse of the request
// would answer: the Via lines in order with the top one stamped, From, To
// with our tag, Call-ID, CSeq and Retry-After.
TEST(RawRequest, TheAnswerIsAWellFormedResponseMatchingTheRequest)
{
   RawRequest r;
   ASSERT_TRUE(r.read(RawInvite));
   Data out;
   r.writeResponse(out, 503, "Service Unavailable", "sl-tag1", "192.0.2.10", 5071, 5);
   const auto request = SipMessage::make(RawInvite);
   const auto response = SipMessage::make(out, false);
   ASSERT_TRUE(request && response) << out;
   EXPECT_EQ(response->wireFault(), SipMessage::WireFault::None) << out;
   ASSERT_TRUE(response->isResponse());
   EXPECT_EQ(response->header(h_StatusLine).statusCode(), 503);
   EXPECT_EQ(response->header(h_RetryAfter).value(), 5u);
   ASSERT_EQ(response->header(h_Vias).size(), 3u);
   const Via& top = response->header(h_Vias).front();
   EXPECT_EQ(top.param(p_branch), "z9hG4bK-raw1");
   EXPECT_EQ(top.param(p_received), "192.0.2.10") << "the sender's own received is rawReplaced";
   EXPECT_EQ(top.param(p_rport), 5071u);
   EXPECT_EQ(top.sentPort(), 5070);
   auto via = response->header(h_Vias).begin();
   EXPECT_EQ((++via)->param(p_branch), "z9hG4bK-up");
   EXPECT_EQ((++via)->param(p_branch), "z9hG4bK-up2");
   EXPECT_EQ(response->header(h_From).param(p_tag), request->header(h_From).param(p_tag));
   EXPECT_EQ(response->header(h_From).displayName(), request->header(h_From).displayName());
   EXPECT_EQ(response->header(h_To).param(p_tag), "sl-tag1");
   EXPECT_EQ(response->header(h_To).uri(), request->header(h_To).uri());
   EXPECT_EQ(response->header(h_CallId).value(), request->header(h_CallId).value());
   EXPECT_EQ(response->header(h_CSeq).sequence(), 42u);
   EXPECT_EQ(response->header(h_CSeq).method(), INVITE);
   EXPECT_EQ(response->header(h_ContentLength).value(), 0u);

   // Without rport the port is not ours to write; a To tag already there stays.
   const std::string inDialogText = rawReplaced(rawReplaced(RawInvite, ";rport", ""), "To: sip:bob@example.com",
                                                "To: <sip:bob@example.com>;tag=theirs");
   ASSERT_TRUE(r.read(inDialogText));
   r.writeResponse(out, 503, "Service Unavailable", "sl-tag1", "192.0.2.10", 5071);
   const auto inDialog = SipMessage::make(out, false);
   ASSERT_TRUE(inDialog);
   EXPECT_FALSE(inDialog->header(h_Vias).front().exists(p_rport));
   EXPECT_EQ(inDialog->header(h_To).param(p_tag), "theirs");
   EXPECT_FALSE(inDialog->exists(h_RetryAfter));

   // Stamps first and in the middle: everything else on the line is kept as
   // it came, in its order.
   const std::string mixedText =
      rawReplaced(RawInvite, "192.0.2.10:5070;branch=z9hG4bK-raw1;rport;received=10.9.9.9",
                  "192.0.2.10:5070 ;received=10.9.9.9;branch=z9hG4bK-raw1;RPORT=1;x=y;ttl=4");
   ASSERT_TRUE(r.read(mixedText));
   r.writeResponse(out, 503, "Service Unavailable", "sl-tag1", "192.0.2.10", 5071);
   EXPECT_NE(out.find("\r\nVia: SIP/2.0/UDP 192.0.2.10:5070 ;branch=z9hG4bK-raw1;x=y;ttl=4;received=192.0.2.10;rport=5071\r\n"),
             std::string::npos)
      << out;
}

// What the reader cannot vouch for is left to the full parse: no answer is
// written from it.
TEST(RawRequest, LeavesWhatItCannotReadToTheFullParse)
{
   const struct
   {
         const char* what;
         std::string text;
   } cases[] = {
      {"a response", "SIP/2.0 200 OK\r\n" + RawInvite.substr(RawInvite.find("\r\n") + 2)},
      {"no end of the headers", RawInvite.substr(0, RawInvite.find("\r\n\r\n") + 2)},
      {"bare line ends", rawReplaced(RawInvite, "Max-Forwards: 70\r\n", "Max-Forwards: 70\n")},
      {"a folded line", rawReplaced(RawInvite, "Max-Forwards: 70\r\n", "Max-Forwards:\r\n 70\r\n")},
      {"another version", rawReplaced(RawInvite, "SIP/2.0\r\n", "SIP/3.0\r\n")},
      {"no request URI", rawReplaced(RawInvite, "sip:bob@127.0.0.1:5060 ", "")},
      {"no From tag", rawReplaced(RawInvite, ";tag=af-1", "")},
      {"an empty From tag", rawReplaced(RawInvite, ";tag=af-1", ";tag=")},
      {"two From tags", rawReplaced(RawInvite, ";tag=af-1", ";tag=af-1;tag=af-2")},
      {"two To headers", rawReplaced(RawInvite, "Call-ID:", "To: <sip:x@y>\r\nCall-ID:")},
      {"two Call-IDs", rawReplaced(RawInvite, "CSeq:", "i: other\r\nCSeq:")},
      {"a Call-ID with a space", rawReplaced(RawInvite, "c1-99@192.0.2.10", "c1 99")},
      {"no Call-ID", rawReplaced(RawInvite, "Call-ID: c1-99@192.0.2.10\r\n", "")},
      {"no CSeq", rawReplaced(RawInvite, "CSeq:  0042 INVITE\r\n", "")},
      {"a CSeq of another method", rawReplaced(RawInvite, "0042 INVITE", "0042 OPTIONS")},
      {"a CSeq beyond 32 bits", rawReplaced(RawInvite, "0042 INVITE", "4294967296 INVITE")},
      {"a CSeq without a number", rawReplaced(RawInvite, "0042 INVITE", "INVITE")},
      {"no Via", rawReplaced(rawReplaced(rawReplaced(RawInvite, "Via: SIP/2.0/UDP 192.0.2.10:5070;branch=z9hG4bK-raw1;rport;received=10.9.9.9\r\n", ""), "Via: SIP/2.0/TCP proxy.example.com;branch=z9hG4bK-up\r\n", ""), "v: SIP/2.0/UDP 192.0.2.99:5062;branch=z9hG4bK-up2\r\n", "")},
      {"a branch without the cookie", rawReplaced(RawInvite, "z9hG4bK-raw1", "old-branch")},
      {"no branch", rawReplaced(RawInvite, ";branch=z9hG4bK-raw1", "")},
      {"two values on the top Via line", rawReplaced(RawInvite, ";received=10.9.9.9", ", SIP/2.0/UDP h;branch=z9hG4bKq")},
      {"Via lines apart", rawReplaced(RawInvite, "Via: SIP/2.0/TCP", "Max-Forwards: 69\r\nVia: SIP/2.0/TCP")},
      {"a sent-by port out of range", rawReplaced(RawInvite, "192.0.2.10:5070", "192.0.2.10:70000")},
      {"an unclosed IPv6 sent-by", rawReplaced(RawInvite, "192.0.2.10:5070", "[2001:db8::1:5070")},
      {"an unclosed display name", rawReplaced(RawInvite, "<x>\" <sip", "<x> <sip")},
      {"an unclosed address", rawReplaced(RawInvite, "To: sip:bob@example.com", "To: <sip:bob@example.com")},
      {"a header without a colon", rawReplaced(RawInvite, "Max-Forwards: 70", "Max-Forwards 70")},
      {"a header name with a stray byte", rawReplaced(RawInvite, "Max-Forwards: 70", "Max-Forwards@: 70")},
      {"an address closed only on a later line",
       rawReplaced(RawInvite, "To: sip:bob@example.com\r\n", "To: <sip:bob@example.com\r\nContact: <sip:bob@192.0.2.20>\r\n")},
      {"a blank inside the sent-by", rawReplaced(RawInvite, "192.0.2.10:5070", "192.0.2.10 :5070")},
      {"a sent-by port of six digits", rawReplaced(RawInvite, "192.0.2.10:5070", "192.0.2.10:005070")},
   };
   RawRequest r;
   for (const auto& c : cases) EXPECT_FALSE(r.read(c.text)) << c.what;
}

// Every cut and every changed byte of a request: no crash, and whatever the
// reader takes, the answer it writes is a 503 with Retry-After whose Via
// branch, From tag, To tag, Call-ID and CSeq are the ones the reader read,
// and the full parse's wherever that reads the request's header (the answer
// copies the header's text, so one the full parse refuses stays so; the full
// path would answer 400, under overload the 503 comes first).
TEST(RawRequest, DamagedRequestsGiveNoAnswerOrAMatchingOne)
{
   const auto check = [](const std::string& text) {
      RawRequest r;
      if (!r.read(text)) return;
      Data out;
      r.writeResponse(out, 503, "Service Unavailable", "sltag", "192.0.2.10", 5070, 5);
      const auto response = SipMessage::make(out, false);
      ASSERT_TRUE(response) << out;
      ASSERT_TRUE(response->isResponse());
      EXPECT_EQ(response->header(h_StatusLine).statusCode(), 503);
      EXPECT_EQ(response->header(h_RetryAfter).value(), 5u);
      auto request = SipMessage::make(text);
      if (!request) // the start line: the answer does not need it
      {
         request = SipMessage::make(std::string(r.method()) + " sip:b@h SIP/2.0" + text.substr(text.find("\r\n")));
      }
      ASSERT_TRUE(request) << text;
      const auto same = [&](const char* what, auto read, auto raw) {
         try
         {
            const auto expected = read(*request);
            EXPECT_EQ(expected, raw) << what << "\n" << text;
            EXPECT_EQ(read(*response), expected) << what << "\n" << out;
         }
         catch (const BaseException&)
         {
         }
      };
      same("branch", [](const SipMessage& m) { return m.header(h_Vias).front().param(p_branch); }, Data(r.branch()));
      same("From tag", [](const SipMessage& m) { return m.header(h_From).param(p_tag); }, Data(r.fromTag()));
      same("Call-ID", [](const SipMessage& m) { return m.header(h_CallId).value(); }, Data(r.callId()));
      same("CSeq", [](const SipMessage& m) { return m.header(h_CSeq).sequence(); }, r.sequence());
      try
      {
         request->header(h_To);
         EXPECT_EQ(response->header(h_To).param(p_tag), r.toTag().empty() ? Data("sltag") : Data(r.toTag())) << out;
      }
      catch (const BaseException&)
      {
      }
   };
   for (std::size_t cut = 0; cut <= RawInvite.size(); ++cut) check(RawInvite.substr(0, cut));
   const char swaps[] = {'\0', '\r', '\n', ' ', ';', ':', '"', '<', '>', ',', '=', 'x', '\xff'};
   for (std::size_t at = 0; at < RawInvite.size(); ++at)
   {
      for (const char c : swaps)
      {
         std::string text = RawInvite;
         text[at] = c;
         check(text);
      }
   }
}

// The overload screen acts only on new requests and on ACKs that may answer
// one of its refusals: the rest is left to the full parse as soon as its To
// header shows it, and what is read is what read() reads.
TEST(RawRequest, ReadsForTheScreenOnlyNewRequestsAndAcksToOurAnswers)
{
   const auto request = [](const std::string& method, const std::string& to) {
      return method + " sip:bob@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.10:5070;branch=z9hG4bK-s\r\n"
                      "From: <sip:alice@example.com>;tag=af\r\nTo: " + to + "\r\nCall-ID: c-s\r\nCSeq: 1 " + method +
             "\r\nContent-Length: 0\r\n\r\n";
   };
   const struct
   {
         const char* what;
         std::string text;
         bool read;
   } cases[] = {
      {"a new INVITE", request("INVITE", "<sip:bob@example.com>"), true},
      {"an in-dialog BYE", request("BYE", "<sip:bob@example.com>;tag=b1"), false},
      {"a CANCEL", request("CANCEL", "<sip:bob@example.com>"), false},
      {"an ACK to our answer", request("ACK", "<sip:bob@example.com>;tag=sl12ab"), true},
      {"an ACK to another answer", request("ACK", "<sip:bob@example.com>;tag=b1"), false},
      {"an ACK without a To tag", request("ACK", "<sip:bob@example.com>"), false},
      {"a To tag in a display name only", request("INVITE", "\"a;tag=b1\" <sip:bob@example.com>"), true},
   };
   for (const auto& c : cases)
   {
      SCOPED_TRACE(c.what);
      RawRequest all;
      ASSERT_TRUE(all.read(c.text));
      RawRequest screened;
      ASSERT_EQ(screened.readNewOrAck(c.text, "sl"), c.read);
      if (!c.read) continue;
      EXPECT_EQ(screened.toTag(), all.toTag());
      EXPECT_EQ(screened.callId(), all.callId());
      EXPECT_EQ(screened.sequence(), all.sequence());
   }
}

// Refusals are kept their time on the caller's clock, and no longer than the
// bound allows; one noted twice keeps its first time.
TEST(RefusalTable, ForgetsEachInItsTimeAndTheOldestBeyondTheBound)
{
   RefusalTable table(4, 1000);
   EXPECT_TRUE(table.empty());
   EXPECT_FALSE(table.contains(7));
   EXPECT_TRUE(table.add(7, 100));
   EXPECT_TRUE(table.add(8, 300));
   EXPECT_FALSE(table.add(7, 600)) << "there already";
   EXPECT_EQ(table.nextExpiry(), 1100u);
   table.expire(1099);
   EXPECT_TRUE(table.contains(7));
   table.expire(1100);
   EXPECT_FALSE(table.contains(7)) << "kept from its first time";
   EXPECT_TRUE(table.contains(8));
   EXPECT_EQ(table.nextExpiry(), 1300u);

   for (std::uint64_t h = 20; h < 25; ++h) EXPECT_TRUE(table.add(h, 1200));
   EXPECT_EQ(table.size(), 4u);
   EXPECT_FALSE(table.contains(8)) << "the oldest makes room";
   EXPECT_FALSE(table.contains(20));
   for (std::uint64_t h = 21; h < 25; ++h) EXPECT_TRUE(table.contains(h));
   table.expire(5000);
   EXPECT_TRUE(table.empty());
   EXPECT_EQ(table.nextExpiry(), 0u);

   // 0 is a hash like any other.
   EXPECT_TRUE(table.add(0, 6000));
   EXPECT_TRUE(table.contains(0));
}

// Under churn (growth, expiry, eviction, and hashes that share their slot)
// the table answers as a plain set of the same entries would.
TEST(RefusalTable, AnswersLikeASetThroughGrowthAndRemoval)
{
   constexpr std::size_t capacity = 300;
   RefusalTable table(capacity, 500);
   std::deque<std::pair<std::uint64_t, std::uint64_t>> order; // hash, forget at
   std::set<std::uint64_t> kept;
   std::mt19937_64 random(29);
   std::uint64_t now = 0;
   for (int step = 0; step < 20000; ++step)
   {
      now += random() % 3;
      // Few distinct hashes, some alike in all but their top bits.
      const std::uint64_t h = step % 2 ? 1 + random() % 2000 : (1 + random() % 63) << 58;
      while (!order.empty() && order.front().second <= now)
      {
         kept.erase(order.front().first);
         order.pop_front();
      }
      table.expire(now);
      const bool added = kept.insert(h).second;
      if (added)
      {
         order.emplace_back(h, now + 500);
         if (order.size() > capacity)
         {
            kept.erase(order.front().first);
            order.pop_front();
         }
      }
      ASSERT_EQ(table.add(h, now), added) << step;
      ASSERT_EQ(table.size(), kept.size()) << step;
      const std::uint64_t probe = step % 2 ? 1 + random() % 2000 : (1 + random() % 63) << 58;
      ASSERT_EQ(table.contains(probe), kept.count(probe) != 0) << step;
   }
}

} // namespace
} // namespace resip
