#include "resip/stack/HeaderTypes.hxx"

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
} // namespace

TEST(HeaderTypes, EveryKnownNameInAnyCase)
{
   for (int i = 0; i < Headers::MAX_HEADERS; ++i)
   {
      const auto type = static_cast<Headers::Type>(i);
      const std::string name = Headers::getHeaderName(type).str();
      for (const std::string& spelling : {name, flipCase(name, true), flipCase(name, false)})
      {
         EXPECT_EQ(Headers::getType(std::string_view(spelling)), type) << spelling;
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
      {"Via ", Headers::UNKNOWN},
      {"Vi@", Headers::UNKNOWN},
      {"1ia", Headers::UNKNOWN},
      {"", Headers::UNKNOWN},
      {std::string(40, 'a'), Headers::UNKNOWN},
   };
   for (const Case& c : cases) EXPECT_EQ(Headers::getType(std::string_view(c.name)), c.type) << c.name;
}
