/*
 * Runs tables of request lines, Via values and tokens through their parsers and compares the parts
 * and the re-encoded text with what each row expects. Each row is read twice, once with an arena
 * as inside a message and once with a null arena as a value on its own, and both reads must give
 * the same result. A last test destroys the source text and then reads the values back, which
 * shows whether they still depend on it. The text must outlive a value parsed with an arena, so
 * the tables' loops declare it first.
 */
#include "resip/rutil/Arena.hxx"
#include "resip/stack/Auth.hxx"
#include "resip/stack/CallId.hxx"
#include "resip/stack/Mime.hxx"
#include "resip/stack/RequestLine.hxx"
#include "resip/stack/StringCategory.hxx"
#include "resip/stack/Token.hxx"
#include "resip/stack/Via.hxx"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace resip;

namespace
{

// A value is parsed two ways: in a message (the cursor carries its arena;
// parts view the text) and on its own (parts are copied). Both must read
// and encode the same.
template <class T>
bool parses(T& value, const Data& text, Arena* arena)
{
   // The buffer reads the caller's text, so that text has to stay alive for as long as a value
   // parsed with an arena is used.
   ParseBuffer pb(text);
   pb.useArena(arena);
   try
   {
      value.parse(pb);
      // White space may trail the value, but anything else left over counts as a refusal. In
      // "SIP/2.0/UDP h x" the value could end at h, and the x makes the result false.
      pb.skipLWS();
      return pb.eof();
   }
   catch (const ParseException&)
   {
      // A parse error and leftover text give the same false, so a row does not tell which of the
      // two refused it.
      return false;
   }
}

struct ViaRow
{
      const char* text;
      // Null when refused.
      const char* encoded;
      // The defaults let refused rows stop after the null, since nothing past the result is
      // compared for them.
      const char* transport = "";
      const char* host = "";
      // 0 stands for no port: "h:0" and a bare "h" both read as 0 and encode without a port.
      int port = 0;
};

// The usual request line is read the quick way; lines near that form must
// read as the general walk reads them.
TEST(HeaderValues, RequestLineQuickAndGeneralReadsAgree)
{
   struct Row
   {
         const char* line;
         const char* method; // null: refused
         const char* uri = "";
         const char* version = "SIP/2.0";
   };
   // Extra spaces and tabs around the parts are accepted, even at the start or end. The version
   // needs digits after its dot, so "SIP/2." is refused while "SIP/2.00" is kept as written and
   // not shortened to 2.0. A method may be an unknown token such as "X-Y.z", but '@' is not a
   // token character.
   const Row rows[] = {
      {"INVITE sip:bob@b.example.com SIP/2.0", "INVITE", "sip:bob@b.example.com"},
      {"INVITE  sip:bob@b.example.com SIP/2.0", "INVITE", "sip:bob@b.example.com"},
      {"INVITE\tsip:b SIP/2.0", "INVITE", "sip:b"},
      {"INVITE sip:b\tSIP/2.0", "INVITE", "sip:b"},
      {"INVITE sip:b SIP/2.0 ", "INVITE", "sip:b"},
      {"INVITE sip:b SIP/2.00", "INVITE", "sip:b", "SIP/2.00"},
      {"INVITE sip:b SIP/3.1", "INVITE", "sip:b", "SIP/3.1"},
      {"X-Y.z sip:b SIP/2.0", "X-Y.z", "sip:b"},
      {" INVITE sip:b SIP/2.0", "INVITE", "sip:b"},
      {"INV@TE sip:b SIP/2.0", nullptr},
      {"INVITE sip:b SIP/2.0 x", nullptr},
      {"INVITE sip:b SIP/2.", nullptr},
      {"INVITE sip:b", nullptr},
      {"INVITE  SIP/2.0", nullptr},
      {"INVITE sip:b@ SIP/2.0", nullptr},
   };
   // One arena serves all rows and is declared outside the loops, so it outlives each value that
   // was parsed with it.
   Arena arena;
   for (const Row& r : rows)
   {
      for (Arena* a : {&arena, static_cast<Arena*>(nullptr)})
      {
         SCOPED_TRACE(Data(r.line) + (a ? " (in a message)" : " (alone)"));
         // Declared before the request line, so it is destroyed after it. The parsed parts may
         // view this text.
         const Data text(r.line);
         RequestLine line;
         bool ok = true;
         try
         {
            // The request line takes its text and arena directly instead of a parse buffer, so the
            // helper above does not fit and the exception is turned into a flag here.
            line.parse(text.view(), a);
         }
         catch (const ParseException&)
         {
            ok = false;
         }
         // Asserted, not just expected: with the wrong outcome the part checks below would compare
         // against a null method or an unparsed line.
         ASSERT_EQ(ok, r.method != nullptr);
         if (!ok) continue;
         EXPECT_EQ(line.methodName(), r.method);
         EXPECT_EQ(line.uri().toString(), r.uri);
         EXPECT_EQ(line.getSipVersion(), r.version);
      }
   }
}

TEST(HeaderValues, ViaQuickAndGeneralReadsAgree)
{
   // Ports are encoded from their number, so leading zeros vanish: "05060" comes back as 5060 and
   // "006000" as 6000. It is the value that limits a port, not its digit count: 006000 has six
   // digits and passes, while 99999 has five and is refused for being above 65535. Case is kept as
   // written, as in "sip/2.0/udp H", and the host of an IPv6 address is given without the brackets
   // that the encoding puts back.
   const ViaRow rows[] = {
      {"SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK74;rport", "SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK74;rport",
       "UDP", "192.0.2.10", 5060},
      {"SIP/2.0/TCP pc33.atlanta.example.com", "SIP/2.0/TCP pc33.atlanta.example.com", "TCP",
       "pc33.atlanta.example.com"},
      {"SIP/2.0/TLS h:65535", "SIP/2.0/TLS h:65535", "TLS", "h", 65535},
      {"SIP/2.0/UDP h:05060", "SIP/2.0/UDP h:5060", "UDP", "h", 5060},
      {"SIP/2.0/UDP h:0", "SIP/2.0/UDP h", "UDP", "h", 0},
      {"SIP/2.0/UDP h :5060 ; rport", "SIP/2.0/UDP h:5060;rport", "UDP", "h", 5060},
      {"SIP/2.0/UDP  h", "SIP/2.0/UDP h", "UDP", "h"},
      {"SIP/2.0/UDP\th", "SIP/2.0/UDP h", "UDP", "h"},
      {"sip/2.0/udp H", "sip/2.0/udp H", "udp", "H"},
      {"SIP / 2.0 / SCTP h", "SIP/2.0/SCTP h", "SCTP", "h"},
      {"SIP/2.0/UDP [2001:db8::9]:5070", "SIP/2.0/UDP [2001:db8::9]:5070", "UDP", "2001:db8::9", 5070},
      // Ports and hosts at the edges of the quick read.
      {"SIP/2.0/UDP h:1", "SIP/2.0/UDP h:1", "UDP", "h", 1},
      {"SIP/2.0/UDP h:5060", "SIP/2.0/UDP h:5060", "UDP", "h", 5060},
      {"SIP/2.0/UDP h:5060;rport", "SIP/2.0/UDP h:5060;rport", "UDP", "h", 5060},
      {"SIP/2.0/UDP h:5060 ;rport", "SIP/2.0/UDP h:5060;rport", "UDP", "h", 5060},
      {"SIP/2.0/UDP h:5060\t", "SIP/2.0/UDP h:5060", "UDP", "h", 5060},
      {"SIP/2.0/UDP h:0000;rport", "SIP/2.0/UDP h;rport", "UDP", "h", 0},
      {"SIP/2.0/UDP h:50601;rport", "SIP/2.0/UDP h:50601;rport", "UDP", "h", 50601},
      {"SIP/2.0/UDP h:006000", "SIP/2.0/UDP h:6000", "UDP", "h", 6000},
      {"SIP/2.0/UDP h:99999", nullptr},
      {"SIP/2.0/UDP h:5060:5060", nullptr},
      {"SIP/2.0/UDP [::1]:5060;rport", "SIP/2.0/UDP [::1]:5060;rport", "UDP", "::1", 5060},
      {"SIP/2.0/UDP a-rather-long-host-name.example.com:5061;branch=z9hG4bK1",
       "SIP/2.0/UDP a-rather-long-host-name.example.com:5061;branch=z9hG4bK1", "UDP",
       "a-rather-long-host-name.example.com", 5061},
      {"SIP/2.0/UDP a-rather-long-host_name.example.com", "SIP/2.0/UDP a-rather-long-host_name.example.com", "UDP",
       "a-rather-long-host_name.example.com"},
      {"SIP/2.0/UDP a-rather-long-host-name.example.com@x", nullptr},
      {"SIP/2.0/UDP h:65536", nullptr},
      {"SIP/2.0/UDP h:123456", nullptr},
      {"SIP/2.0/UDP h:99999999999", nullptr},
      {"SIP/2.0/UDP h:", nullptr},
      {"SIP/2.0/UDP h x", nullptr},
      {"SIP/2.0/UDP h:5060x", nullptr},
      {"SIP/2.0/UDP", nullptr},
      {"SIP/2.0/ h", nullptr},
      {"SIP/2.0/UDPh", nullptr},
      {"SIP/2.0/UDP [h]", nullptr},
      {"SIP/2.0/UDP h", "SIP/2.0/UDP h", "UDP", "h"},
      {"SIP/2.0/UDPX h", "SIP/2.0/UDPX h", "UDPX", "h"},
      {"SIP/2.0/UDP- h", "SIP/2.0/UDP- h", "UDP-", "h"},
   };
   Arena arena;
   for (const ViaRow& r : rows)
   {
      // The second pass needs the cast so that both list elements have the type Arena*.
      for (Arena* a : {&arena, static_cast<Arena*>(nullptr)})
      {
         SCOPED_TRACE(Data(r.text) + (a ? " (in a message)" : " (alone)"));
         const Data text(r.text); // outlives the value, as a message's text does
         Via via;
         const bool ok = parses(via, text, a);
         ASSERT_EQ(ok, r.encoded != nullptr);
         if (!ok) continue;
         EXPECT_EQ(via.transport(), r.transport);
         EXPECT_EQ(via.sentHost(), r.host);
         EXPECT_EQ(via.sentPort(), r.port);
         // Compared with the expected encoding and not with the input, because spaces around
         // separators are dropped: "h :5060 ; rport" becomes "h:5060;rport".
         EXPECT_EQ(encodeToData(via), r.encoded);
      }
   }
}

TEST(HeaderValues, TokenQuickAndGeneralReadsAgree)
{
   // Text, and the value and encoding it gives (null: refused).
   const std::tuple<const char*, const char*, const char*> rows[] = {
      {"INVITE", "INVITE", "INVITE"},
      {" timer", "timer", "timer"},
      {"  timer", "timer", "timer"},
      {"\ttimer", "timer", "timer"},
      {" \r\n 100rel", "100rel", "100rel"},
      {"x", "x", "x"},
      {"a.b-c!%*_+`'~", "a.b-c!%*_+`'~", "a.b-c!%*_+`'~"},
      {"refer;id=93809824", "refer", "refer;id=93809824"},
      {" active ; expires=60", "active", "active;expires=60"},
      // Parameters straight after the token.
      {" refer;id=7 ", "refer", "refer;id=7"},
      {"active;expires=60;retry-after", "active", "active;expires=60;retry-after"},
      {"refer;id=\"a;b\"", "refer", "refer;id=\"a;b\""},
      {"refer; id = 7", "refer", "refer;id=7"},
      {"refer;", nullptr, nullptr},
      {"refer;;id=7", nullptr, nullptr},
      {"refer;id=7 x", nullptr, nullptr},
      {"refer;id=7,x", nullptr, nullptr},
      {"refer;id=", nullptr, nullptr},
      {"timer ", "timer", "timer"},
      {"", nullptr, nullptr},
      {" ", nullptr, nullptr},
      {"tim er", nullptr, nullptr},
      {"a/b", nullptr, nullptr},
      {"\"q\"", nullptr, nullptr},
   };
   // The rows above cover the token alone and with parameters. A parameter may lack a value, as in
   // "retry-after", but not a name, as in "refer;;id=7", and an '=' must be followed by something.
   Arena arena;
   for (const auto& [text, value, encoded] : rows)
   {
      for (Arena* a : {&arena, static_cast<Arena*>(nullptr)})
      {
         SCOPED_TRACE(Data(text) + (a ? " (in a message)" : " (alone)"));
         const Data raw(text); // outlives the value, as a message's text does
         Token token;
         const bool ok = parses(token, raw, a);
         ASSERT_EQ(ok, value != nullptr);
         if (!ok) continue;
         // The value leaves the parameters out, while the encoding includes them: " refer;id=7 "
         // has the value "refer" and encodes as "refer;id=7".
         EXPECT_EQ(token.value(), value);
         EXPECT_EQ(encodeToData(token), encoded);
      }
   }
}

// What is parsed on its own, and copies of what is parsed in a message,
// stay readable once the text is gone (ASan checks the reads).
TEST(HeaderValues, PartsOutliveTheParsedText)
{
   // Outlives the optionals below, which are created anew for each pass, so only the source text
   // disappears before the reads.
   Arena arena;
   for (Arena* a : {&arena, static_cast<Arena*>(nullptr)})
   {
      std::optional<Via> via;
      std::optional<Token> token;
      std::optional<CallId> callId;
      std::optional<Mime> mime;
      std::optional<StringCategory> text;
      std::optional<Auth> auth;
      {
         // Parses one value from a text that is destroyed when the lambda returns. With a null
         // arena the value is moved out, so the parse itself must already have copied its parts.
         // With an arena it is the copy that must be independent of the text.
         auto keep = [a](auto& out, const char* raw) {
            // On the heap, so that its storage is really released at the end of the lambda and a
            // late read of the object can be detected.
            auto source = std::make_unique<Data>(raw);
            // The value type is taken from the optional passed in, which lets one lambda serve all
            // six header types.
            std::remove_reference_t<decltype(*out)> v;
            ASSERT_TRUE(parses(v, *source, a)) << raw;
            if (a) out = v; // a copy leaves the message's text behind
            else out = std::move(v);
         };
         keep(via, "SIP/2.0/TCP pc33.atlanta.example.com:5061;branch=z9hG4bK776asdhds");
         keep(token, "a-rather-long-option-tag");
         keep(callId, "a84b4c76e66710@pc33.atlanta.example.com");
         keep(mime, "application/a-rather-long-subtype+xml");
         keep(text, "Orvane user agent with a long version text 1.0");
         keep(auth, "Digest-And-Something username=\"bob\"");
      }
      // By now each source text is gone, so these reads succeed only on storage that the values
      // hold themselves.
      EXPECT_EQ(via->transport(), "TCP");
      EXPECT_EQ(via->sentHost(), "pc33.atlanta.example.com");
      EXPECT_EQ(token->value(), "a-rather-long-option-tag");
      EXPECT_EQ(callId->value(), "a84b4c76e66710@pc33.atlanta.example.com");
      EXPECT_EQ(mime->subType(), "a-rather-long-subtype+xml");
      EXPECT_EQ(text->value(), "Orvane user agent with a long version text 1.0");
      EXPECT_EQ(auth->scheme(), "Digest-And-Something");
   }
}

} // namespace
