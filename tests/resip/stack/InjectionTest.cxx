// Host text reaches SIP messages through addHeader and the value setters.
// Whatever it holds, the message keeps its framing: the same headers, no
// injected header or body, a Content-Length that matches the body.
#include "resip/rutil/Log.hxx"
#include "resip/stack/OctetContents.hxx"
#include "resip/stack/SipMessage.hxx"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

using namespace resip;

namespace
{

// Ends the current header line, adds a header of its own, closes the header section with a blank
// line and starts a second request. If it got through unescaped, it would show up as an Evil
// header or as a changed body.
const Data kHostile = "x\r\nEvil: 1\r\n\r\nINVITE sip:evil SIP/2.0\r\n";

// A complete request whose Content-Length of 4 matches "body". It holds the headers that the
// setter rows change in place, such as Contact and To, so that those rows do not add them.
std::unique_ptr<SipMessage> baseMessage()
{
   auto m = SipMessage::make(Data("MESSAGE sip:bob@b.example.com SIP/2.0\r\n"
                                  "Via: SIP/2.0/UDP a.example.com;branch=z9hG4bKinj\r\n"
                                  "From: <sip:alice@a.example.com>;tag=1\r\n"
                                  "To: <sip:bob@b.example.com>\r\n"
                                  "Call-ID: inj@a\r\n"
                                  "CSeq: 1 MESSAGE\r\n"
                                  "Max-Forwards: 70\r\n"
                                  "Contact: <sip:alice@a.example.com>\r\n"
                                  "Content-Type: text/plain\r\n"
                                  "Content-Length: 4\r\n\r\nbody"),
                             false);
   EXPECT_TRUE(m);
   return m;
}

// Filled by the callback below and emptied before each test, so a test sees only its own lines.
std::vector<std::string> collectedLog;
std::mutex logMutex;
// Puts the level and a space before the text. A level 3 line therefore starts with "3 ", which the
// discard check relies on.
void collect(int level, const std::string& text)
{
   // The lock keeps lines whole if the stack logs from more than one thread.
   std::lock_guard lock(logMutex);
   collectedLog.push_back(std::to_string(level) + " " + text);
}

// Routes the stack's log into the list above for the length of one test.
class Injection : public ::testing::Test
{
   protected:
      void SetUp() override
      {
         collectedLog.clear();
         Log::setCallback(&collect);
      }
      // Without this the callback would stay installed after the test and go on collecting.
      void TearDown() override { Log::setCallback(nullptr); }
};

struct SetterRow
{
      const char* what;
      std::function<void(SipMessage&)> apply;
      // True where the setter itself must refuse the text. False where it takes the text, and the
      // encoder then has to write it so that the framing survives.
      bool throws;
};

TEST_F(Injection, HostileTextThroughEverySetterKeepsTheFraming)
{
   // Names, hosts, schemes, methods and media types throw, and so do plain text values such as
   // Subject. Display names, URI users and parameter values are accepted. The body may hold any
   // bytes because its length is declared: the 39 bytes of the hostile text must come back as a
   // Content-Length of 39.
   const SetterRow rows[] = {
      {"extension header value", [](SipMessage& m) { m.header(ExtensionHeader("X-Info")).push_back(StringCategory(kHostile)); }, true},
      {"extension header name", [](SipMessage& m) { m.header(ExtensionHeader("X-Info\r\nEvil")); }, true},
      {"User-Agent", [](SipMessage& m) { m.header(h_UserAgent).setValue(kHostile); }, true},
      {"Subject", [](SipMessage& m) { m.header(h_Subject).setValue(kHostile); }, true},
      {"display name", [](SipMessage& m) { m.header(h_From).displayName() = kHostile; }, false},
      {"URI user", [](SipMessage& m) { m.header(h_Contacts).front().uri().setUser(kHostile); }, false},
      {"URI password", [](SipMessage& m) { m.header(h_To).uri().setPassword(kHostile); }, false},
      {"URI parameter value", [](SipMessage& m) { m.header(h_Contacts).front().uri().param(ExtensionParameter("x")) = kHostile; }, false},
      {"URI parameter name", [](SipMessage& m) { m.header(h_Contacts).front().uri().param(ExtensionParameter(kHostile)) = "1"; }, true},
      {"URI host", [](SipMessage& m) { m.header(h_RequestLine).uri().setHost(kHostile); }, true},
      {"URI scheme", [](SipMessage& m) { m.header(h_RequestLine).uri().setScheme(kHostile); }, true},
      {"opaque URI", [](SipMessage&) { Uri u; u.setScheme("tel"); u.setOpaque(kHostile); }, true},
      {"header parameter value", [](SipMessage& m) { m.header(h_Contacts).front().param(ExtensionParameter("y")) = kHostile; }, false},
      {"quoted header parameter", [](SipMessage& m) { m.header(h_Contacts).front().param(p_instance) = kHostile; }, false},
      {"header parameter name", [](SipMessage& m) { m.header(h_From).param(ExtensionParameter(kHostile)) = "1"; }, true},
      {"tag", [](SipMessage& m) { m.header(h_From).param(p_tag) = kHostile; }, false},
      {"Via host", [](SipMessage& m) { m.header(h_Vias).front().setSentHost(kHostile); }, true},
      {"Via transport", [](SipMessage& m) { m.header(h_Vias).front().setTransport(kHostile); }, true},
      {"Call-ID", [](SipMessage& m) { m.header(h_CallId).setValue(kHostile); }, true},
      {"event package", [](SipMessage& m) { m.header(h_Event).setValue(kHostile); }, true},
      {"method", [](SipMessage& m) { m.header(h_RequestLine).setMethod(kHostile); }, true},
      {"CSeq method", [](SipMessage& m) { m.header(h_CSeq).setMethod(kHostile); }, true},
      {"Warning text", [](SipMessage& m) { WarningCategory w; w.text() = kHostile; m.header(h_Warnings).push_back(w); }, false},
      {"Warning host", [](SipMessage&) { WarningCategory w; w.setHostname(kHostile); }, true},
      {"auth parameter", [](SipMessage& m) { Auth a; a.param(p_realm) = kHostile; a.param(p_algorithm) = kHostile; m.header(h_Authorizations).push_back(a); }, false},
      {"media type", [](SipMessage& m) { m.header(h_ContentType) = Mime(kHostile, "plain"); }, true},
      {"body", [](SipMessage& m) { m.setContents(std::make_unique<OctetContents>(kHostile, Mime("text", "plain"))); }, false},
   };
   for (const SetterRow& r : rows)
   {
      SCOPED_TRACE(r.what);
      // A new message for each row, so that what one setter leaves behind cannot hide or cause a
      // failure in the next.
      auto m = baseMessage();
      // Taken before the setter runs, as the starting point for finding added headers below.
      const std::vector<Data> namesBefore = m->getHeaderNames();
      if (r.throws)
      {
         // The checks below run after a throw as well: a refused setter must still leave a message
         // that encodes and parses.
         EXPECT_THROW(r.apply(*m), ParseException);
      }
      else
      {
         r.apply(*m);
      }
      // Encoding and parsing again shows the message as a receiver would read it, which is where
      // an injected line would become a header.
      auto back = SipMessage::make(m->encoded());
      ASSERT_TRUE(back) << m->encoded();
      EXPECT_FALSE(back->exists(ExtensionHeader("Evil"))) << m->encoded();
      EXPECT_EQ(back->header(h_Vias).size(), 1u);
      EXPECT_EQ(back->header(h_ContentLength).value(), back->getRawBody().size());
      // Catches text that moved the end of the headers: part of the header section would then be
      // read as body.
      EXPECT_EQ(back->getRawBody(), m->getRawBody());
      std::vector<Data> names = back->getHeaderNames();
      // Removes the names that were there before, leaving only what the setter added. A row may
      // add the header it aims at, such as Warning, but a second new name would mean that the text
      // had split into another header.
      std::erase_if(names, [&](const Data& n) {
         return std::find(namesBefore.begin(), namesBefore.end(), n) != namesBefore.end();
      });
      EXPECT_LE(names.size(), 1u) << "one intended header at most";
   }
}

struct AddRow
{
      const char* name;
      const char* value;
      bool accepted;
};

TEST_F(Injection, AddHeaderMergesOrDiscards)
{
   // One message takes all the rows in turn, so their order matters: each merge depends on the
   // values added before it.
   auto m = baseMessage();
   // Compact names count as the full ones: "s" adds to Subject, and "v" is refused just like Via.
   // Headers that route or identify the message, or give its length, are refused whatever their
   // value. Others are refused for a bad name, a line break in the value or a value that does not
   // parse, such as "soon" for Expires.
   const AddRow rows[] = {
      {"X-Account", "Foo", true},
      {"x-account", "foo", true},  // equal ignoring case: nothing changes
      {"X-Account", "bar", true},
      {"Supported", "timer, 100rel", true},
      {"Supported", "TIMER", true},
      {"Subject", "first", true},
      {"s", "second", true},
      {"Subject", "FIRST", true},
      {"Expires", "soon", false},
      {"X-Bad", "a\r\nEvil: 1", false},
      {"Bad Name", "x", false},
      {"X-Bad\n", "x", false},
      {"Via", "SIP/2.0/UDP evil;branch=z9hG4bKx", false},
      {"v", "SIP/2.0/UDP evil", false},
      {"CONTENT-LENGTH", "0", false},
      {"l", "0", false},
      {"Call-ID", "x", false},
      {"i", "x", false},
      {"CSeq", "2 MESSAGE", false},
      {"Max-Forwards", "1", false},
      {"From", "<sip:x@y>", false},
      {"f", "<sip:x@y>", false},
      {"To", "<sip:x@y>", false},
      {"t", "<sip:x@y>", false},
   };
   // Starts at 1 for the X-Nul call after the loop, which is refused but has no row.
   std::size_t refused = 1;
   for (const AddRow& r : rows)
   {
      EXPECT_EQ(m->addHeader(r.name, r.value), r.accepted) << r.name << ": " << r.value;
      refused += r.accepted ? 0 : 1;
   }
   // The length is passed because a plain C string would end at the NUL and arrive as "a". For the
   // same reason this case cannot be a table row.
   EXPECT_FALSE(m->addHeader("X-Nul", Data("a\0b", 3)));

   auto back = SipMessage::make(m->encoded());
   ASSERT_TRUE(back);
   const StringCategories& account = back->header(ExtensionHeader("X-Account"));
   ASSERT_EQ(account.size(), 2u);
   EXPECT_EQ(account.front().value(), "Foo");
   EXPECT_EQ(account.back().value(), "bar");
   // "timer, 100rel" followed by "TIMER" leaves 100rel and TIMER: the older equal value goes, and
   // the new spelling is put at the end.
   std::vector<Data> supported;
   for (const Token& t : back->header(h_Supporteds)) supported.push_back(t.value());
   EXPECT_EQ(supported, (std::vector<Data>{"100rel", "TIMER"}));
   // Known single-value headers keep the merge rule too: both values stay.
   EXPECT_EQ(back->header(h_Subject).value(), "second");
   // The typed accessor above returns just the first Subject, so the second is looked for in the
   // encoded text. "first" is gone because "FIRST" equals it ignoring case.
   EXPECT_NE(back->encoded().find("Subject: second\r\nSubject: FIRST\r\n"), Data::npos);
   EXPECT_FALSE(back->exists(h_Expires));
   EXPECT_FALSE(back->exists(ExtensionHeader("Evil")));
   EXPECT_EQ(back->header(h_Vias).size(), 1u);
   EXPECT_EQ(back->header(h_CallId).value(), "inj@a");

   // Every refusal logged its reason at level 3, with line breaks escaped.
   std::size_t discarded = 0;
   for (const std::string& line : collectedLog)
   {
      // The stack may log other things during the test, and those lines must not be counted.
      if (line.find("Discarding header '") == std::string::npos) continue;
      ++discarded;
      EXPECT_EQ(line.substr(0, 2), "3 ");
      EXPECT_EQ(line.find('\r'), std::string::npos);
      EXPECT_EQ(line.find('\n'), std::string::npos);
   }
   // Equality also catches a refusal that logs nothing or logs twice.
   EXPECT_EQ(discarded, refused);
   // The reason must name the header, the offending value and the kind of exception, not just that
   // something was discarded.
   EXPECT_NE(std::find_if(collectedLog.begin(), collectedLog.end(),
                          [](const std::string& l) {
                             return l.find("Discarding header 'Expires', invalid value format 'soon': ParseException") !=
                                    std::string::npos;
                          }),
             collectedLog.end());
}

} // namespace
