/*
 * Parses SIP texts, then checks the parts they split into, how they are written back and how they
 * compare. Most tests walk a table of texts, so a new case is a new row. Several run the same text
 * twice, once from its own Data and once in place inside a message from messageWithTo, and demand
 * equal results, even from a copy used after the message is destroyed. Malformed text has to end
 * in a ParseException. The loops over lengths and offsets move one special byte through every
 * position, because the parsers read several bytes a step and could go wrong at a step's edge.
 */
#include "resip/stack/NameAddr.hxx"
#include "resip/stack/RequestLine.hxx"
#include "resip/stack/SipGrammar.hxx"
#include "resip/stack/SipMessage.hxx"
#include "resip/stack/Uri.hxx"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>
#include <utility>

using namespace resip;

namespace
{

// One text and what has to come out of it. The parts are the decoded ones, while encoded may
// differ from text, since escapes that are not needed are dropped on writing.
struct UriRow
{
      const char* text;
      const char* scheme;
      const char* user;
      const char* password;
      const char* host;
      // 0 when the text names no port; no default such as 5060 is filled in.
      int port;
      const char* encoded; // how we write it back
};

TEST(Uri, ParsesAndEncodes)
{
   // The rows pair each rule with its outcome. In sip:u:p%40ss%3a@h the password reads p@ss: and
   // is written p%40ss%3A, since '@' and ':' have to stay escaped there and the hex digits come
   // out in upper case. An empty password loses its colon, so sip:u:@h becomes sip:u@h. For tel
   // and urn all the parts but the scheme are empty.
   const UriRow rows[] = {
      {"sip:alice@atlanta.com", "sip", "alice", "", "atlanta.com", 0, "sip:alice@atlanta.com"},
      {"sips:alice:secretword@atlanta.com:5061;transport=tcp", "sips", "alice", "secretword", "atlanta.com", 5061,
       "sips:alice:secretword@atlanta.com:5061;transport=tcp"},
      {"sip:+1-212-555-1212:1234@gateway.com;user=phone", "sip", "+1-212-555-1212", "1234", "gateway.com", 0,
       "sip:+1-212-555-1212:1234@gateway.com;user=phone"},
      {"sip:192.0.2.4", "sip", "", "", "192.0.2.4", 0, "sip:192.0.2.4"},
      {"sip:[2001:db8::10]:5070;lr", "sip", "", "", "2001:db8::10", 5070, "sip:[2001:db8::10]:5070;lr"},
      {"sip:%61lice@host", "sip", "alice", "", "host", 0, "sip:alice@host"},
      {"sip:I%20have%20spaces@host", "sip", "I have spaces", "", "host", 0, "sip:I%20have%20spaces@host"},
      {"sip:u@h;n%61me=v%61lue%25", "sip", "u", "", "h", 0, "sip:u@h;name=value%25"},
      {"SIP:u@H", "SIP", "u", "", "H", 0, "SIP:u@H"},
      {"sip:u:p%40ss%3a@h", "sip", "u", "p@ss:", "h", 0, "sip:u:p%40ss%3A@h"},
      {"sip:%41:%42@h", "sip", "A", "B", "h", 0, "sip:A:B@h"},
      {"sip:u:@h", "sip", "u", "", "h", 0, "sip:u@h"},
      {"sip:a;b=c?d@h", "sip", "a;b=c?d", "", "h", 0, "sip:a;b=c?d@h"},
      {"sip:h:5060;maddr=a.b", "sip", "", "", "h", 5060, "sip:h:5060;maddr=a.b"},
      {"tel:+358-555-1234567;postd=pp22", "tel", "", "", "", 0, "tel:+358-555-1234567;postd=pp22"},
      {"urn:service:sos", "urn", "", "", "", 0, "urn:service:sos"},
   };
   for (const UriRow& r : rows)
   {
      SCOPED_TRACE(r.text);
      const Uri u{Data(r.text)};
      EXPECT_EQ(u.scheme(), r.scheme);
      EXPECT_EQ(u.user(), r.user);
      EXPECT_EQ(u.password(), r.password);
      EXPECT_EQ(u.host(), r.host);
      EXPECT_EQ(u.port(), r.port);
      EXPECT_EQ(u.toString(), r.encoded);
      // What was written has to parse again to an equal URI, also where it differs from the input
      // text.
      EXPECT_EQ(Uri(u.toString()), u);
   }
}

// A message with one To line: its values are parsed in place (they view the
// message's text).
std::unique_ptr<SipMessage> messageWithTo(const std::string& to)
{
   // The To value is placed as given, so its brackets, blanks and parameters reach the parser
   // unchanged. It must not end the header section itself.
   return SipMessage::make("OPTIONS sip:x@h SIP/2.0\r\nTo: " + to + "\r\nContent-Length: 0\r\n\r\n");
}

TEST(Uri, InAMessageReadsAsAlone)
{
   // Parsed in place the parts are read, compared and written as when parsed
   // alone; a copy taken before any read, and a value moved out, outlive the
   // message.
   const char* const texts[] = {
      "sip:%61li%63e@atlanta.com",
      "sip:bob@biloxi.com?Subject=a%20b&Priority=urgent",
      "sip:[2001:db8::10]",
      "sip:u@[2001:DB8::10]:5070;lr",
      "sip:a;b=c?d@h",
      "sips:u:p%40ss@h:5061",
      "sip:u:pw@h",
      "sip:u:@h",
      "sips:[::1]:5061",
      "sip:h.example.com;transport=tcp",
      "sip:192.0.2.4:5060",
      "SIP:U@H",
      "Sip:u@h",
      "sip:I%20have%20spaces@host;n%61me=v",
      "tel:+1-555-0100;phone-context=example.com",
      "urn:service:sos",
   };
   for (const char* text : texts)
   {
      // The braces matter: with parentheses, Uri alone(Data(text)) would declare a function that
      // takes a Data named text.
      const Uri alone{Data(text)};
      // A text holding ';' is tried in brackets only. Bare, its parameters would go to the To
      // header: sip:h.example.com;transport=tcp would lose transport=tcp and no longer match the
      // URI read alone.
      std::vector<std::string> forms{"<" + std::string(text) + ">"};
      // Without brackets the URI runs to the end of the value.
      if (std::string_view(text).find(';') == std::string_view::npos) forms.push_back(text);
      for (const std::string& form : forms)
      {
         SCOPED_TRACE(form);
         auto m = messageWithTo(form);
         ASSERT_TRUE(m);
         const Uri& in = std::as_const(*m).header(h_To).uri();
         // Has to stay ahead of the reads below, as a later copy could no longer show that an
         // unread URI copies well.
         const Uri before(in);
         EXPECT_EQ(in.toString(), alone.toString());
         EXPECT_EQ(in, alone);
         EXPECT_EQ(in.scheme(), alone.scheme());
         EXPECT_EQ(in.user(), alone.user());
         EXPECT_EQ(in.password(), alone.password());
         EXPECT_EQ(in.host(), alone.host());
         EXPECT_EQ(in.port(), alone.port());
         EXPECT_EQ(in.opaque(), alone.opaque());
         EXPECT_EQ(in.hasEmbedded(), alone.hasEmbedded());
         EXPECT_EQ(in.getAor(), alone.getAor());
         // Goes through the non-const message, because std::move on the const reference in would
         // quietly make a copy.
         const Uri moved(std::move(m->header(h_To).uri()));
         // Destroys the message together with its text. The reference in dangles from here on, so
         // only before and moved may be used.
         m.reset();
         for (const Uri* u : {&before, &moved})
         {
            EXPECT_EQ(u->toString(), alone.toString());
            EXPECT_EQ(*u, alone);
            EXPECT_EQ(u->user(), alone.user());
            EXPECT_EQ(u->host(), alone.host());
         }
      }
   }
}

TEST(Uri, RefusesMalformedText)
{
   // Each text breaks one place of the grammar: 99999 is above the highest port 65535, %4 lacks
   // its second hex digit, %zz has none, and a scheme may not begin with a digit.
   for (const char* bad : {"", "sip:", "sip:@host", "sip:user@", "sip:host:99999", "sip:host:", "sip:[::1",
                           "sip:[zz::1]", "sip:ho st", "sip:host>", "1sip:host", "sip:host;;", "tel:", "x:a<b",
                           "sip:a\"b@h", "sip:a%zz@h", "sip:a%4@h", "sip:a:p#w@h", "sip:\xff@h"})
   {
      EXPECT_THROW(Uri{Data(bad)}, ParseException) << bad;
   }

   // Which fault is named when the userinfo has more than one.
   const std::pair<const char*, const char*> named[] = {
      {"sip:@h", "empty user part"},
      {"sip::pw@h", "empty user part"},
      {"sip::p[w@h", "empty user part"},
      {"sip:a[b@h", "bad character in the user part"},
      {"sip:a:p[w@h", "bad character in the user part"},
      {"sip:h:5060;x=a@b", "bad character in the user part"},
      {"sip:u%4@h", "bad character in the user part"},
      {"sip:u:%@h", "bad character in the user part"},
      {"sip:h[:5060", "unexpected byte in URI"},
   };
   // An empty user is named ahead of a bad password, as in sip::p[w@h, and a bad password is
   // reported as a fault of the user part. In sip:h:5060;x=a@b the late '@' turns h:5060;x=a into
   // userinfo, so the text is not read as host and port.
   for (const auto& [text, fault] : named)
   {
      try
      {
         Uri{Data(text)};
         ADD_FAILURE() << text << " parsed";
      }
      catch (const ParseException& e)
      {
         // Looks for the fault as part of the message, so wording around it may change without
         // breaking the test.
         EXPECT_NE(std::string(e.getMessage().c_str()).find(fault), std::string::npos) << text << ": " << e.getMessage();
      }
   }
}

// RFC 3261 19.1.4 and its examples.
TEST(Uri, EqualityFollowsTheRfc)
{
   const std::pair<const char*, const char*> equal[] = {
      {"sip:%61lice@atlanta.com;transport=TCP", "sip:alice@AtLanTa.CoM;Transport=tcp"},
      {"sip:carol@chicago.com", "sip:carol@chicago.com;newparam=5"},
      {"sip:carol@chicago.com", "sip:carol@chicago.com;security=on"},
      {"sip:biloxi.com;transport=tcp;method=REGISTER?to=sip:bob%40biloxi.com",
       "sip:biloxi.com;method=REGISTER;transport=tcp?to=sip:bob%40biloxi.com"},
      {"sip:alice@atlanta.com?subject=project%20x&priority=urgent",
       "sip:alice@atlanta.com?priority=urgent&subject=project%20x"},
      // A repeated parameter: the first one counts (found by fuzzing).
      {"sip:a@h;transport=t1;transport=tcp", "sip:a@h;transport=t1;transport=tcp"},
      // RFC 5954 section 4: IPv6 references compare as addresses.
      {"sip:a@[::1]", "sip:a@[0:0:0:0:0:0:0:1]"},
      {"sip:a@[2001:db8::1]:5060", "sip:a@[2001:0DB8:0000:0:0::0001]:5060"},
      {"sip:a@[::ffff:192.0.2.1]", "sip:a@[::FFFF:c000:201]"},
   };
   for (const auto& [a, b] : equal) EXPECT_EQ(Uri(Data(a)), Uri(Data(b))) << a << " vs " << b;

   // User and password keep their case, so ALICE is not alice. A missing port is not the same as
   // 5060, and a maddr or an embedded header on one side only does count, unlike newparam above.
   // An IPv4-mapped IPv6 address stays different from the plain IPv4 one.
   const std::pair<const char*, const char*> different[] = {
      {"SIP:ALICE@AtLanTa.CoM;Transport=udp", "sip:alice@AtLanTa.CoM;Transport=UDP"},
      {"sip:bob@biloxi.com", "sip:bob@biloxi.com:5060"},
      {"sip:bob@biloxi.com", "sip:bob@biloxi.com;transport=udp;ttl=1"},
      {"sip:bob@biloxi.com", "sip:bob@biloxi.com;maddr=239.255.255.1"},
      {"sip:carol@chicago.com", "sip:carol@chicago.com?Subject=next%20meeting"},
      {"sip:bob@phone21.boxesbybob.com", "sip:bob@192.0.2.4"},
      {"sip:a@h", "sips:a@h"},
      {"sip:a:pw@h", "sip:a:PW@h"},
      {"sip:a@[::1]", "sip:a@[::2]"},
      {"sip:a@[::ffff:192.0.2.1]", "sip:a@192.0.2.1"},
      {"sip:a@[2001:db8::1]", "sip:a@[2001:db8::1]:5060"},
   };
   for (const auto& [a, b] : different) EXPECT_NE(Uri(Data(a)), Uri(Data(b))) << a << " vs " << b;
}

TEST(Uri, SameHost)
{
   EXPECT_TRUE(Uri::sameHost("Atlanta.COM", "atlanta.com"));
   // Brackets on one side make no difference, and the shortened form equals the full one.
   EXPECT_TRUE(Uri::sameHost("[2001:DB8::1]", "2001:db8:0:0:0:0:0:1"));
   EXPECT_FALSE(Uri::sameHost("2001:db8::1", "2001:db8::2"));
   EXPECT_FALSE(Uri::sameHost("atlanta.com", "atlanta.co"));
}

TEST(Uri, AorAndSetters)
{
   // The address of record keeps the user's case and the port, lowers the host and leaves out the
   // parameters.
   Uri u(Data("sip:Bob@BILOXI.example.com:5062;transport=tcp"));
   EXPECT_EQ(u.getAor(), "Bob@biloxi.example.com:5062");
   // An empty user takes its '@' away too. The host is written as it was received, BILOXI, so the
   // lowering done for getAor() has not touched it.
   u.setUser("");
   EXPECT_EQ(u.toString(), "sip:BILOXI.example.com:5062;transport=tcp");
   // Brackets are accepted but not stored. getAor() puts them back, since ::1:5062 would leave
   // unclear where the address ends and the port begins.
   u.setHost("[::1]");
   EXPECT_EQ(u.host(), "::1");
   EXPECT_EQ(u.getAor(), "[::1]:5062");
   // Each of these would change the meaning of the written URI: a line break would start a header
   // line of its own, ';' a parameter, and '@' would turn what stands before it into a user.
   for (const char* bad : {"a b", "evil.com\r\nVia: x", "h;x", "[1.2.3.4]", "a@b"})
   {
      EXPECT_THROW(u.setHost(bad), ParseException) << bad;
   }
   // A refused value leaves the earlier host in place.
   EXPECT_EQ(u.host(), "::1");
   EXPECT_THROW(u.setPort(70000), ParseException);
   EXPECT_THROW(u.setScheme("s ip"), ParseException);
}

TEST(Uri, EmbeddedHeadersCarryReplaces)
{
   // The header value is escaped so that it fits in a URI: %40 is '@', %3B is ';' and %3D is '='.
   // Only after decoding do to-tag and from-tag become parameters of the Replaces value.
   Uri referTo(Data("sip:carol@example.com?Replaces=12345%40192.168.118.3%3Bto-tag%3D12345%3Bfrom-tag%3D5FFE-3994"));
   ASSERT_TRUE(referTo.hasEmbedded());
   const CallId& replaces = std::as_const(referTo).embedded().header(h_Replaces);
   EXPECT_EQ(replaces.value(), "12345@192.168.118.3");
   EXPECT_EQ(replaces.param(p_toTag), "12345");
   EXPECT_EQ(replaces.param(p_fromTag), "5FFE-3994");

   // Built in code, escaped on the way out, and read back the same.
   Uri target(Data("sip:dave@example.com"));
   CallId id(Data("abc@host"));
   id.param(p_toTag) = "t1";
   id.param(p_fromTag) = "f1";
   // Naming the parameter is enough to add it. It has no value and is written as a bare
   // ;early-only.
   id.param(p_earlyOnly);
   // The target had no embedded headers so far; the non-const embedded() gives it a set to fill.
   target.embedded().header(h_Replaces) = id;
   EXPECT_EQ(target.toString(), "sip:dave@example.com?Replaces=abc%40host%3Bto-tag%3Dt1%3Bfrom-tag%3Df1%3Bearly-only");
   const Uri back(target.toString());
   EXPECT_EQ(std::as_const(back).embedded().header(h_Replaces).param(p_fromTag), "f1");
   EXPECT_TRUE(std::as_const(back).embedded().header(h_Replaces).exists(p_earlyOnly));

   // Reading does not change the text (escaping choices included).
   const Uri received(Data("sip:x@h?Subject=%61b&X=%7e"));
   (void)received.embedded().header(h_Subject);
   // Writing the headers anew from their decoded values could give ab for %61b, which would alter
   // a text that was only read.
   EXPECT_EQ(received.toString(), "sip:x@h?Subject=%61b&X=%7e");

   // Decoded values with line breaks never become headers.
   const Uri hostile(Data("sip:x@h?Subject=a%0D%0AVia:%20evil"));
   // The URI itself parses, and the fault appears when embedded() decodes the headers:
   // a%0D%0AVia:%20evil would turn into a Subject line followed by a Via line.
   EXPECT_THROW(hostile.embedded(), ParseException);
}

TEST(Uri, ReparseAndCopiesKeepOnlyTheirOwnParts)
{
   // Password, opaque text and embedded headers: a copy owns them, and a
   // URI parsed again over one that had them drops them.
   Uri full(Data("sip:u:pw@h?Subject=x"));
   (void)std::as_const(full).embedded();
   // Taken after the embedded headers were parsed, so the copy has to bring them along in that
   // state. Changing and removing them in full must not show here.
   const Uri copy(full);
   full.setPassword("other");
   full.removeEmbedded();
   EXPECT_EQ(copy.toString(), "sip:u:pw@h?Subject=x");
   EXPECT_EQ(copy.embedded().header(h_Subject).value(), "x");
   EXPECT_EQ(full.toString(), "sip:u:other@h");

   // The last text has an empty password and an empty header part. Both count as absent, so it is
   // written back as sip:v@g.
   for (const char* text : {"sip:v@g", "tel:+1555", "sip:v:@g?"})
   {
      Uri reused(Data("tel:+1999"));
      // Gives the object a user, password, parameter and headers after it held opaque text, so
      // that parse() below has something of each kind to drop.
      reused = Uri(Data("sip:u:pw@h;lr?Subject=x"));
      const Data input(text);
      ParseBuffer pb(input);
      reused.parse(pb);
      SCOPED_TRACE(text);
      EXPECT_TRUE(reused.password().empty());
      EXPECT_FALSE(reused.hasEmbedded());
      EXPECT_TRUE(reused.params().empty());
      // Opaque text belongs to URIs that are not SIP; for tel:+1555 it is all that follows the
      // colon.
      EXPECT_EQ(reused.opaque(), reused.isSip() ? "" : "+1555");
      EXPECT_EQ(reused.toString(), std::string_view(text) == "sip:v:@g?" ? "sip:v@g" : text);
   }
}

TEST(Uri, PartsEndAtTheirStopByteAtAnyOffset)
{
   // User, host and parameter runs are read four bytes a step: a stop byte
   // or an escape at every offset of the step, and runs of every length.
   for (std::size_t length = 1; length <= 9; ++length)
   {
      // Lengths 1 to 9 cover runs shorter than a step, exactly one or two steps long, and one byte
      // past two steps.
      const std::string run(length, 'a');
      for (std::size_t at = 0; at < length; ++at)
      {
         // One byte becomes the three bytes of an escape. With length 3 and at 1, escaped is a%62a
         // and decoded is aba.
         std::string escaped = run;
         escaped.replace(at, 1, "%62");
         std::string decoded = run;
         decoded[at] = 'b';
         const Data text("sip:" + escaped + "@" + run + ".x:5;" + escaped + "=" + escaped + ";" + run + "?h=" + run);
         SCOPED_TRACE(text.c_str());
         const Uri u(text);
         EXPECT_EQ(u.user(), decoded.c_str());
         EXPECT_EQ(u.host(), (run + ".x").c_str());
         EXPECT_EQ(u.port(), 5);
         ASSERT_EQ(u.params().size(), 2u);
         EXPECT_EQ(u.params().get(decoded.c_str()), decoded.c_str());
         EXPECT_TRUE(u.params().exists(run.c_str()));
         EXPECT_EQ(u.toString(), ("sip:" + decoded + "@" + run + ".x:5;" + decoded + "=" + decoded + ";" + run + "?h=" + run).c_str());

         // '>' belongs in none of the three places, so it has to be noticed at every offset of a
         // user, a parameter name and a host.
         std::string stopped = run;
         stopped[at] = '>';
         EXPECT_THROW(Uri(Data("sip:" + stopped + "@h")), ParseException);
         EXPECT_THROW(Uri(Data("sip:h;" + stopped)), ParseException);
         EXPECT_THROW(Uri(Data("sip:u@" + stopped)), ParseException);
      }
   }
}

TEST(Uri, HostTakesExactlyItsBytesAtAnyOffset)
{
   // Host names are read sixteen bytes a step, the last part as the sixteen
   // bytes that end the text when it holds that many: any byte, anywhere in
   // a step or in that last part, belongs to the name or ends it.
   for (int c = 0; c < 256; ++c)
   {
      const char byte = static_cast<char>(c);
      // After sip: these lengths give texts of 9, 16, 24 and 37 bytes: less than one sixteen-byte
      // step, exactly one, one with a rest, and two with a rest.
      for (const std::size_t length : {5u, 12u, 20u, 33u})
      for (std::size_t at = 0; at < length; ++at)
      {
         std::string host(length, 'h');
         host[at] = byte;
         for (const std::string& text : {"sip:" + host, "sip:u@" + host})
         {
            SCOPED_TRACE(testing::Message() << c << " at " << at << " in " << text.substr(0, 6));
            try
            {
               const Uri u{Data(text)};
               // A byte a host name may hold has to keep the whole name. Any other may end the
               // name early but never be part of it: hh;hh gives the host hh.
               if (SipGrammar::isHostnameChar(byte)) EXPECT_EQ(u.host(), host.c_str());
               else EXPECT_EQ(u.host().view().find(byte), std::string_view::npos);
            }
            catch (const ParseException&)
            {
               // A refusal is right only for a byte that cannot stand in a host name.
               EXPECT_FALSE(SipGrammar::isHostnameChar(byte));
            }
         }
      }
   }
}

// One header value with its expected parts. The encoded form has angle brackets even where the
// text has none, and quotes around any display name.
struct NameAddrRow
{
      const char* text;
      const char* display;
      const char* uri;
      const char* tag; // "" when absent
      const char* encoded;
};

TEST(NameAddr, ParsesBothFormsAndAlwaysWritesAngleBrackets)
{
   const NameAddrRow rows[] = {
      {"\"Alice \\\"A\\\"\" <sip:alice@a.com>;tag=1", "Alice \"A\"", "sip:alice@a.com", "1",
       "\"Alice \\\"A\\\"\" <sip:alice@a.com>;tag=1"},
      {"Bob Smith <sip:bob@b.com;transport=tcp>", "Bob Smith", "sip:bob@b.com;transport=tcp", "",
       "\"Bob Smith\" <sip:bob@b.com;transport=tcp>"},
      // Without brackets the parameters belong to the header (RFC 3261 20.10).
      {"sip:carol@c.com;tag=9;expires=60", "", "sip:carol@c.com", "9", "<sip:carol@c.com>;tag=9;expires=60"},
      {"<sip:d@d.com;lr>  ;  tag = x", "", "sip:d@d.com;lr", "x", "<sip:d@d.com;lr>;tag=x"},
      {"<tel:+1234;phone-context=example.com>", "", "tel:+1234;phone-context=example.com", "",
       "<tel:+1234;phone-context=example.com>"},
      {"*", "", "sip:", "", "*"},
   };
   for (const NameAddrRow& r : rows)
   {
      SCOPED_TRACE(r.text);
      const NameAddr na{Data(r.text)};
      EXPECT_EQ(na.displayName(), r.display);
      // "*" stands for all contacts and has no URI of its own, so the row's uri is not compared.
      if (!na.isAllContacts())
      {
         EXPECT_EQ(na.uri().toString(), r.uri);
      }
      EXPECT_EQ(na.exists(p_tag) ? na.param(p_tag) : Data(), r.tag);
      EXPECT_EQ(na.toString(), r.encoded);
   }
   // In "A\x7f" "B" the literal is split because a hex escape takes every hex digit after it and
   // would swallow the B.
   for (const char* bad : {"\"unterminated <sip:a@b>", "<sip:a@b", "Alice sip:a@b", "<sip:a@b> junk", "", "* x",
                           "\n<sip:a@b>", "A\x01B <sip:a@b>", "A\x7f" "B <sip:a@b>", "<>", "< >", "\"A\" x <sip:a@b>",
                           "\"A\"", "<sip:a@b>>", "\"A\\\" <sip:a@b>",
                           "An unquoted long name\x1f here <sip:a@b>"})
   {
      EXPECT_THROW(NameAddr{Data(bad)}, ParseException) << bad;
   }
}

TEST(NameAddr, DisplayNamesInAMessageReadAsAlone)
{
   // Parsed in place the name views the text and is unquoted on first read.
   const std::pair<const char*, const char*> rows[] = {
      {"\"Alice Liddell\" <sip:a@h>;tag=1", "Alice Liddell"},
      {"\"Alice \\\"A\\\" \\\\ B\" <sip:a@h>", "Alice \"A\" \\ B"},
      {"\"a\\\\\" <sip:a@h>", "a\\"},
      {"\"J\xc3\xbcrgen M\xc3\xbcller\"<sip:j@h>", "J\xc3\xbcrgen M\xc3\xbcller"},
      {"\"\" <sip:e@h>", ""},
      {"Bob  Smith\t<sip:b@h>", "Bob  Smith"},
      {"J\xc3\xbcrgen <sip:j@h>", "J\xc3\xbcrgen"},
      {"<sip:n@h>", ""},
      {"sip:c@h;tag=9", ""},
      // Blanks and breaks where the short shapes do not expect them.
      {"< sip:a@h\t>;tag=1", ""},
      {"\"A\"\t<sip:a@h>", "A"},
      {"\"A\"\r\n <sip:a@h>", "A"},
      {"Bob\"x\" <sip:b@h>", "Bob\"x\""},
      {"A\tB\t<sip:b@h>", "A\tB"},
      {"\"a \\\"<b>\\\" c\" <sip:a@h>", "a \"<b>\" c"},
      // Longer than a sixteen-byte step on either side of the '<'.
      {"\"A rather long display name\" <sip:someone.long@host.example.com>;tag=77", "A rather long display name"},
      {"An unquoted long display name <sip:someone.long@host.example.com>", "An unquoted long display name"},
   };
   for (const auto& [text, display] : rows)
   {
      SCOPED_TRACE(text);
      const NameAddr alone{Data(text)};
      EXPECT_EQ(alone.displayName(), display);
      auto m = messageWithTo(text);
      ASSERT_TRUE(m);
      const NameAddr& in = std::as_const(*m).header(h_To);
      const NameAddr before(in);
      // Written out before the name is read, so the form still held as quoted text is tested too;
      // the next line then brings on the unquoting.
      EXPECT_EQ(in.toString(), alone.toString());
      EXPECT_EQ(in.displayName(), display);
      // Written through, the name is the decoded one.
      NameAddr& changed = m->header(h_To);
      // The suffix has to land on the unquoted name. Added to the raw text it would stand after
      // the closing quote.
      changed.displayName() += "!";
      EXPECT_EQ(changed.displayName(), std::string(display) + "!");
      m.reset();
      // The copy must know neither the suffix nor need the message, which is gone by now.
      EXPECT_EQ(before.displayName(), display);
      EXPECT_EQ(before.toString(), alone.toString());
   }
}

TEST(NameAddr, DisplayNameIsAlwaysOneQuotedString)
{
   NameAddr na(Uri(Data("sip:a@b.com")));
   // The quote and the backslash come out escaped and the line break is dropped, so the text after
   // it stays inside the name and cannot start a header of its own.
   na.displayName() = "Eve\"\r\nVia: SIP/2.0/UDP evil\\";
   EXPECT_EQ(na.toString(), "\"Eve\\\"Via: SIP/2.0/UDP evil\\\\\" <sip:a@b.com>");
   EXPECT_EQ(NameAddr(na.toString()).displayName(), "Eve\"Via: SIP/2.0/UDP evil\\");
   // A name made of line breaks alone leaves nothing to write, so the quotes go as well.
   na.displayName() = "\r\n";
   EXPECT_EQ(na.toString(), "<sip:a@b.com>");
}

// The parts split at any run of SP and HT wherever it falls (the splitter
// reads eight bytes a step).
TEST(RequestLine, PartsSplitAtBlanksAnywhere)
{
   // '!' is one above SP: a near miss for the blank test.
   for (const char fill : {'u', '!'})
   {
      // With a single blank the URI starts at byte 8, so the second blank sits at 14 plus the user
      // length, 15 to 34. That passes through every offset of an eight-byte step more than once.
      for (std::size_t userLength = 1; userLength <= 20; ++userLength)
      {
         const std::string user(userLength, fill);
         for (const char* blanks : {" ", "\t", " \t ", "\t\t"})
         {
            const std::string line = std::string("OPTIONS") + blanks + "sip:" + user + "@h" + blanks + "SIP/2.0";
            SCOPED_TRACE(line);
            RequestLine rl;
            rl.parse(line);
            EXPECT_EQ(rl.method(), OPTIONS);
            EXPECT_EQ(rl.uri().user(), user.c_str());
            EXPECT_EQ(rl.uri().host(), "h");
         }
      }
   }
   // The line needs exactly three parts. In "INVITE  SIP/2.0" the two blanks count as one
   // separator, which leaves only two.
   for (const char* bad : {"INVITE sip:a@h", "INVITE sip:a@h SIP/2.0 x", "INVITE  SIP/2.0", "INVITE sip:a@h\x01x SIP/2.0"})
   {
      RequestLine rl;
      EXPECT_THROW(rl.parse(bad), ParseException) << bad;
   }
}

} // namespace
