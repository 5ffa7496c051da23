// The RFC 4475 torture messages: the valid ones parse to the right values,
// the invalid ones are refused or tolerated without harm, none crashes.
#include "resip/stack/SipMessage.hxx"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

using namespace resip;

namespace
{

// ORVANE_TESTDATA_DIR has to be defined by the build as a path string. The directory may be
// absent; the test checks that.
std::filesystem::path tortureDir()
{
   return std::filesystem::path(ORVANE_TESTDATA_DIR) / "rfc4475";
}

// Binary mode and a Data built from the whole string keep line ends and NUL bytes as they are, and
// several messages depend on both. A file that cannot be opened gives empty data.
Data readFile(const std::filesystem::path& p)
{
   std::ifstream in(p, std::ios::binary);
   std::ostringstream ss;
   ss << in.rdbuf();
   return Data(ss.str());
}

using Check = std::function<void(const SipMessage&)>;

// The verdict on one message. The file name is given without its .dat ending, and a null check
// means that no particular values are expected, though a framed message still goes through
// exerciseWithoutHarm.
struct Row
{
      const char* file;
      bool framed; // false: make() must refuse it
      Check check;
};

// Needs exactly one row for each .dat file. A file without a row fails the test, and so does a row
// without a file or a name listed twice, since the count at the end would not match.
const Row kRows[] = {
   // Valid messages (RFC 4475 3.1.1).
   {"wsinv", true,
    [](const SipMessage& m) {
       EXPECT_EQ(m.method(), INVITE);
       EXPECT_EQ(m.header(h_To).uri().user(), "vivekg");
       EXPECT_EQ(m.header(h_To).param(p_tag), "1918181833n");
       // Read without the C++ escapes, the name ends in a backslash and a quote. The surrounding
       // quotes are removed and the escaped pairs inside are resolved.
       EXPECT_EQ(m.header(h_From).displayName(), "J Rosenberg \\\"");
       EXPECT_EQ(m.header(h_From).param(p_tag), "98asjd8");
       EXPECT_EQ(m.header(h_MaxForwards).value(), 68u);
       EXPECT_EQ(m.header(h_CSeq).sequence(), 9u);
       EXPECT_EQ(m.header(h_CSeq).method(), INVITE);
       // An assertion, since front() and back() below need a filled list. It leaves only this
       // lambda; the caller carries on with the message.
       ASSERT_EQ(m.header(h_Vias).size(), 3u);
       EXPECT_EQ(m.header(h_Vias).front().sentHost(), "192.0.2.2");
       EXPECT_EQ(m.header(h_Vias).front().param(p_branch), "390skdjuw");
       EXPECT_EQ(m.header(h_Vias).back().sentHost(), "192.168.255.111");
       EXPECT_EQ(m.header(h_Vias).back().param(p_branch), "z9hG4bK30239");
       EXPECT_EQ(m.header(h_Subject).value(), "");
       // A value folded over several lines comes back as one, with a single space at each fold.
       EXPECT_EQ(m.header(ExtensionHeader("NewFangledHeader")).front().value(),
                 "newfangled value continued newfangled value");
       const NameAddr& contact = m.header(h_Contacts).front();
       EXPECT_EQ(contact.displayName(), "Quoted string \"\"");
       EXPECT_EQ(contact.param(ExtensionParameter("newparam")), "newvalue");
       EXPECT_TRUE(contact.exists(ExtensionParameter("secondparam")));
       EXPECT_EQ(contact.param(p_q), "0.33");
       EXPECT_TRUE(m.header(h_Routes).front().uri().exists(p_lr));
       EXPECT_EQ(m.getRawBody().size(), 150u);
    }},
   {"intmeth", true,
    [](const SipMessage& m) {
       // A method without an enum value is reported as UNKNOWN, and its text is kept exactly as
       // sent, here and in the CSeq.
       EXPECT_EQ(m.method(), UNKNOWN);
       EXPECT_EQ(m.methodStr(), "!interesting-Method0123456789_*+`.%indeed'~");
       const Uri& ruri = m.header(h_RequestLine).uri();
       EXPECT_EQ(ruri.user(), "1_unusual.URI~(to-be!sure)&isn't+it$/crazy?,/;;*");
       EXPECT_EQ(ruri.password(), "&it+has=1,weird!*pas$wo~d_too.(doesn't-it)");
       EXPECT_EQ(ruri.host(), "example.com");
       EXPECT_EQ(m.header(h_CSeq).unknownMethodName(), "!interesting-Method0123456789_*+`.%indeed'~");
       EXPECT_EQ(m.header(h_RequestLine).methodName(), "!interesting-Method0123456789_*+`.%indeed'~");
       EXPECT_EQ(m.header(h_From).param(p_tag), "_token~1'+`*%!-.");
       EXPECT_EQ(m.header(h_CallId).value(), "intmeth.word%ZK-!.*_+'@word`~)(><:\\/\"][?}{");
       // The name contains a NUL, so the length must be given: three labels of four characters,
       // three control bytes and two spaces make 17. Without it the text would end at the NUL.
       EXPECT_EQ(m.header(h_To).displayName(), Data("BEL:\x07 NUL:\0 DEL:\x7f", 17));
    }},
   {"esc01", true,
    [](const SipMessage& m) {
       // The @ inside the user part can only have been sent escaped, so this shows that escapes in
       // the user are decoded after the URI is split.
       EXPECT_EQ(m.header(h_RequestLine).uri().user(), "sips:user@example.com");
       EXPECT_EQ(m.header(h_To).uri().user(), "user");
       EXPECT_EQ(m.header(h_From).uri().user(), "I have spaces");
       const Uri& contact = m.header(h_Contacts).front().uri();
       EXPECT_EQ(contact.user(), "caller");
       EXPECT_TRUE(contact.exists(p_lr));
       // Unlike the user part, the value of an unknown URI parameter keeps its escape; %41 does
       // not become A.
       EXPECT_EQ(contact.param(ExtensionParameter("name")), "value%41");
    }},
   {"escnull", true,
    [](const SipMessage& m) {
       // Five characters, a decoded NUL and five more make 11. The NUL must not cut the user
       // short.
       EXPECT_EQ(m.header(h_To).uri().user(), Data("null-\0-null", 11));
       ASSERT_EQ(m.header(h_Contacts).size(), 2u);
       EXPECT_EQ(m.header(h_Contacts).back().uri().user(), Data("\0\0", 2));
    }},
   {"esc02", true,
    [](const SipMessage& m) {
       // Escapes mean nothing in a method. Decoding %47 and %45 would turn this into REGISTER, a
       // different request.
       EXPECT_EQ(m.methodStr(), "RE%47IST%45R");
       EXPECT_EQ(m.header(h_To).displayName(), "%Z%45");
       EXPECT_EQ(m.header(h_Contacts).size(), 2u);
       // Header names are not decoded either: with %6F read as "o" this would be a third Contact,
       // but it stays an unknown header and Contact keeps its two values.
       EXPECT_EQ(m.header(ExtensionHeader("C%6Fntact")).size(), 1u);
    }},
   {"lwsdisp", true, [](const SipMessage& m) { EXPECT_EQ(m.header(h_From).displayName(), "caller"); }},
   {"longreq", true,
    [](const SipMessage& m) {
       EXPECT_EQ(m.header(h_Vias).size(), 34u);
       EXPECT_EQ(m.header(h_To).uri().port(), 6000);
       EXPECT_GT(m.header(h_CallId).value().size(), 100u);
    }},
   {"dblreq", true,
    [](const SipMessage& m) {
       EXPECT_EQ(m.method(), REGISTER);
       // The bytes after the first request belong to a second one and must not end up in the body
       // of the first.
       EXPECT_TRUE(m.getRawBody().empty());
    }},
   {"semiuri", true,
    [](const SipMessage& m) {
       // The user part may hold a semicolon, an equals sign and a decoded @. None of them may be
       // mistaken for the start of a parameter or of the host.
       EXPECT_EQ(m.header(h_RequestLine).uri().user(), "user;par=u@example.net");
       EXPECT_EQ(m.header(h_RequestLine).uri().host(), "example.com");
       EXPECT_EQ(m.header(h_Accepts).size(), 6u);
    }},
   {"transports", true,
    [](const SipMessage& m) {
       std::vector<Data> t;
       for (const Via& v : m.header(h_Vias)) t.push_back(v.transport());
       // The extra parentheses stop the macro from splitting its arguments at the commas within
       // the braces.
       EXPECT_EQ(t, (std::vector<Data>{"UDP", "SCTP", "TLS", "UNKNOWN", "TCP"}));
    }},
   {"mpart01", true,
    [](const SipMessage& m) {
       EXPECT_EQ(m.header(h_ContentType).param("boundary"), "7a9cbec02ceef655");
       EXPECT_EQ(m.getRawBody().size(), 553u);
    }},
   {"unreason", true,
    [](const SipMessage& m) {
       EXPECT_EQ(m.header(h_StatusLine).statusCode(), 200);
       // Only the start of the reason is compared; what follows it is not checked.
       EXPECT_TRUE(m.header(h_StatusLine).reason().prefix("= 2**3 * 5**2"));
       EXPECT_EQ(m.getRawBody().size(), 154u);
    }},
   {"noreason", true,
    [](const SipMessage& m) {
       EXPECT_EQ(m.header(h_StatusLine).statusCode(), 100);
       EXPECT_EQ(m.header(h_StatusLine).reason(), "");
    }},

   // Invalid syntax (3.1.2): refused at framing, refused on access, or tolerated.
   {"badinv01", true, [](const SipMessage& m) { EXPECT_THROW(m.header(h_Vias).front(), ParseException); }},
   {"clerr", true, [](const SipMessage& m) { EXPECT_TRUE(m.isBodyTruncated()); }},
   {"ncl", true,
    [](const SipMessage& m) {
       // Framing does not reject the message but records the fault. Reading the header itself
       // still throws, so code that needs the length cannot miss it.
       EXPECT_EQ(m.wireFault(), SipMessage::WireFault::BadContentLength);
       EXPECT_THROW(m.header(h_ContentLength), ParseException);
    }},
   {"scalar02", true,
    [](const SipMessage& m) {
       // These values are parsed when they are read, not at framing. The message is therefore
       // accepted as a whole, and each bad header throws by itself.
       EXPECT_THROW(m.header(h_CSeq), ParseException);
       EXPECT_THROW(m.header(h_Expires), ParseException);
       EXPECT_THROW(m.header(h_Contacts).front().param(p_expires), ParseException);
    }},
   {"scalarlg", true,
    [](const SipMessage& m) {
       EXPECT_THROW(m.header(h_CSeq), ParseException);
       EXPECT_THROW(m.header(h_RetryAfter), ParseException);
       EXPECT_THROW(m.header(h_Warnings).front(), ParseException);
    }},
   {"quotbal", true, [](const SipMessage& m) { EXPECT_THROW(m.header(h_To), ParseException); }},
   {"ltgtruri", false, nullptr},
   {"lwsruri", false, nullptr},
   {"lwsstart", true, [](const SipMessage& m) { EXPECT_EQ(m.method(), INVITE); }},
   {"trws", true, [](const SipMessage& m) { EXPECT_EQ(m.method(), OPTIONS); }},
   {"escruri", true, [](const SipMessage& m) { EXPECT_TRUE(m.header(h_RequestLine).uri().hasEmbedded()); }},
   {"baddate", true, [](const SipMessage& m) { EXPECT_EQ(m.header(h_Date).value(), "Fri, 01 Jan 2010 16:00:00 EST"); }},
   {"regbadct", true, nullptr},
   {"badaspec", true, [](const SipMessage& m) { EXPECT_EQ(m.header(h_To).uri().user(), "t.watson"); }},
   {"baddn", true, [](const SipMessage& m) { EXPECT_EQ(m.header(h_From).displayName(), "Bell, Alexander"); }},
   {"badvers", true, [](const SipMessage& m) { EXPECT_EQ(m.header(h_RequestLine).getSipVersion(), "SIP/7.0"); }},
   {"mismatch01", true, [](const SipMessage& m) { EXPECT_NE(m.method(), m.header(h_CSeq).method()); }},
   {"mismatch02", true, [](const SipMessage& m) { EXPECT_EQ(m.methodStr(), "NEWMETHOD"); }},
   {"bigcode", false, nullptr},

   // Transaction and application layer (3.2, 3.3) and RFC 2543 syntax (3.4):
   // well-formed; the layers above decide.
   {"badbranch", true, [](const SipMessage& m) { EXPECT_FALSE(m.header(h_Vias).front().hasMagicCookie()); }},
   {"insuf", true, [](const SipMessage& m) { EXPECT_FALSE(m.exists(h_From)); }},
   {"unkscm", true,
    [](const SipMessage& m) {
       EXPECT_FALSE(m.header(h_RequestLine).uri().isSip());
       // A URI of an unknown scheme is kept as opaque text and written back unchanged.
       EXPECT_EQ(m.header(h_RequestLine).uri().toString(), "nobodyKnowsThisScheme:totallyopaquecontent");
    }},
   {"novelsc", true, [](const SipMessage& m) { EXPECT_EQ(m.header(h_RequestLine).uri().scheme(), "soap.beep"); }},
   {"unksm2", true, [](const SipMessage& m) { EXPECT_EQ(m.header(h_To).uri().scheme(), "isbn"); }},
   {"bext01", true, [](const SipMessage& m) { EXPECT_EQ(m.header(h_Requires).size(), 2u); }},
   {"invut", true, [](const SipMessage& m) { EXPECT_EQ(m.header(h_ContentType).subType(), "unknownformat"); }},
   {"regaut01", true, [](const SipMessage& m) { EXPECT_EQ(m.header(h_Authorizations).front().scheme(), "NoOneKnowsThisScheme"); }},
   {"multi01", true,
    [](const SipMessage& m) {
       // Repeating a header that may occur only once is recorded as a fault, while the two Contact
       // values, which are allowed, both remain readable.
       EXPECT_EQ(m.wireFault(), SipMessage::WireFault::RepeatedHeader);
       EXPECT_EQ(m.header(h_Contacts).size(), 2u);
    }},
   {"mcl01", true,
    [](const SipMessage& m) {
       EXPECT_EQ(m.wireFault(), SipMessage::WireFault::RepeatedHeader);
       EXPECT_TRUE(m.getRawBody().empty());
    }},
   {"bcast", true, [](const SipMessage& m) { EXPECT_EQ(m.header(h_Vias).size(), 2u); }},
   {"zeromf", true, [](const SipMessage& m) { EXPECT_EQ(m.header(h_MaxForwards).value(), 0u); }},
   {"cparam01", true,
    [](const SipMessage& m) {
       const NameAddr& c = m.header(h_Contacts).front();
       EXPECT_TRUE(c.exists(ExtensionParameter("unknownparam")));
       // Without angle brackets a parameter after the URI belongs to the header, as in sip:a@b;x.
       // Inside brackets, as in <sip:a@b;x>, it belongs to the URI, which is the case in cparam02.
       EXPECT_FALSE(c.uri().exists(ExtensionParameter("unknownparam")));
    }},
   {"cparam02", true,
    [](const SipMessage& m) { EXPECT_TRUE(m.header(h_Contacts).front().uri().exists(ExtensionParameter("unknownparam"))); }},
   {"regescrt", true, [](const SipMessage& m) { EXPECT_TRUE(m.header(h_Contacts).front().uri().hasEmbedded()); }},
   {"sdp01", true, [](const SipMessage& m) { EXPECT_EQ(m.header(h_Accepts).front().subType(), "nobodyKnowsThis"); }},
   {"inv2543", true, [](const SipMessage& m) { EXPECT_FALSE(m.header(h_Vias).front().exists(p_branch)); }},
};

// Whatever the message: every accessor either works or throws
// ParseException, the brief is one line, and encoding is stable.
void exerciseWithoutHarm(const SipMessage& m)
{
   try
   {
      // May stop at the first bad header, which is fine. Any other type of exception is not caught
      // here and fails the test.
      m.parseAllHeaders();
   }
   catch (const ParseException&)
   {
   }
   const Data brief = m.brief();
   EXPECT_EQ(brief.find("\r"), Data::npos);
   EXPECT_EQ(brief.find("\n"), Data::npos);
   // The encoding is compared with a second round and not with the file, because the first one may
   // write a message differently from how it came in. From then on, parsing and encoding again
   // must not change a byte.
   const Data once = m.encoded();
   auto again = SipMessage::make(once);
   ASSERT_TRUE(again) << once;
   EXPECT_EQ(again->encoded(), once);
}

TEST(Torture, EveryMessageMatchesItsVerdict)
{
   const auto dir = tortureDir();
   // Without the data there is nothing to judge, so the test is skipped and not passed.
   if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "torture messages not found at " << dir;

   std::map<std::string, const Row*> rows;
   // The pointers stay valid because kRows is a constant array that lives as long as the program.
   for (const Row& r : kRows) rows[r.file] = &r;
   std::size_t seen = 0;
   for (const auto& entry : std::filesystem::directory_iterator(dir))
   {
      if (entry.path().extension() != ".dat") continue;
      const std::string name = entry.path().stem().string();
      // Adds the file name to each failure below; the checks themselves do not know which message
      // they were given.
      SCOPED_TRACE(name);
      const auto it = rows.find(name);
      ASSERT_NE(it, rows.end()) << "no verdict for " << name;
      ++seen;
      const Data bytes = readFile(entry.path());
      auto msg = SipMessage::make(bytes);
      // Compares both ways: a message that should be refused but is framed fails just like the
      // opposite. It ends the whole test, so later files are not looked at.
      ASSERT_EQ(msg != nullptr, it->second->framed);
      if (!msg) continue;
      if (it->second->check) it->second->check(*msg);
      exerciseWithoutHarm(*msg);
   }
   // Files without a row were caught in the loop; this catches the reverse, a row whose file was
   // not found.
   EXPECT_EQ(seen, std::size(kRows));
}

} // namespace
