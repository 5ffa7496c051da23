/*
 * Checks how SIP text is framed into a SipMessage, how header values are parsed, how changed and
 * built messages are encoded, and how values behave once their message is gone. A typical test
 * builds a text with msgText or invite, passes it to parse or straight to SipMessage::make, and
 * then reads typed values through header(h_...). Failure has two stages: make returns null for
 * text it cannot frame, while a malformed value inside an accepted message throws ParseException
 * only when it is read. Many tests are tables of rows run by one loop, so a new case is usually a
 * new row. The tests share no mutable state and can run in any order.
 */
#include "resip/stack/HeaderTypes.hxx"
#include "resip/stack/OctetContents.hxx"
#include "resip/stack/SipFrag.hxx"
#include "resip/stack/SipMessage.hxx"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace resip;

namespace
{

// Builds a message text: the lines are joined with CRLF, then the empty
// line and the body follow.
Data msgText(std::initializer_list<const char*> lines, const Data& body = Data::Empty)
{
   Data out;
   for (const char* l : lines) out += Data(l) + "\r\n";
   // Every line already ends in CRLF, so this one further CRLF is the empty line that ends the
   // header section. With an empty body the text stops right after it.
   return out + "\r\n" + body;
}

// A request line and six header lines. Several tests compare against these exact values, such as
// the branch z9hG4bK776asdhds, the tag 1928301774 and the Call-ID, so a change here has to be
// carried into those expectations. There is no Contact, Content-Type or Content-Length among them,
// which leaves rows free to add their own.
const char* const kInviteHead[] = {
   "INVITE sip:bob@biloxi.example.com SIP/2.0",
   "Via: SIP/2.0/UDP pc33.atlanta.example.com;branch=z9hG4bK776asdhds",
   "Max-Forwards: 70",
   "To: Bob <sip:bob@biloxi.example.com>",
   "From: Alice <sip:alice@atlanta.example.com>;tag=1928301774",
   "Call-ID: a84b4c76e66710@pc33.atlanta.example.com",
   "CSeq: 314159 INVITE",
};

// The extra lines follow the fixed head. A row that adds two Via lines therefore gets a message
// with three, and the top Via is still the one from the head. A string in extra that starts with a
// blank becomes a continuation of the line before it.
Data invite(std::initializer_list<const char*> extra, const Data& body = Data::Empty)
{
   Data out;
   for (const char* l : kInviteHead) out += Data(l) + "\r\n";
   for (const char* l : extra) out += Data(l) + "\r\n";
   return out + "\r\n" + body;
}

// Records a failure with the text when make refuses it, but still returns the null pointer,
// because the fatal ASSERT macros cannot be used in a function that returns a value. A caller that
// wants to stop cleanly has to assert on the result before using it.
std::unique_ptr<SipMessage> parse(const Data& text)
{
   auto m = SipMessage::make(text);
   EXPECT_TRUE(m) << text;
   return m;
}

// One row per feature of the grammar: the text and what must come out.
struct MessageRow
{
      const char* what;
      Data text;
      // Takes the message as const, so reading a header that is not there throws instead of
      // quietly creating it. An ASSERT inside a check leaves only that check, and the row loop
      // then goes on to the next row.
      std::function<void(const SipMessage&)> check;
};

// Runs each row's text through parse and hands the message to the row's check. The rows cover what
// a well-formed value must read as, and the last one covers values that are malformed although the
// message can be framed.
TEST(SipMessage, ParsesTheGrammar)
{
   const MessageRow rows[] = {
      {"compact forms", invite({"m: <sip:a@h>", "l: 0", "k: timer", "c: text/plain", "s: hi", "o: refer", "u: dialog",
                                "r: <sip:c@h>", "b: <sip:d@h>", "x: 90", "e: gzip"}),
       [](const SipMessage& m) {
          // The one-letter names must reach the same typed headers as the full names, so the
          // checks read only by the full header. For example "k: timer" is read back through
          // h_Supporteds and "x: 90" through h_SessionExpires.
          EXPECT_EQ(m.header(h_Contacts).front().uri().user(), "a");
          EXPECT_EQ(m.header(h_Supporteds).front().value(), "timer");
          EXPECT_EQ(m.header(h_ContentType).subType(), "plain");
          EXPECT_EQ(m.header(h_Subject).value(), "hi");
          EXPECT_EQ(m.header(h_Event).value(), "refer");
          EXPECT_EQ(m.header(h_AllowEvents).front().value(), "dialog");
          EXPECT_EQ(m.header(h_ReferTo).uri().user(), "c");
          EXPECT_EQ(m.header(h_ReferredBy).uri().user(), "d");
          EXPECT_EQ(m.header(h_SessionExpires).value(), 90u);
          EXPECT_EQ(m.header(h_ContentEncodings).front().value(), "gzip");
       }},
      {"folding and blanks", invite({"Subject: first", " \t second", "Supported  :timer,", "  100rel ,replaces"}),
       [](const SipMessage& m) {
          // The line break and the blanks around the fold collapse to a single space: "first",
          // CRLF, space, tab, space, "second" reads as "first second".
          EXPECT_EQ(m.header(h_Subject).value(), "first second");
          // Folding happens before the split at commas, so "timer," with its continuation "100rel
          // ,replaces" is one list of three values. The blanks before the colon are not part of
          // the name.
          ASSERT_EQ(m.header(h_Supporteds).size(), 3u);
          EXPECT_EQ(m.header(h_Supporteds).back().value(), "replaces");
       }},
      {"line ends and blanks around values",
       Data("OPTIONS sip:h SIP/2.0\nSubject:\t  a b \t\nOrganization:x\r\nX-Empty:   \r\nX-Name-Only\r\n :folded\n\n"),
       [](const SipMessage& m) {
          EXPECT_EQ(m.header(h_Subject).value(), "a b");
          EXPECT_EQ(m.header(h_Organization).value(), "x");
          // An extension header without text still counts as one value, which is empty. That
          // differs from list headers such as Supported, where empty values are dropped.
          EXPECT_EQ(m.header(ExtensionHeader("X-Empty")).front().value(), "");
          // The colon may come on the continuation line.
          EXPECT_EQ(m.header(ExtensionHeader("X-Name-Only")).front().value(), "folded");
       }},
      {"merged and repeated lines", invite({"Route: <sip:p1@h;lr>, \"x, y\" <sip:p2@h;lr>", "Route: <sip:p3@h;lr>",
                                            "Contact: sip:a@h;expires=5, <sip:b,c@h>"}),
       [](const SipMessage& m) {
          std::vector<Data> users;
          for (const NameAddr& r : m.header(h_Routes)) users.push_back(r.uri().user());
          // Values from both Route lines end up in one container in the order received. The comma
          // inside the quoted display name "x, y" does not start a new value, so the two lines
          // give three routes and not four.
          EXPECT_EQ(users, (std::vector<Data>{"p1", "p2", "p3"}));
          ASSERT_EQ(m.header(h_Contacts).size(), 2u);
          // Without angle brackets a parameter after the URI belongs to the header and not to the
          // URI, so expires is found on the contact itself.
          EXPECT_EQ(m.header(h_Contacts).front().param(p_expires), 5u);
          EXPECT_EQ(m.header(h_Contacts).back().uri().user(), "b,c");
       }},
      {"commas inside quotes, escapes and nested brackets",
       invite({"Contact: \"a\\\", <b\" <sip:x@h>, <sip:y@h;p=<,>>;q=0.5 , \"c,\" <sip:z@h>"}),
       [](const SipMessage& m) {
          const auto& contacts = m.header(h_Contacts);
          // The escaped quote does not end the display name, so the comma and the "<" after it are
          // plain text. In the second contact the inner "<,>" raises the bracket depth to two, so
          // its comma does not split either. That leaves three values.
          ASSERT_EQ(contacts.size(), 3u);
          // The display name comes back without its quotes and with the escape resolved, so the
          // backslash in the text is gone here.
          EXPECT_EQ(contacts.front().displayName(), "a\", <b");
          EXPECT_EQ(contacts.front().uri().user(), "x");
          EXPECT_EQ(contacts.back().uri().user(), "z");
       }},
      {"via details", invite({"v: SIP/2.0/TCP [2001:db8::9]:5070;branch=z9hG4bKx;received=10.0.0.1;rport=1234;maddr=h;ttl=3",
                              "v: SIP / 2.0 / UDP h2 ; rport ; branch = z9hG4bKy"}),
       [](const SipMessage& m) {
          const Vias& vias = m.header(h_Vias);
          ASSERT_EQ(vias.size(), 3u);
          // Steps over the Via that invite puts first, so the iterator starts at the first Via
          // this row added.
          auto it = ++vias.begin();
          EXPECT_EQ(it->transport(), "TCP");
          // The square brackets that mark an IPv6 address in the text are not part of the host,
          // and the colons inside them are not taken for the port separator.
          EXPECT_EQ(it->sentHost(), "2001:db8::9");
          EXPECT_EQ(it->sentPort(), 5070);
          EXPECT_EQ(it->param(p_received), "10.0.0.1");
          EXPECT_EQ(it->param(p_rport), 1234u);
          EXPECT_EQ(it->param(p_ttl), 3u);
          ++it;
          EXPECT_TRUE(it->exists(p_rport));
          // An rport without a value is present and reads as 0, so exists alone cannot tell
          // whether a port was given. The value has to be read as well.
          EXPECT_EQ(it->param(p_rport), 0u);
          EXPECT_EQ(it->param(p_branch), "z9hG4bKy");
          // The transaction id comes from the topmost Via. The two Vias below it carry branches of
          // their own, which must not be picked.
          EXPECT_EQ(m.getTransactionId(), "z9hG4bK776asdhds");
       }},
      {"auth and numbers",
       invite({"Proxy-Authorization: Digest username=\"bob\", realm=\"b.com\", nonce=\"n1\", uri=\"sip:b.com\", "
               "response=\"0123\", algorithm=MD5, cnonce=\"c\", qop=auth, nc=00000001",
               "Retry-After: 18000 (in a meeting);duration=3600", "Warning: 307 isi.edu \"Session parameter 'foo' not understood\"",
               "RAck: 776656 1 INVITE", "Subscription-State: active;expires=60", "Replaces: 98732@sip.example.com;from-tag=r33th4x0r;to-tag=ff87ff;early-only",
               "Target-Dialog: 7@h;local-tag=a;remote-tag=b", "Accept: application/sdp;level=1, text/*"}),
       [](const SipMessage& m) {
          // The commas between Digest parameters do not split the header into several values: the
          // username, qop and nc read below all belong to this one credential.
          const Auth& a = m.header(h_ProxyAuthorizations).front();
          EXPECT_EQ(a.scheme(), "Digest");
          EXPECT_EQ(a.param(p_username), "bob");
          EXPECT_EQ(a.param(p_qop), "auth");
          // The nonce count stays text, so its leading zeros survive. Read as a number it would
          // come back as 1 and could not be written the same way again.
          EXPECT_EQ(a.param(p_nc), "00000001");
          EXPECT_EQ(m.header(h_RetryAfter).value(), 18000u);
          // The comment in parentheses is separated from both the number before it and the
          // parameter after it, and is returned without the parentheses.
          EXPECT_EQ(m.header(h_RetryAfter).comment(), "in a meeting");
          EXPECT_EQ(m.header(h_RetryAfter).param(p_duration), 3600u);
          EXPECT_EQ(m.header(h_Warnings).front().code(), 307);
          EXPECT_EQ(m.header(h_Warnings).front().hostname(), "isi.edu");
          EXPECT_EQ(m.header(h_Warnings).front().text(), "Session parameter 'foo' not understood");
          EXPECT_EQ(m.header(h_RAck).rSequence(), 776656u);
          EXPECT_EQ(m.header(h_RAck).method(), INVITE);
          EXPECT_EQ(m.header(h_SubscriptionState).param(p_expires), 60u);
          EXPECT_TRUE(m.header(h_Replaces).exists(p_earlyOnly));
          EXPECT_EQ(m.header(h_Replaces).param(p_toTag), "ff87ff");
          EXPECT_EQ(m.header(h_TargetDialog).param(p_remoteTag), "b");
          EXPECT_EQ(m.header(h_Accepts).size(), 2u);
          // The wildcard is kept as the literal subtype "*", so matching against it is left to
          // whoever reads the value.
          EXPECT_EQ(m.header(h_Accepts).back().subType(), "*");
       }},
      {"challenge with a quoted qop list",
       msgText({"SIP/2.0 401 Unauthorized", "Via: SIP/2.0/UDP h;branch=z9hG4bK1", "CSeq: 1 REGISTER",
                "WWW-Authenticate: Digest realm=\"atlanta.com\", domain=\"sip:ss1.carrier.com\", qop=\"auth,auth-int\", "
                "nonce=\"f84f1cec41e6cbe5aea9c8e88d359\", opaque=\"\", stale=FALSE, algorithm=MD5"}),
       [](const SipMessage& m) {
          EXPECT_EQ(m.header(h_StatusLine).statusCode(), 401);
          EXPECT_EQ(m.header(h_StatusLine).reason(), "Unauthorized");
          // A response has no method in its start line, so the method is taken from the CSeq
          // header.
          EXPECT_EQ(m.method(), REGISTER);
          const Auth& c = m.header(h_WWWAuthenticates).front();
          // The quotes are removed, but the comma list inside them stays one string. Code that
          // offers a choice of qop has to split it itself.
          EXPECT_EQ(c.param(p_qop), "auth,auth-int");
          EXPECT_EQ(c.param(p_opaque), "");
          // The flag is returned as the text received, including its case, so a comparison has to
          // allow for FALSE as well as false.
          EXPECT_EQ(c.param(p_stale), "FALSE");
       }},
      {"body framed by Content-Length", invite({"Content-Type: text/plain", "Content-Length: 000000000000005"}, "hello, and more"),
       [](const SipMessage& m) {
          // The zeros in front are accepted and the length is 5, so the 15 bytes after the empty
          // line are cut to the first five. Surplus bytes are not a fault, which is why the body
          // does not count as truncated.
          EXPECT_EQ(m.getRawBody(), "hello");
          EXPECT_FALSE(m.isBodyTruncated());
       }},
      {"leading line breaks and LF-only lines",
       Data("\r\n\r\nOPTIONS sip:h SIP/2.0\nVia: SIP/2.0/UDP h;branch=z9hG4bK2\nCSeq: 2 OPTIONS\n\n"),
       [](const SipMessage& m) { EXPECT_EQ(m.method(), OPTIONS); }},
      {"malformed values throw only when read", invite({"Expires: soon", "Contact: <sip:a@h", "Min-SE: 90"}),
       [](const SipMessage& m) {
          EXPECT_THROW(m.header(h_Expires), ParseException);
          EXPECT_THROW(m.header(h_Contacts).front(), ParseException);
          // A failed parse must not leave a half-filled value behind that a second read would
          // return as if it were good.
          EXPECT_THROW(m.header(h_Contacts).front(), ParseException); // and again
          // One bad header does not spoil the others: Min-SE still reads although Expires and
          // Contact have already thrown.
          EXPECT_EQ(m.header(h_MinSE).value(), 90u);
          // parseAllHeaders reads every value at once, so it is the way to find a bad header
          // early, and it throws here because of Expires and Contact.
          EXPECT_THROW(m.parseAllHeaders(), ParseException);
       }},
   };
   for (const MessageRow& r : rows)
   {
      // Adds the row's name to any failure reported from inside the check, where the line number
      // alone would not tell which text was being read.
      SCOPED_TRACE(r.what);
      auto m = parse(r.text);
      ASSERT_TRUE(m);
      r.check(*m);
   }
}

// Each text here must make SipMessage::make return null. It must neither throw nor hand back a
// partial message, and no ParseException is expected at this stage.
TEST(SipMessage, RefusesWhatCannotBeFramed)
{
   const Data header(std::string(200, 'a'));
   Data manyLines;
   // 257 lines of 8 bytes are only 2,056 bytes, so this text breaks the line limit and stays far
   // below the size limits.
   for (int i = 0; i < 257; ++i) manyLines += "X-H: 1\r\n";
   Data bigSection;
   // Each line is 207 bytes, so 200 of them make 41,400 bytes. That is over 32 KiB while the
   // number of lines stays under 256, so the size limit is the one being tested.
   for (int i = 0; i < 200; ++i) bigSection += "X-H: " + header + "\r\n";
   const std::pair<const char*, Data> rows[] = {
      {"empty", ""},
      {"no start line", "\r\n\r\n"},
      {"bad status code", "SIP/2.0 20 OK\r\n\r\n"},
      {"status code with four digits", "SIP/2.0 2000 OK\r\n\r\n"},
      {"not SIP", "HTTP/1.1 200 OK\r\n\r\n"},
      {"control bytes in the reason phrase", Data("SIP/2.0 401 Unauth\r\0\0: x\r\nRAck: 0\r\n\r\n", 33)},
      {"request without version", "INVITE sip:a@h\r\n\r\n"},
      {"bad request URI", "INVITE <sip:a@h> SIP/2.0\r\n\r\n"},
      {"header line without colon", "OPTIONS sip:h SIP/2.0\r\nVia SIP/2.0/UDP h\r\n\r\n"},
      {"header name not a token", "OPTIONS sip:h SIP/2.0\r\nV(a): x\r\n\r\n"},
      {"continuation first", "OPTIONS sip:h SIP/2.0\r\n  x: y\r\n\r\n"},
      {"lone CR in a value", "OPTIONS sip:h SIP/2.0\r\nSubject: a\rb\r\n\r\n"},
      {"lone CR before the line end", "OPTIONS sip:h SIP/2.0\r\nSubject: a\r \r\n\r\n"},
      {"CR CR LF", "OPTIONS sip:h SIP/2.0\r\nSubject: a\r\r\n\r\n"},
      {"lone CR in a continuation", "OPTIONS sip:h SIP/2.0\r\nSubject: a\r\n b\rc\r\n\r\n"},
      {"blank between name and value", "OPTIONS sip:h SIP/2.0\r\nSub ject: a\r\n\r\n"},
      {"cut in a header line", "OPTIONS sip:h SIP/2.0\r\nSubject: a"},
      {"CR alone where the empty line goes", "OPTIONS sip:h SIP/2.0\r\nSubject: a\r\n\rX: b\r\n\r\n"},
      // Beyond the limits a response cannot be answered (a request can: below).
      {"start line over 8 KiB", "SIP/2.0 200 " + Data(std::string(8200, 'h')) + "\r\n\r\n"},
      {"257 header lines", "SIP/2.0 200 OK\r\n" + manyLines + "\r\n"},
      {"header section over 32 KiB", "SIP/2.0 200 OK\r\n" + bigSection + "\r\n"},
      {"long start line that is no request line", "OPTIONS sip:" + Data(std::string(8200, 'h')) + " SIP/2.0 x\r\n\r\n"},
      {"message over 64 KiB", "OPTIONS sip:h SIP/2.0\r\n\r\n" + Data(std::string(65536, 'b'))},
   };
   for (const auto& [what, text] : rows) EXPECT_FALSE(SipMessage::make(text)) << what;
}

// A request beyond a limit, or with a framing header twice, is kept with
// what an answer needs, its fault, and no body.
TEST(SipMessage, FaultyRequestsAreKeptToBeAnswered)
{
   using Fault = SipMessage::WireFault;
   // These five headers are what an answer is built from, and the checks below depend on them: the
   // Call-ID is "c", the CSeq number is 1, and there are five distinct names.
   const Data ids = "Via: SIP/2.0/UDP h;branch=z9hG4bK1\r\nFrom: <sip:a@h>;tag=1\r\nTo: <sip:b@h>\r\n"
                    "Call-ID: c\r\nCSeq: 1 OPTIONS\r\n";
   Data filler;
   // Every line has a name of its own, X-H0 to X-H299. If one of them were kept in a message over
   // the line limit, the count of header names below would show it.
   for (int i = 0; i < 300; ++i) filler += "X-H" + Data(i) + ": 1\r\n";
   // The order within a text matters. In "300 header lines" the ids come after the filler, so they
   // must be found even past the limit. In "two Call-IDs, then 300 lines" both faults apply and
   // the size fault is the one reported. Content-Length twice is a fault even when both lines say
   // 2, while a second Via is normal because Via is a list.
   const std::tuple<const char*, Data, Fault> rows[] = {
      {"start line over 8 KiB", "OPTIONS sip:" + Data(std::string(8200, 'h')) + " SIP/2.0\r\n" + ids + "\r\n", Fault::RequestUriTooLong},
      {"300 header lines", "OPTIONS sip:h SIP/2.0\r\n" + filler + ids + "\r\n", Fault::HeadersTooLarge},
      {"two Call-IDs", "OPTIONS sip:h SIP/2.0\r\n" + ids + "i: d\r\n\r\n", Fault::RepeatedHeader},
      {"two Call-IDs, then 300 lines", "OPTIONS sip:h SIP/2.0\r\n" + ids + "i: d\r\n" + filler + "\r\n", Fault::HeadersTooLarge},
      {"Content-Length twice", "OPTIONS sip:h SIP/2.0\r\n" + ids + "l: 2\r\nl: 2\r\n\r\nab", Fault::RepeatedHeader},
      {"signed Content-Length", "OPTIONS sip:h SIP/2.0\r\n" + ids + "l: +2\r\n\r\nab", Fault::BadContentLength},
      {"body too short", "OPTIONS sip:h SIP/2.0\r\n" + ids + "l: 3\r\n\r\nab", Fault::BodyTruncated},
      {"Via twice is fine", "OPTIONS sip:h SIP/2.0\r\n" + ids + "v: SIP/2.0/UDP g\r\n\r\n", Fault::None},
   };
   for (const auto& [what, text, fault] : rows)
   {
      auto msg = SipMessage::make(text);
      ASSERT_TRUE(msg) << what;
      EXPECT_EQ(msg->wireFault(), fault) << what;
      // In the rows with two Call-IDs the first one, "c", is kept and the later "i: d" is ignored.
      EXPECT_EQ(msg->header(h_CallId).value(), "c") << what;
      EXPECT_EQ(msg->header(h_CSeq).sequence(), 1u) << what;
      EXPECT_EQ(msg->method(), OPTIONS) << what;
      // BodyTruncated is left out because there the headers are sound and the body is merely
      // short. For the other faults the end of the body cannot be relied on, so nothing may be
      // passed on as a body.
      if (fault != Fault::None && fault != Fault::BodyTruncated)
      {
         EXPECT_TRUE(msg->getRawBody().empty()) << what;
      }
      if (fault == Fault::HeadersTooLarge)
      {
         // Only Via, From, To, Call-ID and CSeq are left, so the 300 filler names have been
         // dropped.
         EXPECT_EQ(msg->getHeaderNames().size(), 5u) << what;
      }
   }
}

// The shortest lines ("a:" LF) reach the line limit in the fewest bytes, and a
// large body leaves the header section the least room: each limit holds to
// the byte there.
TEST(SipMessage, LimitsHoldAtTheirEdges)
{
   auto lines = [](int count) {
      std::string out;
      for (int i = 0; i < count; ++i) out += "a:\n";
      return out;
   };
   const std::string start = "SIP/2.0 200 OK\r\n";
   // Written back as the start line, "X: 1" CRLF, the longest Content-Length
   // line, CRLF and the body: 65,536 bytes with this body.
   constexpr std::size_t kLargestBody = 65536 - 16 - 6 - 28 - 2;
   // The received text is shorter than the encoded one. With the largest body, 65,484 bytes, it is
   // 16 + 6 + 10 + 2 + 65,484 = 65,518 bytes, and one byte more is still under 65,536. That the
   // longer one is refused shows that the limit applies to the size as it would be written back.
   auto withBody = [&start](std::size_t size) {
      return start + "X: 1\r\nl: " + std::to_string(size) + "\r\n\r\n" + std::string(size, 'b');
   };
   // The row with Content-Length in the middle has 257 lines and is still accepted, because the
   // encoder writes that line itself and it does not count toward the 256.
   const std::tuple<const char*, std::string, bool> rows[] = {
      {"256 shortest lines", start + lines(256) + "\n", true},
      {"257 shortest lines", start + lines(257) + "\n", false},
      {"256 shortest lines and Content-Length", start + lines(128) + "l: 0\r\n" + lines(128) + "\n", true},
      {"256 lines, the last past the first 768 bytes", start + "ab:\n" + lines(255) + "\n", true},
      {"257 lines, the first long", start + "X: " + std::string(800, 'v') + "\n" + lines(256) + "\n", false},
      {"largest body", withBody(kLargestBody), true},
      {"one byte more", withBody(kLargestBody + 1), false},
   };
   for (const auto& [what, text, accepted] : rows)
   {
      EXPECT_EQ(SipMessage::make(text) != nullptr, accepted) << what;
   }
}

// Limits count what the encoder writes, so whatever is accepted encodes to
// text that is accepted again (found by fuzzing: the Content-Length line the
// encoder adds used to push 256 lines over the limit).
// A header lookup per line that scanned every earlier name made framing
// quadratic in the number of distinct extension names (about 400 times the
// cost of the repeated name here). The check is a generous ratio of two
// framings of equal size, not a speed target.
TEST(SipMessage, ManyDistinctHeaderNamesCostWhatOneRepeatedNameCosts)
{
   // The four-digit number gives both variants the same length in every line. 250 lines of 54
   // bytes stay within the line limit and the 32 KiB of the header section, so both texts are
   // accepted.
   auto text = [](bool distinct) {
      std::string m = "OPTIONS sip:a SIP/2.0\r\n";
      for (int i = 0; i < 250; ++i)
      {
         // One length and a long common prefix: the worst case for a scan.
         char line[96];
         std::snprintf(line, sizeof line, "X-Extension-Header-With-A-Long-Common-Prefix-%04d: v\r\n", distinct ? i : 0);
         m += line;
      }
      return m + "\r\n";
   };
   // Takes the fastest of 15 trials with 20 framings each. Interruptions by other work can only
   // make a trial slower, so the minimum is steadier than a mean.
   auto cost = [](const std::string& m) {
      auto best = std::chrono::steady_clock::duration::max();
      for (int trial = 0; trial < 15; ++trial)
      {
         const auto start = std::chrono::steady_clock::now();
         for (int i = 0; i < 20; ++i)
         {
            auto msg = SipMessage::make(m);
            // A refused text would be framed quickly and look cheap, so it is reported as the
            // longest possible time instead.
            if (!msg) return std::chrono::steady_clock::duration::max();
         }
         best = std::min(best, std::chrono::steady_clock::now() - start);
      }
      return best;
   };
   const std::string distinct = text(true);
   const std::string repeated = text(false);
   ASSERT_EQ(distinct.size(), repeated.size());
   auto msg = SipMessage::make(distinct);
   ASSERT_TRUE(msg);
   EXPECT_EQ(msg->getHeaderNames().size(), 250u);
   // Finds the last of the 250 names, written in lower case, so the lookup must ignore case
   // however it is organised.
   EXPECT_EQ(msg->header(ExtensionHeader("x-extension-header-with-a-long-common-prefix-0249")).front().value(), "v");
   // One past the last name, and different from the stored ones only in its final digits, so a
   // lookup that compared just a prefix or a hash would find it by mistake.
   EXPECT_FALSE(msg->exists(ExtensionHeader("X-Extension-Header-With-A-Long-Common-Prefix-0250")));
   const auto distinctCost = cost(distinct);
   const auto repeatedCost = cost(repeated);
   // A factor of 25 leaves room for slow or busy machines, yet is far below the ratio of about 400
   // that a scan of all earlier names causes.
   EXPECT_LT(distinctCost, 25 * repeatedCost) << "distinct " << distinctCost.count() << " vs repeated "
                                             << repeatedCost.count();
}

TEST(SipMessage, AcceptedMessagesAtTheLimitsEncodeToAcceptedText)
{
   Data lines;
   // Sits exactly at the limit of 256 lines. The encoder will add a Content-Length line, and the
   // result must still be accepted.
   for (int i = 0; i < 256; ++i) lines += "X-H:" + Data(i) + "\n";
   const Data atLineLimit = "OPTIONS sip:h SIP/2.0\n" + lines + "\n";
   Data bigLines;
   for (int i = 0; i < 150; ++i) bigLines += "X-H:" + Data(std::string(200, 'a')) + "\n";
   // Fits as received; with CRLF line ends and blanks after the colons it
   // would not, so it is refused rather than accepted unencodable.
   const Data head = "OPTIONS sip:h SIP/2.0\n" + bigLines + "\n";
   // The text is padded to 65,526 bytes, ten below the limit. Encoding adds a blank and a CR to
   // each of the 150 lines, so 300 bytes from those lines alone, which carries it past 65,536.
   const Data grows = head + Data(std::string(65526 - head.size(), 'b'));
   ASSERT_LE(grows.size(), 65536u);
   EXPECT_FALSE(SipMessage::make(grows));
   auto m = SipMessage::make(atLineLimit);
   ASSERT_TRUE(m);
   auto back = SipMessage::make(m->encoded());
   ASSERT_TRUE(back);
   // Encoding must be stable after the first pass: parsing the output and encoding it again gives
   // the same bytes.
   EXPECT_EQ(back->encoded(), m->encoded());
}

// Both messages are framed without complaint. The number of values in a list and of parameters on
// a value is only checked when the header is read, so the exception appears there.
TEST(SipMessage, ListAndParameterLimitsThrowOnAccess)
{
   Data contacts = "Contact: <sip:a@h>";
   // Together with the first contact this makes 129 values.
   for (int i = 0; i < 128; ++i) contacts += ", <sip:a@h>";
   Data params = "Contact: <sip:a@h>";
   for (int i = 0; i < 65; ++i) params += ";p" + Data(i);
   auto m = parse(invite({contacts.c_str()}));
   EXPECT_THROW(m->header(h_Contacts), ParseException);
   m = parse(invite({params.c_str()}));
   EXPECT_THROW(m->header(h_Contacts).front(), ParseException);
}

// What each value of a list reads as: "!" for one that throws.
template <class Container, class Read>
std::vector<std::string> listed(const Container& values, Read read)
{
   // Collects plain strings, so the result stays usable after the message it was read from is
   // gone.
   std::vector<std::string> out;
   // The iterator is written out so that the dereference happens inside the try block. A
   // range-based for would dereference before entering its body, and the exception from one bad
   // value would end the whole list instead of giving one "!".
   for (auto it = values.begin(); it != values.end(); ++it)
   {
      try
      {
         out.push_back(read(*it));
      }
      catch (const ParseException&)
      {
         out.push_back("!");
      }
   }
   return out;
}

// Where a list header's values begin and end: commas split only outside
// quoted-strings and angle brackets, blanks around values go, empty values
// are dropped, and every line of the header adds its values in order.
TEST(SipMessage, CommaListsSplitWhereTheGrammarSays)
{
   using Values = std::vector<std::string>;
   // The two readers cover a list of plain tokens and a list of addresses, so the same splitting
   // rules are checked for both kinds of value.
   const auto tokens = [](const SipMessage& m) {
      return listed(m.header(h_Supporteds), [](const Token& t) { return t.value().str(); });
   };
   const auto users = [](const SipMessage& m) {
      return listed(m.header(h_Contacts), [](const NameAddr& n) { return n.uri().user().str(); });
   };
   struct Row
   {
         std::vector<const char*> lines;
         std::function<Values(const SipMessage&)> read;
         Values expected;
   };
   // An expected "!" still counts as a value: it shows that the split found the item and that only
   // its own content is bad. In "a;p=<x,y>, b" the brackets hide the first comma, so the result is
   // "!" and "b", not three values.
   const Row rows[] = {
      {{"Supported: a,b"}, tokens, {"a", "b"}},
      {{"Supported:  a ,\tb , c  "}, tokens, {"a", "b", "c"}},
      {{"Supported: a,,b, ,c"}, tokens, {"a", "b", "c"}},
      {{"Supported: ,a,"}, tokens, {"a"}},
      {{"Supported: ,"}, tokens, {}},
      {{"Supported: a, b", "Supported: c", "Supported: ,d,e"}, tokens, {"a", "b", "c", "d", "e"}},
      {{"Supported: a;p=\"x,y\", b"}, tokens, {"a", "b"}},
      {{"Supported: a;p=\"x\\\",y\", b"}, tokens, {"a", "b"}},
      // Bare tokens first, then an item with more: the split goes on from it.
      {{"Supported: a, b;p=\"x,y\" , c"}, tokens, {"a", "b", "c"}},
      // Every token byte, in tokens shorter and longer than a 16-byte word;
      // a byte that is not one ends the bare token wherever it falls.
      {{"Supported: a_b!c%d*e+f`g'h~i.j-k9Z, x"}, tokens, {"a_b!c%d*e+f`g'h~i.j-k9Z", "x"}},
      {{"Supported: abcdefghijklmnopqrstuvwxyz-0123456789.ABCDEFGHIJKLMNOPQRSTUVWXYZ,x"},
       tokens,
       {"abcdefghijklmnopqrstuvwxyz-0123456789.ABCDEFGHIJKLMNOPQRSTUVWXYZ", "x"}},
      {{"Supported: abcdefghijklmno/q, r"}, tokens, {"!", "r"}},
      {{"Supported: abcdefghijklmnop@q, r"}, tokens, {"!", "r"}},
      {{"Supported: a[b, c{d, e^f, g|h, i\\j, k#l, m$n, o&p, q?r, s:t"}, tokens, {"!", "!", "!", "!", "!", "!", "!", "!", "!", "!"}},
      {{"Supported: caf\xC3\xA9, x"}, tokens, {"!", "x"}},
      // Bad values throw alone; the split does not depend on them.
      {{"Supported: a b, c"}, tokens, {"!", "c"}},
      {{"Supported: a, b c,d"}, tokens, {"a", "!", "d"}},
      {{"Supported: a;p=<x,y>, b"}, tokens, {"!", "b"}},
      {{"Supported: a>, b"}, tokens, {"!", "b"}},
      {{"Supported: a, \"b,c"}, tokens, {"a", "!"}},
      // An escape as the last byte of a quoted-string drops what follows it.
      {{"Supported: a, \"b\\"}, tokens, {"a"}},
      {{"Contact: <sip:a,1@h;x=1>, sip:b@h"}, users, {"a,1", "b"}},
      {{"Contact: \"x, <y>\" <sip:a@h>,\"z\"<sip:b@h>"}, users, {"a", "b"}},
      {{"Contact: <sip:a@h>", "Contact: <sip:b@h>, <sip:c@h>"}, users, {"a", "b", "c"}},
      // Each line is split on its own: an open bracket ends with its line.
      {{"Contact: <sip:a@h>,<sip:b@h", "Contact: <sip:c@h>"}, users, {"a", "!", "c"}},
      {{"Contact: <sip:a@h>, <sip:b@h>>, <sip:c@h>"}, users, {"a", "!", "c"}},
   };
   for (const Row& row : rows)
   {
      // Puts the text together by hand because invite takes an initializer_list, which cannot be
      // made from the row's vector.
      Data text;
      for (const char* l : kInviteHead) text += Data(l) + "\r\n";
      for (const char* l : row.lines) text += Data(l) + "\r\n";
      auto m = parse(text + "\r\n");
      ASSERT_TRUE(m);
      EXPECT_EQ(row.read(*m), row.expected) << row.lines.front();
   }

   // Headers that are not lists keep their commas.
   auto m = parse(invite({"Date: Thu, 21 Feb 2002 13:02:03 GMT", "Subject: a, b", "X-List: a, b"}));
   EXPECT_EQ(m->header(h_Date).value(), "Thu, 21 Feb 2002 13:02:03 GMT");
   EXPECT_EQ(m->header(h_Subject).value(), "a, b");
   // A header of unknown type is never split, as nothing says whether a comma separates values in
   // it. Its lines are kept whole.
   EXPECT_EQ(m->header(ExtensionHeader("X-List")).front().value(), "a, b");
   // A list over the limit throws on every access, not only the first.
   Data many = "Supported: t";
   for (int i = 0; i < 128; ++i) many += ",t";
   m = parse(invite({many.c_str()}));
   EXPECT_THROW(m->header(h_Supporteds), ParseException);
   EXPECT_THROW(m->header(h_Supporteds), ParseException);
   EXPECT_THROW(m->parseAllHeaders(), ParseException);
}

TEST(SipMessage, HeaderAccessCreatesOrThrows)
{
   auto m = parse(invite({"x-custom: one", "X-Custom: two"}));
   // A const view of the same message. Which of the two names is used below decides what happens
   // to a missing header: through c it throws, through m it is created.
   const SipMessage& c = *m;
   EXPECT_FALSE(c.exists(h_Expires));
   EXPECT_THROW(c.header(h_Expires), ParseException);
   EXPECT_FALSE(c.exists(h_Expires)); // const access created nothing
   // The header is missing at this point, so the access creates it and the assignment fills it in.
   m->header(h_Expires).value() = 30;
   EXPECT_TRUE(c.exists(h_Expires));
   m->remove(h_Expires);
   EXPECT_FALSE(c.exists(h_Expires));

   // Extension headers: case ignored, lines kept as separate values.
   ASSERT_TRUE(c.exists(ExtensionHeader("X-CUSTOM")));
   // The two lines differ in the case of their names but belong to one header with two values, in
   // the order received.
   EXPECT_EQ(c.header(ExtensionHeader("x-Custom")).size(), 2u);
   EXPECT_EQ(c.header(ExtensionHeader("x-Custom")).back().value(), "two");
   // The constructor checks that the name is a token, so a blank, a colon or a line break can
   // never get into a header name and from there into encoded text.
   EXPECT_THROW(ExtensionHeader("bad name"), ParseException);
   EXPECT_THROW(ExtensionHeader("X:\r\n"), ParseException);
   // Removes the header with all its lines, not just the first one.
   m->remove(ExtensionHeader("X-Custom"));
   EXPECT_FALSE(c.exists(ExtensionHeader("X-Custom")));

   EXPECT_EQ(Headers::getType("cAlL-iD"), Headers::CallID);
   // Compact names are matched without regard to case as well. A single letter with no meaning,
   // such as "z" below, is UNKNOWN and not an error.
   EXPECT_EQ(Headers::getType("I"), Headers::CallID);
   EXPECT_EQ(Headers::getType("WWW-Authenticate"), Headers::WWWAuthenticate);
   EXPECT_EQ(Headers::getType("X-Foo"), Headers::UNKNOWN);
   EXPECT_EQ(Headers::getType("z"), Headers::UNKNOWN);
}

// Parsed values live in memory of their message: whatever leaves it (copies
// of the message or of a header, values moved out, the message moved) must
// stay valid once the message is gone. Run under ASan this shows misuse.
TEST(SipMessage, WhatLeavesAMessageOutlivesIt)
{
   Data routes = "Route: <sip:r0@h;lr>";
   // With r0 this makes 60 routes, which the size check on the moved container relies on.
   for (int i = 1; i < 60; ++i) routes += ", <sip:r" + Data(i) + "@h;lr>"; // more than the arena holds
   // Kept as a std::string so that the first line can be swapped for another request line. The
   // position of the first CRLF is the length of that line.
   std::string head(invite({"Contact: <sip:a@h>, <sip:b@h>", "X-A-Rather-Long-Extension-Name: v", routes.c_str(),
                            "Supported: a-rather-long-option-tag, timer",
                            "Content-Type: text/plain;charset=a-rather-long-charset-name"})
                        .c_str());
   // A Request-URI with parameters and a host too long to be held inline.
   head.replace(0, head.find("\r\n"), "INVITE sip:bob@a-rather-long-host.biloxi.example.com;transport=tcp;lr SIP/2.0");
   const Data text(head);
   const ExtensionHeader ext("X-A-Rather-Long-Extension-Name");

   auto m = parse(text);
   m->parseAllHeaders();
   const SipMessage& c = *m;
   c.header(ext); // a container for the extension header, its value not yet parsed
   // Both this copy and the copy of the contacts have to be taken before the moves below.
   // Afterwards the Contact header of m has been moved from and would no longer hold the two
   // values expected at the end.
   SipMessage copy(*m);
   NameAddrs contacts = m->header(h_Contacts);
   NameAddrs moved = std::move(m->header(h_Contacts));
   NameAddrs assigned;
   assigned = std::move(m->header(h_Routes));
   // Single values whose parameters sit in the message's memory: moved out
   // whole, moved into a value that has parameters of its own, swapped.
   NameAddr from = std::move(m->header(h_From));
   // A copy first, so that via already has a branch parameter of its own when the move below is
   // assigned over it. The old parameters must be released and the new ones taken over.
   Via via = m->header(h_Vias).front();
   via = std::move(m->header(h_Vias).front());
   NameAddr swapped(Data("<sip:s@h;transport=tcp>;expires=5"));
   // This message is not parsed up front, so its values are parsed when first touched and then
   // leave it at once. That is a different path from m, where all headers were parsed before.
   auto other = parse(text);
   std::swap(swapped, other->header(h_From));
   // Values whose parts view the message's text, moved and copied out.
   Via swappedVia;
   std::swap(swappedVia, other->header(h_Vias).front());
   Tokens supported = std::move(other->header(h_Supporteds));
   const CallId callId = other->header(h_CallId);
   const Uri requestUri = other->header(h_RequestLine).uri();
   RequestLine requestLine = std::move(other->header(h_RequestLine));
   const Mime copiedType = other->header(h_ContentType);
   Mime movedType = std::move(other->header(h_ContentType));
   // Ends the memory behind the swapped, moved and copied values taken from this message. They are
   // not looked at until the checks further down.
   other.reset();
   // The temporary message is destroyed at the end of this statement, so the copy can keep nothing
   // that points into it. The same holds for the move assignment two lines below.
   SipMessage target = *parse(text);
   // Gives target a parsed header before it is assigned over, so the assignment also has to
   // dispose of values that live in the old memory.
   target.header(h_Vias);
   target = std::move(*parse(text));
   // Parsed headers of a message that is gone, moved out of it.
   auto source = parse(text);
   source->parseAllHeaders();
   SipMessage movedOut(std::move(*source));
   // What is left behind is an empty message, safe to read.
   EXPECT_FALSE(source->exists(h_Routes));
   EXPECT_FALSE(source->exists(ext));
   // A message that was moved from has no start line and no headers. The Content-Length line is
   // still there because the encoder always writes it.
   EXPECT_EQ(source->encoded(), "Content-Length: 0\r\n\r\n");
   source.reset();
   // From here on each source message is gone, so the checks below read only what was copied,
   // moved or swapped out in time.
   m.reset();

   EXPECT_EQ(copy.header(h_Contacts).back().uri().user(), "b");
   EXPECT_EQ(copy.header(ext).front().value(), "v");
   EXPECT_EQ(contacts.front().uri().user(), "a");
   EXPECT_EQ(moved.back().uri().user(), "b");
   ASSERT_EQ(assigned.size(), 60u);
   EXPECT_EQ(assigned.back().uri().user(), "r59");
   EXPECT_EQ(target.header(h_Routes).back().uri().user(), "r59");
   EXPECT_EQ(target.encoded(), copy.encoded());
   EXPECT_EQ(movedOut.header(h_Routes).back().uri().user(), "r59");
   EXPECT_EQ(movedOut.header(h_Contacts).front().uri().user(), "a");
   EXPECT_EQ(movedOut.encoded(), copy.encoded());
   EXPECT_EQ(from.param(p_tag), "1928301774");
   EXPECT_EQ(via.param(p_branch), "z9hG4bK776asdhds");
   EXPECT_EQ(swapped.uri().user(), "alice");
   EXPECT_EQ(swapped.param(p_tag), "1928301774");
   // The expires parameter went to the other message in the swap. Finding it here would mean that
   // the parameters had been merged instead of exchanged.
   EXPECT_FALSE(swapped.exists(p_expires));
   EXPECT_EQ(swappedVia.sentHost(), "pc33.atlanta.example.com");
   ASSERT_EQ(supported.size(), 2u);
   EXPECT_EQ(supported.front().value(), "a-rather-long-option-tag");
   EXPECT_EQ(callId.value(), "a84b4c76e66710@pc33.atlanta.example.com");
   // The same address reached through five routes: a copied URI, a moved request line, and the
   // request lines of a moved, an assigned and a copied message.
   for (const Uri* uri : std::initializer_list<const Uri*>{&requestUri, &requestLine.uri(), &movedOut.header(h_RequestLine).uri(),
                          &target.header(h_RequestLine).uri(), &copy.header(h_RequestLine).uri()})
   {
      EXPECT_EQ(uri->host(), "a-rather-long-host.biloxi.example.com");
      EXPECT_EQ(uri->param(p_transport), "tcp");
      EXPECT_TRUE(uri->exists(p_lr));
   }
   for (const Mime* type : std::initializer_list<const Mime*>{&copiedType, &movedType, &copy.header(h_ContentType),
                                                              &movedOut.header(h_ContentType)})
   {
      EXPECT_EQ(type->param("charset"), "a-rather-long-charset-name");
   }
}

// A message drops the header values that only view its text with its
// memory, without their destructors. Every way a value can come to own
// memory after the parse must still free it: a leak or a use after free here
// shows under the sanitizers, and debug builds check each dropped header.
TEST(SipMessage, ValuesThatCameToOwnMemoryAreFreedWithTheMessage)
{
   const Data text = invite({"Supported: a-rather-long-option-tag-beyond-inline-text, timer",
                             "Supported: another-long-option-tag, second-long-option-tag-text, x",
                             "Allow: INVITE, ACK", "Event: a-rather-long-event-package-name;id=1",
                             "Expires: 3600", "Retry-After: 120 (a comment long enough for the heap)",
                             "User-Agent: a rather long user agent text, beyond inline text",
                             "Contact: \"A \\\"quoted\\\" long display name\" <sip:user:a-long-password@h?Subject=x>",
                             "Route: <sip:proxy.a-rather-long-domain.example.com;lr>"});
   // The text has 32 characters before the number is added, long enough that it cannot be stored
   // inside the value object and has to own memory. With a short text these rows would pass
   // without testing anything.
   const auto longText = [](int i) { return Data("a-value-well-beyond-inline-text-") + Data(i); };
   struct Row
   {
         const char* what;
         // Receives the owning pointer by reference, so a row can destroy the message itself and
         // then read what it took from it. The result is a std::string, which does not depend on
         // the message.
         std::function<std::string(std::unique_ptr<SipMessage>&)> act;
         std::string expected;
   };
   const Row rows[] = {
      {"nothing touched (multi-line lists grew while framed, parts parsed onto the heap)",
       [](auto&) { return std::string(); }, ""},
      {"copy of the message, original dropped first",
       [](auto& m) {
          // Copies first, drops the original, and only then reads. The last Supported value is "x"
          // from the second line, so both lines must have been carried over.
          SipMessage copy(*m);
          m.reset();
          return copy.header(h_Supporteds).back().value().str();
       },
       "x"},
      {"message copy-assigned over a parsed one",
       [&text](auto& m) {
          // The target has all its own headers parsed before the assignment, so the old values
          // have to be released while the new ones arrive.
          auto other = SipMessage::make(text);
          other->parseAllHeaders();
          *other = *m;
          return other->header(h_Event).value().str();
       },
       "a-rather-long-event-package-name"},
      {"copy of a container read through a const message",
       [](auto& m) {
          // std::as_const selects the const overload of header, which reads without marking the
          // header as changed. The container copied from it must still own its values.
          const NameAddrs contacts = std::as_const(*m).header(h_Contacts);
          return contacts.front().displayName().str();
       },
       "A \"quoted\" long display name"},
      {"value moved out",
       [](auto& m) {
          // The value moved from stays in the list and is destroyed along with the message, so the
          // two must not share memory.
          const Token t = std::move(m->header(h_Supporteds).front());
          return t.value().str();
       },
       "a-rather-long-option-tag-beyond-inline-text"},
      {"bare token read through a const message",
       [](auto& m) { return std::as_const(*m).header(h_Supporteds).front().value().str(); },
       "a-rather-long-option-tag-beyond-inline-text"},
      {"parameter added",
       [&longText](auto& m) {
          // Assigning through param creates the parameter on a value that until now only viewed
          // the message text. The long id makes that value an owner of memory.
          m->header(h_Allows).back().param(p_id) = longText(0);
          return encodeToData(m->header(h_Allows).back()).str();
       },
       "ACK;id=a-value-well-beyond-inline-text-0"},
      {"number given a parameter",
       [&longText](auto& m) {
          m->header(h_Expires).param(p_id) = longText(1);
          return encodeToData(m->header(h_Expires)).str();
       },
       "3600;id=a-value-well-beyond-inline-text-1"},
      {"value text set",
       [&longText](auto& m) {
          m->header(h_UserAgent).setValue(longText(2));
          // Changes a URI nested inside a contact. The row does not return it, but the message is
          // encoded and destroyed after the row, and both have to cope with it.
          m->header(h_Contacts).front().uri().setHost(longText(3));
          return m->header(h_UserAgent).value().str();
       },
       "a-value-well-beyond-inline-text-2"},
      {"list grown past the arena",
       [&longText](auto& m) {
          // The list starts with INVITE and ACK and ends with 202 values, so its storage has to be
          // moved several times while old and new values are in it.
          for (int i = 0; i < 200; ++i) m->header(h_Allows).push_back(Token(longText(i)));
          return m->header(h_Allows).back().value().str();
       },
       "a-value-well-beyond-inline-text-199"},
      {"value erased (the rest move down)",
       [](auto& m) {
          // The remaining four values each move down by one place, so "timer" comes first and the
          // freed last place must not be released twice.
          m->header(h_Supporteds).erase(m->header(h_Supporteds).begin());
          return m->header(h_Supporteds).front().value().str();
       },
       "timer"},
      {"header replaced",
       [&longText](auto& m) {
          Tokens other;
          other.push_back(Token(longText(4)));
          m->header(h_Supporteds) = other;
          return m->header(h_Supporteds).front().value().str();
       },
       "a-value-well-beyond-inline-text-4"},
      {"header replaced by a moved container",
       [&longText](auto& m) {
          NameAddrs other;
          other.push_back(NameAddr(Uri("sip:" + longText(5) + "@h")));
          m->header(h_Routes) = std::move(other);
          return m->header(h_Routes).front().uri().user().str();
       },
       "a-value-well-beyond-inline-text-5"},
      {"message moved",
       [](auto& m) {
          SipMessage moved(std::move(*m));
          m.reset();
          return moved.header(h_Event).value().str();
       },
       "a-rather-long-event-package-name"},
      {"message move-assigned, then the source dropped",
       [&text](auto& m) {
          auto target = SipMessage::make(text);
          target->parseAllHeaders();
          *target = std::move(*m);
          m.reset();
          return target->header(h_Routes).front().uri().host().str();
       },
       "proxy.a-rather-long-domain.example.com"},
   };
   // With true, the row changes values that are already parsed. With false, the header is still
   // mere text when the row first touches it, so both ways of coming to own memory are covered.
   for (const bool parsedFirst : {true, false})
   {
      for (const Row& row : rows)
      {
         // A fresh message for each row, since a row may change, empty or destroy it. It is
         // destroyed at the end of the pass, which is when a leak or a double release would be
         // reported.
         auto m = parse(text);
         if (parsedFirst) m->parseAllHeaders();
         EXPECT_EQ(row.act(m), row.expected) << row.what << (parsedFirst ? ", all parsed first" : "");
         // Some rows reset the pointer, so there may be no message left to encode.
         if (m)
         {
            // A message whose values were changed or moved out must still be fit to encode, not
            // just to destroy.
            EXPECT_NO_THROW(m->encoded()) << row.what;
         }
      }
   }
}

// The line scan reads the text a word at a time: names, colons, line ends
// and stray CRs are found wherever they fall, up to the last byte.
TEST(SipMessage, FramingFindsEveryByteAtEveryOffset)
{
   // Lengths from 1 to 40 shift the colon and the line end one byte at a time, so they fall on
   // each position of a word and on both sides of its boundary.
   for (std::size_t k = 1; k <= 40; ++k)
   {
      const std::string name = "Y" + std::string(k - 1, 'n');
      const std::string value(k, 'v');
      const Data line = Data(name) + ":" + Data(value);
      auto m = parse(invite({line.c_str()}));
      ASSERT_TRUE(m) << k;
      EXPECT_EQ(m->header(ExtensionHeader(name.c_str())).front().value(), value.c_str()) << k;
      // A bare LF ends a line too; the last line may end the datagram.
      auto lf = SipMessage::make(Data("OPTIONS sip:h SIP/2.0\n") + line + "\n");
      ASSERT_TRUE(lf) << k;
      EXPECT_EQ(lf->header(ExtensionHeader(name.c_str())).front().value(), value.c_str()) << k;
      // A CR anywhere but before the LF refuses the message.
      for (std::size_t at = 0; at <= value.size(); ++at)
      {
         std::string bad = value;
         // The insert position runs from 0 to the length of the value, so k + 1 places are tried.
         // The last one puts the stray CR right before the CRLF.
         bad.insert(at, 1, '\r');
         EXPECT_FALSE(SipMessage::make(invite({(name + ": " + bad).c_str()}))) << k << " " << at;
      }
      // Blanks around the colon and at the end of the value are not kept.
      auto blanks = parse(invite({(name + " \t: " + value + " \t").c_str()}));
      ASSERT_TRUE(blanks) << k;
      EXPECT_EQ(blanks->header(ExtensionHeader(name.c_str())).front().value(), value.c_str()) << k;
      // However far the blanks push the value (and its end) along the line.
      const std::string spaced = "Subject:" + std::string(k, ' ') + "v" + std::string(k, '\t');
      // With k blanks before the value and k tabs after it, the distance between colon and value
      // and between value and line end grows together, up to 40 bytes each.
      auto far = parse(invite({spaced.c_str()}));
      ASSERT_TRUE(far) << k;
      EXPECT_EQ(far->header(h_Subject).value(), "v") << k;
   }
}

TEST(SipMessage, UnchangedHeadersGoOutAsReceived)
{
   // Odd spacing and compact names survive; Content-Length is recomputed.
   const Data text = msgText({"MESSAGE sip:b@h SIP/2.0", "v: SIP/2.0/UDP  h ;branch=z9hG4bK1", "f:<sip:a@h>;tag=1",
                              "t: sip:b@h", "i: x", "CSeq: 1   MESSAGE", "X-Thing:  odd ,, value",
                              "Subject: folded", "  line", "Content-Length: 99"},
                             "hi");
   auto m = parse(text);
   const Data out = m->encoded();
   // What differs from the input is only the framing: one blank after each colon ("f:<" becomes
   // "f: <"), the fold joined with one space, and Content-Length 99 replaced by the true 2. Blanks
   // inside a value, as in "1   MESSAGE", and the compact names stay.
   EXPECT_EQ(out, msgText({"MESSAGE sip:b@h SIP/2.0", "v: SIP/2.0/UDP  h ;branch=z9hG4bK1", "f: <sip:a@h>;tag=1",
                           "t: sip:b@h", "i: x", "CSeq: 1   MESSAGE", "X-Thing: odd ,, value",
                           "Subject: folded line", "Content-Length: 2"},
                          "hi"));
   // Reading through a const message changes nothing.
   m->parseAllHeaders();
   EXPECT_EQ(m->encoded(), out);
   // A changed header is written from its value, under its full name.
   m->header(h_Vias).front().setSentPort(5070);
   auto back = parse(m->encoded());
   EXPECT_EQ(back->encoded(), m->encoded());
   // Setting the port marks the Via as changed, so it is now built from its parts: "v" becomes
   // "Via", the extra blanks go, and the port appears after the host.
   EXPECT_NE(m->encoded().find("Via: SIP/2.0/UDP h:5070;branch=z9hG4bK1\r\n"), Data::npos);
}

// Builds a request with no text behind it. Each access through a non-const message creates the
// header, and the expected text then fixes the order and form in which the headers are written.
TEST(SipMessage, BuiltMessagesRoundTrip)
{
   SipMessage m;
   RequestLine& rl = m.header(h_RequestLine);
   rl = RequestLine(SUBSCRIBE, Uri(Data("sip:presence@example.com")));
   Via via;
   via.setSentHost("192.0.2.1");
   via.param(p_branch) = "z9hG4bKabc";
   // A flag parameter has no value, so it is written as ";rport" and not as ";rport=0".
   via.setFlag(p_rport);
   m.header(h_Vias).push_back(via);
   m.header(h_From) = NameAddr(Data("\"A\" <sip:a@example.com>;tag=t1"));
   m.header(h_To) = NameAddr(Data("<sip:presence@example.com>"));
   m.header(h_CallId).setValue("cid-1");
   m.header(h_CSeq) = CSeqCategory(SUBSCRIBE, 7);
   m.header(h_MaxForwards).value() = 70;
   m.header(h_Event).setValue("dialog");
   m.header(h_Expires).value() = 3600;
   m.header(h_Accepts).push_back(Mime("application", "dialog-info+xml"));
   m.header(h_Supporteds).push_back(Token(Data("timer")));
   m.header(h_Supporteds).push_back(Token(Data("replaces")));
   m.header(h_ContentLength).value() = 1234; // ignored: the encoder writes the real length

   const Data text = m.encoded();
   // The headers come out in the order in which they were first created. The Via transport was
   // never set and is written as UDP, and the two Supported values share one line.
   EXPECT_EQ(text, msgText({"SUBSCRIBE sip:presence@example.com SIP/2.0", "Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bKabc;rport",
                            "From: \"A\" <sip:a@example.com>;tag=t1", "To: <sip:presence@example.com>",
                            "Call-ID: cid-1", "CSeq: 7 SUBSCRIBE", "Max-Forwards: 70", "Event: dialog", "Expires: 3600",
                            "Accept: application/dialog-info+xml", "Supported: timer, replaces", "Content-Length: 0"}));
   auto back = parse(text);
   EXPECT_EQ(back->header(h_CSeq), m.header(h_CSeq));
   EXPECT_EQ(back->header(h_From), m.header(h_From));
   EXPECT_EQ(back->header(h_Supporteds).size(), 2u);
   EXPECT_EQ(back->encoded(), text);
   EXPECT_EQ(SipMessage(*back).encoded(), text); // copies too
}

TEST(SipMessage, BriefForms)
{
   auto req = parse(invite({}));
   // The last field tells a parsed message, "wire", from one built in code, "tu". The id and the
   // sequence come from the top Via and the CSeq.
   EXPECT_EQ(req->brief(), "SipReq:  INVITE sip:bob@biloxi.example.com tid=z9hG4bK776asdhds cseq=314159 INVITE from(wire)");
   SipMessage resp;
   resp.header(h_StatusLine) = StatusLine(180, "Ringing");
   // Copies headers from one message into another, as is done when a response is made for a
   // request.
   resp.header(h_Vias) = req->header(h_Vias);
   resp.header(h_CSeq) = req->header(h_CSeq);
   EXPECT_EQ(resp.brief(), "SipResp: 180 tid=z9hG4bK776asdhds cseq=314159 INVITE from(tu)");
   std::ostringstream os;
   os << resp;
   EXPECT_EQ(os.str(), resp.brief().str());
   // A malformed CSeq leaves the field empty instead of throwing.
   auto bad = parse(msgText({"BYE sip:h SIP/2.0", "CSeq: x"}));
   // There is no Via either, so the transaction id is empty too. The short form is meant for log
   // output and must not throw because of a bad message.
   EXPECT_EQ(bad->brief(), "SipReq:  BYE sip:h tid= cseq= from(wire)");
}

TEST(SipMessage, BodiesThroughTheRegistry)
{
   auto m = parse(invite({"Content-Type: application/x-unknown", "Content-Length: 3"}, "abc"));
   const Contents* body = m->getContents();
   ASSERT_TRUE(body);
   // A type without a parser of its own gives an OctetContents that holds the bytes as received
   // and remembers the Content-Type.
   EXPECT_EQ(body->getType(), Mime("application", "x-unknown"));
   EXPECT_EQ(dynamic_cast<const OctetContents*>(body)->getOctets(), "abc");
   // Without a Content-Type and a body there is nothing to parse, and the result is null rather
   // than an empty object.
   EXPECT_FALSE(parse(invite({}))->getContents());

   // Setting a body sets Content-Type and Content-Length.
   m->setContents(std::make_unique<OctetContents>(Data("12345"), Mime("text", "plain")));
   auto back = parse(m->encoded());
   EXPECT_EQ(back->header(h_ContentType), Mime("text", "plain"));
   EXPECT_EQ(back->header(h_ContentLength).value(), 5u);
   EXPECT_EQ(back->getRawBody(), "12345");
   // Setting a null body removes the body together with its Content-Type, so no type is left that
   // describes nothing. Content-Length is still written, as 0.
   m->setContents(std::unique_ptr<Contents>());
   EXPECT_FALSE(m->exists(h_ContentType));
   EXPECT_NE(m->encoded().find("Content-Length: 0\r\n"), Data::npos);
}

TEST(SipFrag, NotifyBodies)
{
   // A fragment may stop after the start line, with or without a line end, or after its headers
   // without the empty line. In the last form the nested body also contains a status line, and the
   // code must still be 100 from the first line.
   const std::pair<Data, int> forms[] = {
      {"SIP/2.0 200 OK", 200},
      {"SIP/2.0 180 Ringing\r\n", 180},
      {"SIP/2.0 603 Declined\r\nWarning: 399 - \"x\"\r\n", 603},
      {"SIP/2.0 100 Trying\r\nContent-Type: text/plain\r\n\r\nnested SIP/2.0 200 OK", 100},
   };
   for (const auto& [body, code] : forms)
   {
      SCOPED_TRACE(body.c_str());
      auto m = parse(invite({"Content-Type: message/sipfrag;version=2.0"}, body));
      // dynamic_cast passes a null pointer through, so the assertion below catches both a missing
      // body and one of the wrong class.
      const auto* frag = dynamic_cast<const SipFrag*>(m->getContents());
      ASSERT_TRUE(frag);
      EXPECT_EQ(frag->message().header(h_StatusLine).statusCode(), code);
      EXPECT_EQ(m->getRawBody(), body); // unchanged bytes go out as they came
   }
   // Garbage is kept as bytes of the same type.
   auto m = parse(invite({"Content-Type: message/sipfrag"}, "garbage"));
   // Text that is not a fragment is no error: the contents fall back to plain bytes and keep the
   // sipfrag type, so the body can still be passed on.
   ASSERT_TRUE(m->getContents());
   EXPECT_TRUE(dynamic_cast<const OctetContents*>(m->getContents()));
   EXPECT_EQ(m->getContents()->getType(), SipFrag::getStaticType());

   SipMessage status;
   status.header(h_StatusLine) = StatusLine(200, "OK");
   SipFrag built(status);
   // A fragment made from a message holds only what that message contains. Unlike a full message
   // it gets no Content-Length line and no empty line at the end.
   EXPECT_EQ(built.getBodyData(), "SIP/2.0 200 OK\r\n");
}

} // namespace
