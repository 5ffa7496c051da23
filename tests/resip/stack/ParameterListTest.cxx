#include "resip/rutil/Arena.hxx"
#include "resip/stack/Auth.hxx"
#include "resip/stack/CallId.hxx"
#include "resip/stack/Limits.hxx"
#include "resip/stack/NameAddr.hxx"
#include "resip/stack/ParameterList.hxx"
#include "resip/stack/SipGrammar.hxx"
#include "resip/stack/Token.hxx"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

using resip::Data;
using resip::ParameterList;
using resip::ParseBuffer;
using resip::ParseException;
using Style = resip::ParameterList::Style;

namespace
{

Data encode(const ParameterList& p)
{
   std::ostringstream os;
   os << p;
   return Data(os.str());
}

constexpr std::size_t kAll = Data::npos;

// Parses `input`; the cursor must end at `stop` (kAll: the end of the input).
ParameterList parse(Style style, const Data& input, std::size_t stop = kAll)
{
   ParameterList p(style);
   ParseBuffer pb(input);
   p.parse(pb);
   EXPECT_EQ(pb.position(), stop == kAll ? input.size() : stop) << input;
   return p;
}

TEST(ParameterList, ParseEncodeRoundTrips)
{
   struct Row
   {
         Style style;
         Data input;
         std::size_t stop;
         Data encoded;
   };
   const Row rows[] = {
      {Style::Header, ";tag=1928301774", kAll, ";tag=1928301774"},
      {Style::Header, ";lr;transport=udp", kAll, ";lr;transport=udp"},
      {Style::Header, " ; expires = 3600 ;q=0.5", kAll, ";expires=3600;q=0.5"},
      {Style::Header, ";received=2001:db8::1;rport", kAll, ";received=2001:db8::1;rport"},
      {Style::Header, ";+sip.instance=\"<urn:uuid:00000000-0000-1000-8000-000A95A0E128>\"", kAll,
       ";+sip.instance=\"<urn:uuid:00000000-0000-1000-8000-000A95A0E128>\""},
      {Style::Header, ";text=\"a \\\"b\\\" \\\\c; d\"", kAll, ";text=\"a \\\"b\\\" \\\\c; d\""},
      {Style::Header, ";a=\"\"", kAll, ";a=\"\""},
      {Style::Header, ";tag=x, <sip:b>", 6, ";tag=x"},    // stops at the list separator
      {Style::Header, ";tag=x \r\n ;lr", kAll, ";tag=x;lr"}, // folded
      {Style::Header, ";tag=x \r\nVia: y", 6, ";tag=x"},   // next header: back to before the blanks
      {Style::Header, "", kAll, ""},
      {Style::Uri, ";transport=tcp;lr;maddr=239.255.255.1", kAll, ";transport=tcp;lr;maddr=239.255.255.1"},
      {Style::Uri, ";rinstance=a%3b%20b?Replaces=x", 19, ";rinstance=a%3B%20b"},
      {Style::Uri, ";user=phone>;tag=1", 11, ";user=phone"},
      {Style::Uri, ";x=[v]/:&+$", kAll, ";x=[v]/:&+$"},
      // A malformed escape stays as it came (and is escaped itself on the way out).
      {Style::Uri, ";n%61me=%zz%4;%41", kAll, ";name=%25zz%254;A"},
      {Style::Auth, "realm=\"atlanta.com\", nonce=\"84a4cc6f\", algorithm=MD5, qop=\"auth,auth-int\"", kAll,
       "realm=\"atlanta.com\", nonce=\"84a4cc6f\", algorithm=MD5, qop=\"auth,auth-int\""},
      {Style::Auth, "nc=00000001 ,, cnonce=\"0a4f113b\" ,response=abc/+=", kAll,
       "nc=00000001, cnonce=\"0a4f113b\", response=abc/+="},
   };
   for (const Row& r : rows)
   {
      const ParameterList first = parse(r.style, r.input, r.stop);
      EXPECT_EQ(encode(first), r.encoded) << r.input;
      // Encoding is a fixed point.
      const ParameterList second = parse(r.style, r.encoded);
      EXPECT_EQ(encode(second), r.encoded) << r.input;
   }
}

// Common names are recognised whole; longer names that start the same, other
// spellings and names near the end of the text must read as any other.
TEST(ParameterList, NamesThatStartLikeCommonOnesReadWhole)
{
   struct Row
   {
         Style style;
         Data input;
         std::size_t stop;
         std::vector<std::pair<Data, Data>> params; // name, value ("-" for a flag)
   };
   const Row rows[] = {
      {Style::Header, ";tagx=1;branches=2;lr2;rports;Tag=3;transportx=u", kAll,
       {{"tagx", "1"}, {"branches", "2"}, {"lr2", "-"}, {"rports", "-"}, {"Tag", "3"}, {"transportx", "u"}}},
      {Style::Header, ";receivedby=h;id-1=4;expires9=5;user_=6;maddrs;method.x=7", kAll,
       {{"receivedby", "h"}, {"id-1", "4"}, {"expires9", "5"}, {"user_", "6"}, {"maddrs", "-"}, {"method.x", "7"}}},
      {Style::Header, ";transport=tcp;rinstance=1;ttl=2;lr", kAll,
       {{"transport", "tcp"}, {"rinstance", "1"}, {"ttl", "2"}, {"lr", "-"}}},
      {Style::Header, ";tag@x=1", 4, {{"tag", "-"}}}, // a known name ends at any non-token byte
      {Style::Header, ";transpor", kAll, {{"transpor", "-"}}},
      {Style::Uri, ";transport%41=x;lr-x;rinstance.=y;methods=2;ttl", kAll,
       {{"transportA", "x"}, {"lr-x", "-"}, {"rinstance.", "y"}, {"methods", "2"}, {"ttl", "-"}}},
      {Style::Uri, ";lr:x=1;user=phone;maddr=h;received", kAll,
       {{"lr:x", "1"}, {"user", "phone"}, {"maddr", "h"}, {"received", "-"}}},
      {Style::Uri, ";branch>", 7, {{"branch", "-"}}},
      {Style::Header, ";username=1;user=2;users=3;uri=4;uris=5", kAll,
       {{"username", "1"}, {"user", "2"}, {"users", "3"}, {"uri", "4"}, {"uris", "5"}}},
      {Style::Auth, "username=\"a\", usernames=b, realms=c, realm=d, ncx=1, nc=2, Nonce=3, algorithmx=MD5, algorithm=MD5",
       kAll,
       {{"username", "a"}, {"usernames", "b"}, {"realms", "c"}, {"realm", "d"}, {"ncx", "1"}, {"nc", "2"}, {"Nonce", "3"},
        {"algorithmx", "MD5"}, {"algorithm", "MD5"}}},
      {Style::Auth, "cnonce=x, qop=auth, opaque=\"o\", response=r, responses=s, algorith=t", kAll,
       {{"cnonce", "x"}, {"qop", "auth"}, {"opaque", "o"}, {"response", "r"}, {"responses", "s"}, {"algorith", "t"}}},
   };
   for (const Row& r : rows)
   {
      SCOPED_TRACE(r.input);
      const ParameterList list = parse(r.style, r.input, r.stop);
      ASSERT_EQ(list.size(), r.params.size());
      std::size_t i = 0;
      for (const resip::Parameter& p : list)
      {
         const auto& [name, value] = r.params[i++];
         EXPECT_EQ(p.name(), name);
         EXPECT_EQ(p.hasValue(), value != "-");
         EXPECT_EQ(p.value(), value == "-" ? Data() : value);
      }
   }
}

// Long values are read sixteen bytes a step: any byte, at any offset of a
// step or after the last one, belongs to the value or ends it.
TEST(ParameterList, LongValuesEndAtTheirFirstStopByte)
{
   auto endsHeaderValue = [](unsigned char c) {
      return c <= ' ' || c == 0x7f || std::string_view(";,\"<=>?").find(static_cast<char>(c)) != std::string_view::npos;
   };
   auto endsUriValue = [](unsigned char c) { return !resip::SipGrammar::isUriParamChar(static_cast<char>(c)); };
   for (int c = 0; c < 256; ++c)
   {
      if (c == '%') continue; // an escape, not a stop
      for (const std::size_t at : {0u, 1u, 9u, 15u, 16u, 17u, 31u, 33u})
      {
         std::string value(40, 'v');
         value[at] = static_cast<char>(c);
         for (const Style style : {Style::Header, Style::Uri})
         {
            SCOPED_TRACE(testing::Message() << c << " at " << at << (style == Style::Uri ? " (uri)" : ""));
            const bool stops = style == Style::Uri ? endsUriValue(static_cast<unsigned char>(c))
                                                   : endsHeaderValue(static_cast<unsigned char>(c));
            const Data input(";n=" + value);
            ParameterList list(style);
            ParseBuffer pb(input);
            if (style == Style::Header && at == 0 && (c == ' ' || c == '\t'))
            {
               list.parse(pb); // blanks after '=' are allowed
               ASSERT_FALSE(list.empty());
               EXPECT_EQ(list.begin()->value(), Data(value.substr(1)));
               continue;
            }
            if (stops && at == 0)
            {
               EXPECT_THROW(list.parse(pb), ParseException);
               continue;
            }
            list.parse(pb);
            ASSERT_FALSE(list.empty());
            EXPECT_EQ(list.begin()->value(), stops ? Data(value.substr(0, at)) : Data(value));
         }
      }
   }
}

// Quoted values are searched sixteen bytes a step for the bytes that need
// the full walk: each of them at any offset reads as that walk reads it.
TEST(ParameterList, QuotedValuesReadTheSameWhereverTheirSpecialBytesAre)
{
   for (const char special : {'"', '\\', '\r', '\n', '\0', 'x'})
   {
      for (const std::size_t at : {0u, 1u, 15u, 16u, 17u, 31u, 33u, 39u})
      {
         std::string value(40, 'q');
         value[at] = special;
         const Data input(";n=\"" + value + "\"");
         SCOPED_TRACE(testing::Message() << int(special) << " at " << at);
         ParameterList list(Style::Header);
         ParseBuffer pb(input);
         // A backslash last escapes the closing quote.
         if (special == '\r' || special == '\n' || special == '\0' || (special == '\\' && at + 1 == value.size()))
         {
            EXPECT_THROW(list.parse(pb), ParseException);
            continue;
         }
         list.parse(pb);
         ASSERT_EQ(list.size(), 1u);
         std::string want = value;
         if (special == '"') want = value.substr(0, at);
         if (special == '\\') want.erase(at, 1);
         EXPECT_EQ(list.begin()->value(), Data(want));
         EXPECT_EQ(pb.position(), special == '"' ? 4 + at + 1 : input.size());
      }
   }
}

TEST(ParameterList, ValuesAreDecodedAndNamesMatchIgnoringCase)
{
   const ParameterList h = parse(Style::Header, ";TAG=abc;Lr;text=\"a\\\"b\"");
   EXPECT_EQ(h.get("tag"), "abc");
   EXPECT_TRUE(h.exists("lr"));
   EXPECT_FALSE(h.find("LR")->hasValue());
   EXPECT_EQ(h.get("text"), "a\"b");
   EXPECT_TRUE(h.find("text")->isQuoted());
   EXPECT_FALSE(h.exists("branch"));
   EXPECT_EQ(h.get("branch"), "");

   const ParameterList u = parse(Style::Uri, ";user%3Dx=a%20b");
   EXPECT_EQ(u.get("user=x"), "a b");
}

TEST(ParameterList, TagLookupsIgnoreTheCaseOfLettersOnly)
{
   resip::NameAddr na(Data("<sip:a@b;TRANSPORT=tcp;x%7B=1>;TAG=t1;tag=t2"));
   EXPECT_TRUE(na.exists(resip::p_tag));
   EXPECT_EQ(na.param(resip::p_tag), "t1");
   EXPECT_EQ(na.uri().param(resip::p_transport), "tcp");
   // '{' and '[' differ by the case bit but are not letters.
   EXPECT_TRUE(na.uri().exists(resip::ExtensionParameter("X{")));
   EXPECT_FALSE(na.uri().exists(resip::ExtensionParameter("x[")));
   EXPECT_FALSE(na.exists(resip::p_transport));
   na.remove(resip::p_tag);
   EXPECT_FALSE(na.exists(resip::p_tag));
   EXPECT_EQ(na.toString(), "<sip:a@b;TRANSPORT=tcp;x%7B=1>");
}

TEST(ParameterList, BadInputFails)
{
   struct Row
   {
         Style style;
         Data input;
   };
   const Row rows[] = {
      {Style::Header, ";"},
      {Style::Header, "; ;lr"},
      {Style::Header, ";=x"},
      {Style::Header, ";tag="},
      {Style::Header, ";tag= ;lr"},
      {Style::Header, ";text=\"unterminated"},
      {Style::Header, ";text=\"ends in backslash\\\""},
      {Style::Header, ";text=\"line\r\nbreak\""},
      {Style::Header, Data(";text=\"nul\0\"", 12)},
      {Style::Uri, ";"},
      {Style::Uri, ";transport="},
      {Style::Uri, ";=udp"},
      {Style::Auth, "realm"},
      {Style::Auth, "realm=, nonce=\"x\""},
      {Style::Auth, "realm=\"x"},
   };
   for (const Row& r : rows)
   {
      ParameterList p(r.style);
      ParseBuffer pb(r.input);
      EXPECT_THROW(p.parse(pb), ParseException) << r.input;
   }
}

TEST(ParameterList, TooManyParametersFail)
{
   Data atLimit;
   for (std::size_t i = 0; i < resip::Limits::MaxParameters; ++i) atLimit += ";p" + Data(i);
   EXPECT_EQ(parse(Style::Header, atLimit).size(), resip::Limits::MaxParameters);

   const Data over = atLimit + ";one-more";
   ParameterList p;
   ParseBuffer pb(over);
   EXPECT_THROW(p.parse(pb), ParseException);

   ParameterList full = parse(Style::Header, atLimit);
   EXPECT_THROW(full.setFlag("extra"), ParseException);
   full.set("p0", "replaced"); // replacing never grows the list
   EXPECT_EQ(full.get("p0"), "replaced");
}

TEST(ParameterList, SettersValidateAndReplace)
{
   ParameterList h(Style::Header);
   h.set("expires", "3600");
   h.setFlag("lr");
   h.setQuoted("+sip.instance", "<urn:uuid:1>");
   h.setQuoted("reason", "say \"hi\" \\ bye");
   EXPECT_EQ(encode(h), ";expires=3600;lr;+sip.instance=\"<urn:uuid:1>\";reason=\"say \\\"hi\\\" \\\\ bye\"");

   h.set("EXPIRES", "60");
   EXPECT_EQ(encode(h), ";EXPIRES=60;lr;+sip.instance=\"<urn:uuid:1>\";reason=\"say \\\"hi\\\" \\\\ bye\"");
   h.remove("Reason");
   h.remove("+SIP.instance");
   EXPECT_EQ(encode(h), ";EXPIRES=60;lr");

   // Host text that would break out of the header is refused, leaving the list as it was.
   const std::pair<Data, Data> badValues[] = {
      {"tag", "a;b"}, {"tag", "a b"}, {"tag", "x\r\nVia: evil"}, {"tag", ""}, {"tag", "a\"b"}, {"tag", "a,b"}};
   for (const auto& [name, value] : badValues) EXPECT_THROW(h.set(name, value), ParseException) << value;
   EXPECT_THROW(h.setQuoted("reason", "x\r\nVia: evil"), ParseException);
   EXPECT_THROW(h.setQuoted("reason", Data("a\0b", 3)), ParseException);
   const Data badNames[] = {"", "a b", "a;b", "a=b", "a\r\n"};
   for (const Data& n : badNames) EXPECT_THROW(h.setFlag(n), ParseException) << n;
   EXPECT_EQ(encode(h), ";EXPIRES=60;lr");

   // Duplicates from the wire collapse into the replaced first one.
   ParameterList dup = parse(Style::Header, ";a=1;b;A=2;a");
   dup.set("a", "3");
   EXPECT_EQ(encode(dup), ";a=3;b");
}

TEST(ParameterList, UriValuesAreEscapedAndAuthNeedsValues)
{
   ParameterList u(Style::Uri);
   u.set("x-data", "a b;c=d?e\r\n%");
   EXPECT_EQ(encode(u), ";x-data=a%20b%3Bc%3Dd%3Fe%0D%0A%25");
   EXPECT_EQ(parse(Style::Uri, encode(u)).get("x-data"), "a b;c=d?e\r\n%");
   EXPECT_THROW(u.setQuoted("x", "y"), ParseException);
   EXPECT_THROW(u.set("x", ""), ParseException);

   ParameterList a(Style::Auth);
   a.setQuoted("username", "alice");
   a.set("nc", "00000001");
   EXPECT_EQ(encode(a), "username=\"alice\", nc=00000001");
   EXPECT_THROW(a.setFlag("stale"), ParseException);
}

// A list parsed in a message only views the message's text and unescapes a
// quoted value when it is first read; one parsed alone copies. Both read the
// same, in any order of reads and encodes, and a copy of the first stays
// readable once the text is gone (ASan checks the reads).
TEST(ParameterList, InPlaceAndCopiedValuesReadTheSame)
{
   struct Value
   {
         const char* name;
         const char* value; // null: a flag
         bool quoted;
   };
   struct Row
   {
         Style style;
         const char* input;
         std::vector<Value> values;
         const char* encoded;
   };
   const Row rows[] = {
      // Escapes: of quotes and backslashes, and of bytes that need none
      // (the encoding then differs from the input).
      {Style::Header, ";text=\"a \\\"b\\\" \\\\c; d\"", {{"text", "a \"b\" \\c; d", true}},
       ";text=\"a \\\"b\\\" \\\\c; d\""},
      {Style::Header, ";x=\"\\a\\\\\";y=\"\\\"\"", {{"x", "a\\", true}, {"y", "\"", true}},
       ";x=\"a\\\\\";y=\"\\\"\""},
      // Empty quoted values, flags, a value running to the end of the text.
      {Style::Header, ";a=\"\";lr;b=\"\"", {{"a", "", true}, {"lr", nullptr, false}, {"b", "", true}},
       ";a=\"\";lr;b=\"\""},
      {Style::Header, " ;lr ; tag = a-rather-long-tag-value-0123456789",
       {{"lr", nullptr, false}, {"tag", "a-rather-long-tag-value-0123456789", false}},
       ";lr;tag=a-rather-long-tag-value-0123456789"},
      // Duplicated names keep their order and spelling; lookups find the first.
      {Style::Header, ";Tag=first-one-longer-than-sso;tag=second;TAG",
       {{"Tag", "first-one-longer-than-sso", false}, {"tag", "second", false}, {"TAG", nullptr, false}},
       ";Tag=first-one-longer-than-sso;tag=second;TAG"},
      {Style::Uri, ";lr;transport=tcp;rinstance=a1b2c3d4e5f6a7b8c9d0",
       {{"lr", nullptr, false}, {"transport", "tcp", false}, {"rinstance", "a1b2c3d4e5f6a7b8c9d0", false}},
       ";lr;transport=tcp;rinstance=a1b2c3d4e5f6a7b8c9d0"},
      {Style::Uri, ";a%20b=c%3bd;x=y", {{"a b", "c;d", false}, {"x", "y", false}}, ";a%20b=c%3Bd;x=y"},
      {Style::Auth, "username=\"bo\\\"b\", realm=\"\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\",nc=00000001",
       {{"username", "bo\"b", true}, {"realm", "", true}, {"nonce", "dcd98b7102dd2f0e8b11d0f600bfb0c093", true},
        {"nc", "00000001", false}},
       "username=\"bo\\\"b\", realm=\"\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", nc=00000001"},
      {Style::Auth, "response=\"6629fae49393a05397450978507c4ef1\"",
       {{"response", "6629fae49393a05397450978507c4ef1", true}}, "response=\"6629fae49393a05397450978507c4ef1\""},
   };
   auto check = [](const ParameterList& list, const Row& r) {
      ASSERT_EQ(list.size(), r.values.size());
      std::size_t i = 0;
      for (const resip::Parameter& p : list)
      {
         const Value& want = r.values[i++];
         EXPECT_EQ(p.name(), want.name);
         EXPECT_EQ(p.hasValue(), want.value != nullptr);
         EXPECT_EQ(p.value(), want.value ? want.value : "");
         EXPECT_EQ(p.isQuoted(), want.quoted);
      }
      EXPECT_EQ(list.find(r.values.front().name), &*list.begin());
   };
   for (const Row& r : rows)
   {
      SCOPED_TRACE(r.input);
      for (bool inMessage : {true, false})
      {
         for (bool encodeFirst : {true, false})
         {
            resip::Arena arena;
            std::optional<ParameterList> copy;
            {
               auto text = std::make_unique<Data>(r.input);
               ParameterList list(r.style);
               ParseBuffer pb(*text);
               if (inMessage) pb.useArena(&arena);
               list.parse(pb);
               EXPECT_TRUE(pb.eof());
               if (encodeFirst)
               {
                  EXPECT_EQ(encode(list), r.encoded);
               }
               copy = list; // before any value is read
               check(list, r);
               EXPECT_EQ(encode(list), r.encoded);
            }
            check(*copy, r);
            EXPECT_EQ(encode(*copy), r.encoded);
         }
      }
   }
}

// Past the room reserved at first, a list in a message grows; what moves
// then owns its text, and reads the same.
TEST(ParameterList, ManyParametersInAMessageReadTheSame)
{
   for (Style style : {Style::Header, Style::Uri, Style::Auth})
   {
      Data input;
      for (std::size_t i = 0; i < resip::Limits::MaxParameters; ++i)
      {
         const Data value = "value-number-" + Data(i) + "-longer-than-sso";
         if (style == Style::Auth) input += Data(i ? ", " : "") + "p" + Data(i) + "=\"" + value + "\\\\\"";
         else input += ";p" + Data(i) + "=" + value;
      }
      resip::Arena arena;
      std::optional<ParameterList> moved;
      {
         const auto text = std::make_unique<Data>(input);
         ParameterList list(style);
         ParseBuffer pb(*text);
         pb.useArena(&arena);
         list.parse(pb);
         ASSERT_TRUE(pb.eof());
         EXPECT_EQ(encode(list), input);
         moved.emplace(std::move(list));
      }
      ASSERT_EQ(moved->size(), resip::Limits::MaxParameters);
      std::size_t i = 0;
      for (const resip::Parameter& p : *moved)
      {
         const Data value = "value-number-" + Data(i) + "-longer-than-sso";
         EXPECT_EQ(p.name(), "p" + Data(i));
         EXPECT_EQ(p.value(), style == Style::Auth ? value + "\\" : value);
         ++i;
      }
   }
}

// Digest credentials parsed in a message, copied out and read after the
// message's text is gone.
TEST(ParameterList, DigestCredentialsOutliveTheirText)
{
   resip::Arena arena;
   std::optional<resip::Auth> kept;
   {
      const auto text = std::make_unique<Data>(
         "Digest username=\"bob\", realm=\"biloxi.example.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
         "uri=\"sip:bob@biloxi.example.com\", qop=auth, nc=00000001, opaque=\"a \\\"quoted\\\" one\"");
      resip::Auth auth;
      ParseBuffer pb(*text);
      pb.useArena(&arena);
      auth.parse(pb);
      kept = auth;
   }
   EXPECT_EQ(kept->scheme(), "Digest");
   EXPECT_EQ(kept->param(resip::p_realm), "biloxi.example.com");
   EXPECT_EQ(kept->param(resip::p_nonce), "dcd98b7102dd2f0e8b11d0f600bfb0c093");
   EXPECT_EQ(kept->param(resip::p_uri), "sip:bob@biloxi.example.com");
   EXPECT_EQ(kept->param(resip::p_opaque), "a \"quoted\" one");
   EXPECT_EQ(kept->param(resip::p_qop), "auth");
   std::ostringstream os;
   os << *kept;
   EXPECT_EQ(os.str(), "Digest username=\"bob\", realm=\"biloxi.example.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                       "uri=\"sip:bob@biloxi.example.com\", qop=auth, nc=00000001, opaque=\"a \\\"quoted\\\" one\"");
}

// Items of Allow, Supported, Event ...: a token and header parameters.
TEST(Token, ParsesTheTokenAndItsParameters)
{
   struct Row
   {
         Data input;
         Data value;
         std::size_t params;
   };
   const Row rows[] = {
      {"INVITE", "INVITE", 0},
      {"  timer", "timer", 0},
      {"100rel ", "100rel", 0},
      {"presence;id=1", "presence", 1},
      {"dialog ; id = 5 ;sla", "dialog", 2},
      {"x-!%*_+`'~.y;q=0.5", "x-!%*_+`'~.y", 1},
   };
   for (const Row& r : rows)
   {
      resip::Token t;
      ParseBuffer pb(r.input);
      t.parse(pb);
      EXPECT_EQ(t.value(), r.value) << r.input;
      EXPECT_EQ(t.params().size(), r.params) << r.input;
      EXPECT_TRUE(pb.eof()) << r.input;
   }
   for (const char* bad : {"", " ", ";id=1", "a b", "a,b", "\"quoted\"", "a;", "(x)"})
   {
      resip::Token t;
      const Data input(bad);
      ParseBuffer pb(input);
      EXPECT_THROW(t.parse(pb), ParseException) << bad;
   }
}

// A Call-ID ends at a blank, a control byte, DEL or ';' wherever it falls
// (the reader takes eight bytes a step); bytes next to those do not end it.
TEST(CallId, EndsAtTheFirstStopByteAtAnyOffset)
{
   // Sixteen bytes a step, the last part read as the sixteen bytes that end
   // the text: words of one, two and three steps, after blanks or not.
   for (std::size_t length = 1; length <= 40; ++length)
   {
      for (const char inside : {'!', ':', '<', '~', '\x80', '\xff', '\x22'})
      {
         const std::string word = std::string(length - 1, 'a') + inside;
         for (const char* after : {"", " ", "\t", ";p=1", " ;p=1", "\r\n", "\x21"})
         {
            const Data input((length % 2 ? "" : "   ") + word + after);
            SCOPED_TRACE(input.c_str());
            resip::CallId id;
            ParseBuffer pb(input);
            if (std::string_view(after) == "\r\n")
            {
               // A line break that does not fold is text after the Call-ID.
               EXPECT_THROW(id.parse(pb), ParseException);
               continue;
            }
            id.parse(pb);
            EXPECT_EQ(id.value(), (std::string_view(after) == "\x21" ? word + after : word).c_str());
            EXPECT_EQ(id.params().size(), std::string_view(after).find(';') == std::string_view::npos ? 0u : 1u);
         }
         for (const char stop : {'\x7f', '\x01', '\x1f', '\0'})
         {
            const Data input(word + stop + "x");
            resip::CallId id;
            ParseBuffer pb(input);
            EXPECT_THROW(id.parse(pb), ParseException) << length << " " << int(stop);
         }
      }
   }
   for (const char* bad : {"", " ", ";x", "\x7f"})
   {
      resip::CallId id;
      const Data input(bad);
      ParseBuffer pb(input);
      EXPECT_THROW(id.parse(pb), ParseException) << bad;
   }
}

} // namespace
