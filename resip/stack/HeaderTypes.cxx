#include "resip/stack/HeaderTypes.hxx"

#include <array>
#include <vector>

namespace resip
{

namespace
{
struct Info
{
      Data name;
      char compact;
      bool commaSeparated;
};

const std::array<Info, Headers::MAX_HEADERS>& table()
{
   // Order follows Headers::Type.
   static const std::array<Info, Headers::MAX_HEADERS> t = {{
      {"Via", 'v', true},
      {"From", 'f', false},
      {"To", 't', false},
      {"Call-ID", 'i', false},
      {"CSeq", 0, false},
      {"Contact", 'm', true},
      {"Route", 0, true},
      {"Record-Route", 0, true},
      {"Refer-To", 'r', false},
      {"Referred-By", 'b', false},
      {"Refer-Sub", 0, false},
      {"Replaces", 0, false},
      {"Target-Dialog", 0, false},
      {"Event", 'o', false},
      {"Allow-Events", 'u', true},
      {"Subscription-State", 0, false},
      {"WWW-Authenticate", 0, false},
      {"Proxy-Authenticate", 0, false},
      {"Authorization", 0, false},
      {"Proxy-Authorization", 0, false},
      {"Expires", 0, false},
      {"Min-Expires", 0, false},
      {"Min-SE", 0, false},
      {"Max-Forwards", 0, false},
      {"Content-Length", 'l', false},
      {"RSeq", 0, false},
      {"Retry-After", 0, false},
      {"Session-Expires", 'x', false},
      {"RAck", 0, false},
      {"Content-Type", 'c', false},
      {"Accept", 0, true},
      {"Allow", 0, true},
      {"Supported", 'k', true},
      {"Require", 0, true},
      {"Proxy-Require", 0, true},
      {"Unsupported", 0, true},
      {"Accept-Language", 0, true},
      {"Accept-Encoding", 0, true},
      {"Content-Encoding", 'e', true},
      {"Content-Language", 0, true},
      {"Content-Disposition", 0, false},
      {"User-Agent", 0, false},
      {"Server", 0, false},
      {"Subject", 's', false},
      {"Organization", 0, false},
      {"Warning", 0, true},
      {"Date", 0, false},
   }};
   return t;
}

char lowerAscii(char c)
{
   return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalNoCase(std::string_view a, std::string_view b)
{
   if (a.size() != b.size()) return false;
   for (std::size_t i = 0; i < a.size(); ++i)
   {
      if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
   }
   return true;
}

// Candidates by name length, so a lookup compares a handful of names.
struct ByLength
{
      static constexpr std::size_t kMax = 24;
      std::array<std::vector<int>, kMax> buckets;
      ByLength()
      {
         for (int i = 0; i < Headers::MAX_HEADERS; ++i) buckets[table()[i].name.size()].push_back(i);
      }
};
} // namespace

Headers::Type Headers::getType(std::string_view name)
{
   const auto& t = table();
   if (name.size() == 1)
   {
      const char c = lowerAscii(name[0]);
      for (int i = 0; i < MAX_HEADERS; ++i)
      {
         if (t[i].compact == c) return static_cast<Type>(i);
      }
      return UNKNOWN;
   }
   static const ByLength byLength;
   if (name.size() >= ByLength::kMax) return UNKNOWN;
   for (int i : byLength.buckets[name.size()])
   {
      if (equalNoCase(t[i].name.view(), name)) return static_cast<Type>(i);
   }
   return UNKNOWN;
}

const Data& Headers::getHeaderName(Type type)
{
   if (type < 0 || type >= MAX_HEADERS) return Data::Empty;
   return table()[type].name;
}

bool Headers::isCommaSeparated(Type type)
{
   return type >= 0 && type < MAX_HEADERS && table()[type].commaSeparated;
}

} // namespace resip
