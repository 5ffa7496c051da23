// Host text kept in a user profile ends up in REGISTER requests. Whatever the
// host hands over, the REGISTER built from it keeps its framing: the same
// headers plus the intended extras, no injected header or body. Extra headers
// are refused as they are added to the message, the rest when they are set.
// Passwords never reach the log.
#include "resip/dum/UserProfile.hxx"
#include "resip/rutil/Log.hxx"
#include "resip/stack/Auth.hxx"
#include "resip/stack/SipMessage.hxx"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using namespace resip;

namespace
{

// Ends the header line it is put in, adds a header Evil, closes the header block with an empty
// line and starts a second request. With the line breaks taken out it reads "xEvil: 1INVITE
// sip:evil SIP/2.0", the text expected further down.
const Data kHostile = "x\r\nEvil: 1\r\n\r\nINVITE sip:evil SIP/2.0\r\n";
const char* const kPassword = "pw-Secret-7f3a";

std::mutex logMutex;
std::vector<std::string> logLines;
void collect(int level, const std::string& text)
{
   std::lock_guard lock(logMutex);
   // The level goes first so that a test can recognise a level 3 line by its first character.
   logLines.push_back(std::to_string(level) + " " + text);
}

class HostText : public ::testing::Test
{
   protected:
      void SetUp() override
      {
         // The lines are shared by all tests in the process, so each test starts by emptying them.
         // The old level is saved before it is changed, for TearDown to put back.
         logLines.clear();
         mLevel = Log::level();
         Log::setLevel(0);
         Log::setCallback(&collect);
      }
      void TearDown() override
      {
         Log::setCallback(nullptr);
         Log::setLevel(mLevel);
      }

   private:
      int mLevel = 2;
};

// A REGISTER decorated from the profile the way registrations use it.
std::unique_ptr<SipMessage> registerFrom(const UserProfile& p)
{
   auto m = SipMessage::make(Data("REGISTER sip:pbx.example.com SIP/2.0\r\n"
                                  "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bKreg1\r\n"
                                  "From: <sip:placeholder@pbx.example.com>;tag=a1\r\n"
                                  "To: <sip:placeholder@pbx.example.com>\r\n"
                                  "Call-ID: reg1@192.0.2.10\r\n"
                                  "CSeq: 1 REGISTER\r\n"
                                  "Max-Forwards: 70\r\n"
                                  "Contact: <sip:placeholder@192.0.2.10:5060>\r\n"
                                  "Expires: 300\r\n"
                                  "Content-Length: 0\r\n\r\n"),
                             false);
   const NameAddr& aor = p.getDefaultFrom();
   m->header(h_From).displayName() = aor.displayName();
   m->header(h_From).uri() = aor.uri();
   m->header(h_To).uri() = aor.uri();
   // The reference edits the Contact already in the message, so the REGISTER keeps a single
   // Contact, with the same user as From.
   NameAddr& contact = m->header(h_Contacts).front();
   contact.uri().setUser(aor.uri().user());
   if (!p.getInstanceId().empty()) contact.param(p_instance) = p.getInstanceId();
   for (const auto& [name, value] : p.getXContactUriParams()) contact.uri().param(ExtensionParameter(name)) = value;
   for (const auto& [name, value] : p.getXHeaders()) m->addHeader(name, value);
   if (p.hasUserAgent()) m->header(h_UserAgent).setValue(p.getUserAgent());
   // Only the user and the realm are copied from the credential; the password does not go into the
   // message.
   const UserProfile::DigestCredential& credential = p.getDigestCredential("pbx.example.com");
   Auth auth;
   auth.setScheme("Digest");
   auth.param(p_username) = credential.user;
   auth.param(p_realm) = credential.realm;
   m->header(h_Authorizations).push_back(auth);
   return m;
}

// A set holds a repeated header once, so a second Via or Contact would not show here; those are
// counted separately.
std::set<std::string> headerNames(const SipMessage& m)
{
   std::set<std::string> names;
   for (const Data& n : m.getHeaderNames()) names.insert(n.str());
   return names;
}

struct HostTextRow
{
      const char* what;
      std::function<void(UserProfile&)> apply;
      std::set<std::string> extraHeaders;  // beyond those of a clean profile's REGISTER
      bool logged;                         // a level 3 line names what was refused or cleaned
      std::function<void(const SipMessage&)> check = nullptr;
};

TEST_F(HostText, ProfileKeepsOnlyWhatARegisterCanCarry)
{
   const std::string big(40000, 'a');
   // Text is treated in three ways. Extra headers and Contact parameters with line breaks are
   // dropped whole. Display name, user, User-Agent, instance id and credential user lose the line
   // breaks and keep the rest. The Contact parameter value with delimiters has to parse back to
   // the same text, and nothing is logged for it.
   const HostTextRow rows[] = {
      {"valid extra header", [](UserProfile& p) { p.setXHeaders({{"X-Tenant", "blue"}}); }, {"X-Tenant"}, false,
       [](const SipMessage& m) { EXPECT_EQ(m.header(ExtensionHeader("X-Tenant")).front().value(), "blue"); }},
      {"extra header value with line breaks", [](UserProfile& p) { p.setXHeaders({{"X-Info", kHostile.str()}}); }, {}, true},
      {"extra header name with a line break", [](UserProfile& p) { p.setXHeaders({{"X-Info\r\nEvil", "1"}}); }, {}, true},
      {"extra header name with a colon", [](UserProfile& p) { p.setXHeaders({{"Evil:", "1"}}); }, {}, true},
      {"framing headers", [](UserProfile& p) {
          // SIP header names ignore case and some have a one-letter form: l is Content-Length, v
          // is Via and f is From. A comparison with the long names alone would let these through.
          p.setXHeaders({{"Content-Length", "100"}, {"l", "5"}, {"Call-ID", "x@y"}, {"v", "SIP/2.0/UDP evil"},
                         {"max-forwards", "1"}, {"CSeq", "9 INVITE"}, {"f", "<sip:evil@x>"}, {"To", "<sip:evil@x>"}});
       }, {}, true},
      {"known header that does not parse", [](UserProfile& p) { p.setXHeaders({{"Expires", "soon"}}); }, {}, true},
      {"over-long extra header", [&big](UserProfile& p) { p.setXHeaders({{"X-Big", big}}); }, {}, true},
      {"bad pair next to a good one", [](UserProfile& p) { p.setXHeaders({{"X-A", "1\r\n"}, {"X-B", "2"}}); }, {"X-B"}, true},
      {"Contact parameter name with a line break",
       [](UserProfile& p) { p.setXContactUriParams({{"ob\r\nEvil: 1", "1"}}); }, {}, true},
      {"Contact parameter value with line breaks",
       [](UserProfile& p) { p.setXContactUriParams({{"line", kHostile.str()}}); }, {}, true},
      {"Contact parameter value with delimiters",
       [](UserProfile& p) { p.setXContactUriParams({{"line", "a;b>,<sip:evil@x>"}}); }, {}, false,
       [](const SipMessage& m) {
          // An unescaped comma would split the value into a second Contact, so the count is
          // checked before the first one is read.
          ASSERT_EQ(m.header(h_Contacts).size(), 1u);
          EXPECT_EQ(m.header(h_Contacts).front().uri().params().get("line"), "a;b>,<sip:evil@x>");
       }},
      {"display name", [](UserProfile& p) {
          NameAddr from("<sip:1001@pbx.example.com>");
          // The quote and the backslash can be carried in a display name once escaped, so they
          // have to come back unchanged while the line breaks go.
          from.displayName() = "Al\"ice\\" + kHostile;
          p.setDefaultFrom(from);
       }, {}, true,
       [](const SipMessage& m) {
          EXPECT_EQ(m.header(h_From).displayName(), "Al\"ice\\xEvil: 1INVITE sip:evil SIP/2.0");
       }},
      {"user name", [](UserProfile& p) {
          NameAddr from("<sip:pbx.example.com>");
          from.uri().setUser("1001" + kHostile);
          p.setDefaultFrom(from);
       }, {}, true,
       [](const SipMessage& m) {
          EXPECT_EQ(m.header(h_From).uri().user(), "1001xEvil: 1INVITE sip:evil SIP/2.0");
          EXPECT_EQ(m.header(h_Contacts).front().uri().user(), m.header(h_From).uri().user());
       }},
      {"User-Agent", [](UserProfile& p) { p.setUserAgent("Phone " + kHostile); }, {"User-Agent"}, true,
       [](const SipMessage& m) { EXPECT_EQ(m.header(h_UserAgent).value(), "Phone xEvil: 1INVITE sip:evil SIP/2.0"); }},
      {"instance id", [](UserProfile& p) { p.setInstanceId("<urn:uuid:1\r\nEvil: 1>"); }, {}, true,
       [](const SipMessage& m) { EXPECT_EQ(m.header(h_Contacts).front().param(p_instance), "<urn:uuid:1Evil: 1>"); }},
      {"credential user", [](UserProfile& p) { p.setDigestCredential("pbx.example.com", "1001" + kHostile, kPassword); },
       {}, true,
       [](const SipMessage& m) {
          EXPECT_EQ(m.header(h_Authorizations).front().param(p_username), "1001xEvil: 1INVITE sip:evil SIP/2.0");
       }},
   };

   UserProfile clean;
   clean.setDefaultFrom(NameAddr("<sip:1001@pbx.example.com>"));
   clean.setDigestCredential("pbx.example.com", "1001", kPassword);
   // The names a harmless profile produces, Authorization included, are later taken away from each
   // row's names, which leaves only what the row added.
   const std::set<std::string> baseline = headerNames(*registerFrom(clean));

   for (const HostTextRow& row : rows)
   {
      SCOPED_TRACE(row.what);
      logLines.clear();
      UserProfile p(clean);
      row.apply(p);
      // Building comes before the log check because extra headers are judged while the message is
      // put together. Reading the log earlier would miss their level 3 lines.
      const Data wire = registerFrom(p)->encoded();
      EXPECT_EQ(std::any_of(logLines.begin(), logLines.end(), [](const std::string& l) { return l[0] == '3'; }),
                row.logged);

      // Parsing the encoded text again shows what a receiver would see: a line break that is still
      // plain text inside a value of the first message becomes a header of its own only after this
      // round trip.
      auto back = SipMessage::make(wire);
      ASSERT_TRUE(back) << wire;
      EXPECT_FALSE(back->exists(ExtensionHeader("Evil"))) << wire;
      EXPECT_TRUE(back->isRequest());
      EXPECT_EQ(back->header(h_Vias).size(), 1u);
      EXPECT_EQ(back->header(h_Contacts).size(), 1u);
      EXPECT_EQ(back->header(h_CallId).value(), "reg1@192.0.2.10");
      EXPECT_EQ(back->header(h_ContentLength).value(), 0u);
      // Had the empty line in kHostile survived, the INVITE after it would no longer belong to the
      // headers.
      EXPECT_TRUE(back->getRawBody().empty());

      std::set<std::string> extras;
      for (const std::string& n : headerNames(*back))
      {
         if (!baseline.count(n)) extras.insert(n);
      }
      EXPECT_EQ(extras, row.extraHeaders) << wire;
      if (row.check) row.check(*back);
   }
}

TEST_F(HostText, PasswordsNeverReachTheLog)
{
   UserProfile p;
   p.setDigestCredential("pbx.example.com", "1001\r\n", kPassword);
   // In the call above only the user name has line breaks; here the password has them too, so a
   // log line quoting the text it complains about would show it.
   p.setDigestCredential("asterisk", "1002\x7f", Data(kPassword) + "\r\n", true);
   p.setXHeaders({{"X-Bad\r\n", kPassword}, {"Content-Length", kPassword}});
   p.setXContactUriParams({{"bad name", kPassword}, {"pw", std::string(kPassword) + "\r\n"}});
   p.setUserAgent(Data("\x01"));
   const UserProfile copy(p);
   // Shows that the password is really stored and copied, so its absence from the log is not due
   // to its having been lost.
   EXPECT_EQ(copy.getDigestCredential("pbx.example.com").password, kPassword);

   // With no lines collected, the loop below would pass without having checked anything.
   ASSERT_FALSE(logLines.empty()) << "the refusals above are logged";
   for (const std::string& line : logLines)
   {
      EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
   }
}

} // namespace
