/*
 * Maps header names to Headers::Type and back. Lookups from text go to header_names, while the
 * table here supplies the spellings from which the Data names are built before main. The table,
 * header_names and Headers::isCommaSeparated state the same facts separately, so a compile-time
 * check at the end compares them and stops the build when they disagree.
 */
#include "resip/stack/HeaderTypes.hxx"

#include "resip/stack/HeaderNameTable.hxx"

#include <array>
#include <bit>
#include <cstring>
#include <cstdint>
#include <string_view>

namespace resip
{

namespace
{
struct Info
{
      std::string_view name;
      // Zero when the header has no one-letter form.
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

} // namespace

Headers::Type Headers::getType(std::string_view name)
{
   // The padded lookup reads whole words: a name here may end anywhere.
   if (name.empty() || name.size() > header_names::kMaxSize) return UNKNOWN;
   // Zeroed, and 8 bytes longer than the longest accepted name, so an 8-byte read starting at any
   // byte of the name stays inside the buffer and sees zeros behind it.
   char padded[header_names::kMaxSize + 8] = {};
   std::memcpy(padded, name.data(), name.size());
   return header_names::typeOfPadded(padded, name.size());
}

// Saves the copy that getType makes, so the caller has to vouch for the readable bytes behind a
// short name.
Headers::Type Headers::getTypeOfPadded(const char* name, std::size_t size)
{
   return header_names::typeOfPadded(name, size);
}

// Before every default-priority static object, so that any of them may name
// a header while it is made.
[[gnu::init_priority(200)]] const std::array<Data, Headers::MAX_HEADERS> Headers::kNames = [] {
   std::array<Data, MAX_HEADERS> n;
   // Row i becomes the name of type i: CallID is 3 and takes the fourth row.
   for (int i = 0; i < MAX_HEADERS; ++i) n[i] = Data(kTable[i].name);
   return n;
}();

static_assert([] {
   for (int i = 0; i < Headers::MAX_HEADERS; ++i)
   {
      if (kTable[i].commaSeparated != Headers::isCommaSeparated(static_cast<Headers::Type>(i))) return false;
      if (kTable[i].name != header_names::kSpellings[i]) return false;
      const char c = kTable[i].compact;
      bool found = c == 0;
      for (std::size_t k = Headers::MAX_HEADERS; k < header_names::kKeyCount; ++k)
      {
         // Spellings after the full names are matched by their first character. Keys sit one index
         // above their spelling, hence k + 1: for 'v' the key found must carry type 0, Via.
         if (header_names::kSpellings[k][0] == c) found = header_names::kKeys[k + 1].type == i;
      }
      if (!found) return false;
   }
   return true;
}());

} // namespace resip
