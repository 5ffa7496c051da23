#include "resip/stack/HeaderTypes.hxx"

#include <array>
#include <cstdint>
#include <string_view>

namespace resip
{

namespace
{
struct Info
{
      std::string_view name;
      char compact;
      bool commaSeparated;
};

// Order follows Headers::Type. Constant, so lookups need no guarded static.
constexpr std::array<Info, Headers::MAX_HEADERS> kTable = {{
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
constexpr std::size_t kMaxNameLength = 24;
constexpr std::size_t kMaxPerLength = 8;
struct Bucket
{
      std::array<std::int8_t, kMaxPerLength> ids{};
      std::size_t count = 0;
};

constexpr std::array<Bucket, kMaxNameLength> makeBuckets()
{
   std::array<Bucket, kMaxNameLength> b{};
   for (int i = 0; i < Headers::MAX_HEADERS; ++i)
   {
      Bucket& bucket = b[kTable[i].name.size()];
      bucket.ids[bucket.count++] = static_cast<std::int8_t>(i);
   }
   return b;
}
constexpr std::array<Bucket, kMaxNameLength> kByLength = makeBuckets();
} // namespace

Headers::Type Headers::getType(std::string_view name)
{
   if (name.size() == 1)
   {
      const char c = lowerAscii(name[0]);
      for (int i = 0; i < MAX_HEADERS; ++i)
      {
         if (kTable[i].compact == c) return static_cast<Type>(i);
      }
      return UNKNOWN;
   }
   if (name.empty() || name.size() >= kMaxNameLength) return UNKNOWN;
   const Bucket& bucket = kByLength[name.size()];
   const char first = lowerAscii(name[0]);
   for (std::size_t k = 0; k < bucket.count; ++k)
   {
      const int i = bucket.ids[k];
      // The first byte rules out nearly every other name of the same length.
      if (lowerAscii(kTable[i].name[0]) == first && equalNoCase(kTable[i].name, name)) return static_cast<Type>(i);
   }
   return UNKNOWN;
}

const Data& Headers::getHeaderName(Type type)
{
   static const std::array<Data, MAX_HEADERS> names = [] {
      std::array<Data, MAX_HEADERS> n;
      for (int i = 0; i < MAX_HEADERS; ++i) n[i] = Data(kTable[i].name);
      return n;
   }();
   if (type < 0 || type >= MAX_HEADERS) return Data::Empty;
   return names[type];
}

bool Headers::isCommaSeparated(Type type)
{
   return type >= 0 && type < MAX_HEADERS && kTable[type].commaSeparated;
}

} // namespace resip
