#include "resip/stack/HeaderTypes.hxx"
#include "resip/stack/MethodTypes.hxx"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

using namespace resip;

namespace
{
std::string flipCase(std::string s, bool upper)
{
   for (char& c : s)
   {
      const auto u = static_cast<unsigned char>(c);
      c = static_cast<char>(upper ? std::toupper(u) : std::tolower(u));
   }
   return s;
}

// Every lookup of a name agrees: the plain one and the word-at-a-time one
// over text with bytes after the name (a colon and a value, or letters that
// would extend a shorter name).
void expectHeaderTypeOfName(const std::string& name, Headers::Type type)
{
   EXPECT_EQ(Headers::getType(std::string_view(name)), type) << name;
   for (const char* after : {": x\r\n", "aaaaaaaa", "-ID", ""})
   {
      const std::string text = name + after + std::string(8, '\0');
      EXPECT_EQ(Headers::getTypeOfPadded(text.data(), name.size()), type) << name << " followed by " << after;
   }
}
} // namespace

TEST(HeaderTypes, EveryKnownNameInAnyCase)
{
   for (int i = 0; i < Headers::MAX_HEADERS; ++i)
   {
      const auto type = static_cast<Headers::Type>(i);
      const std::string name = Headers::getHeaderName(type).str();
      std::string mixed = name;
      for (std::size_t k = 0; k < mixed.size(); k += 2) mixed[k] = flipCase(mixed.substr(k, 1), !std::isupper(static_cast<unsigned char>(mixed[k])))[0];
      for (const std::string& spelling : {name, flipCase(name, true), flipCase(name, false), mixed})
      {
         expectHeaderTypeOfName(spelling, type);
      }
   }
}

TEST(HeaderTypes, NearMissesAreUnknown)
{
   struct Case
   {
         std::string name;
         Headers::Type type;
   };
   const Case cases[] = {
      {"v", Headers::Via},
      {"I", Headers::CallID},
      {"q", Headers::UNKNOWN},
      {std::string(1, '\0'), Headers::UNKNOWN},
      {"Call\rID", Headers::UNKNOWN},         // a byte that folds onto '-'
      {"Call-IE", Headers::UNKNOWN},
      {"Content_Length", Headers::UNKNOWN},
      {"Proxy-Authorizatioo", Headers::UNKNOWN}, // only the overlapping last word differs
      {"Qroxy-Authorization", Headers::UNKNOWN},
      {"Subscription-Statf", Headers::UNKNOWN},
      {"Subscripxion-State", Headers::UNKNOWN},  // only the middle word differs
      {"Content-Languagf", Headers::UNKNOWN},    // the length and outer bytes of Content-Encoding's neighbour
      {"Via ", Headers::UNKNOWN},
      {"Vi@", Headers::UNKNOWN},
      {"1ia", Headers::UNKNOWN},
      {"", Headers::UNKNOWN},
      {std::string(40, 'a'), Headers::UNKNOWN},
      {"T", Headers::To},
      {"To", Headers::To},
      {"Tp", Headers::UNKNOWN},
      {"tO", Headers::To},
      {"T\x8f", Headers::UNKNOWN},
      {"Fro", Headers::UNKNOWN},
      {"Froma", Headers::UNKNOWN},
      {"CSeq\x80", Headers::UNKNOWN},
      {"Allow-", Headers::UNKNOWN},
      {"Expire", Headers::UNKNOWN},
      {"Expires", Headers::Expires},
      {"EXPIRES", Headers::Expires},
      {"%xpires", Headers::UNKNOWN},           // its low five bits are those of 'e'
      {"Min-SE", Headers::MinSE},
      {"Min-SF", Headers::UNKNOWN},
      {"Min_SE", Headers::UNKNOWN},
      {"Server", Headers::Server},
      {"Date", Headers::Date},
      {"Dat", Headers::UNKNOWN},
      {"X-Via", Headers::UNKNOWN},
   };
   for (const Case& c : cases) expectHeaderTypeOfName(c.name, c.type);
}

TEST(MethodTypes, EveryKnownNameAndNearMisses)
{
   for (int i = 1; i < MAX_METHODS; ++i)
   {
      const auto method = static_cast<MethodTypes>(i);
      EXPECT_EQ(getMethodType(getMethodName(method).view()), method) << getMethodName(method);
   }
   // Method names are case-sensitive; a prefix or an extension is another method.
   for (std::string_view other : {"", "invite", "Invite", "INVIT", "INVITES", "INF", "REFERS", "REGISTE", "PRACKS",
                                  "UNKNOWN", "X", "SUBSCRIBE2", "PUBLIS"})
   {
      EXPECT_EQ(getMethodType(other), UNKNOWN) << other;
   }
}
