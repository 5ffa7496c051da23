#pragma once
// The table behind Headers::getType: for HeaderTypes.cxx and the framing,
// which inlines the lookup.
#include "resip/stack/HeaderTypes.hxx"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace resip
{

namespace header_names
{
// Every known name and compact form as little-endian words, lower-case,
// with a mask that folds case only where the name has a letter:
// (bytes | fold) == lower holds exactly for a case-insensitive match.
// Beyond 8 bytes the last word overlaps the one before; names over 16
// bytes compare their second word too.
struct alignas(64) Key
{
      std::uint64_t lower = 0;
      std::uint64_t fold = 0;
      std::uint64_t tailLower = 0;
      std::uint64_t tailFold = 0;
      std::uint64_t midLower = 0;
      std::uint64_t midFold = 0;
      std::uint32_t size = 0;
      std::int32_t type = Headers::UNKNOWN;
};

inline constexpr std::size_t kMaxSize = 23;
// Spellings in Headers::Type order, then the compact forms.
inline constexpr std::string_view kSpellings[] = {
   "Via", "From", "To", "Call-ID", "CSeq", "Contact", "Route", "Record-Route", "Refer-To", "Referred-By",
   "Refer-Sub", "Replaces", "Target-Dialog", "Event", "Allow-Events", "Subscription-State", "WWW-Authenticate",
   "Proxy-Authenticate", "Authorization", "Proxy-Authorization", "Expires", "Min-Expires", "Min-SE",
   "Max-Forwards", "Content-Length", "RSeq", "Retry-After", "Session-Expires", "RAck", "Content-Type", "Accept",
   "Allow", "Supported", "Require", "Proxy-Require", "Unsupported", "Accept-Language", "Accept-Encoding",
   "Content-Encoding", "Content-Language", "Content-Disposition", "User-Agent", "Server", "Subject",
   "Organization", "Warning", "Date",
   "v", "f", "t", "i", "m", "r", "b", "o", "u", "l", "x", "c", "k", "e", "s"};
inline constexpr Headers::Type kCompactTypes[] = {
   Headers::Via, Headers::From, Headers::To, Headers::CallID, Headers::Contact, Headers::ReferTo,
   Headers::ReferredBy, Headers::Event, Headers::AllowEvents, Headers::ContentLength, Headers::SessionExpires,
   Headers::ContentType, Headers::Supported, Headers::ContentEncoding, Headers::Subject};
inline constexpr std::size_t kKeyCount = std::size(kSpellings);
static_assert(kKeyCount == Headers::MAX_HEADERS + std::size(kCompactTypes));

inline constexpr std::uint64_t kFoldAll = 0x2020202020202020ULL;
// Slots by a multiplicative hash of the name's first (and last) word, case
// folded, and its size; the factor gives every key its own slot (checked
// below).
inline constexpr unsigned kSlotBits = 8;
inline constexpr std::uint64_t kFactor = 0x9e3779b97f4a88dfULL;
constexpr std::size_t slotOf(std::uint64_t first, std::uint64_t last, std::size_t size)
{
   std::uint64_t x = first | kFoldAll;
   if (size > 8) x ^= last | kFoldAll;
   return static_cast<std::size_t>(((x + size) * kFactor) >> (64 - kSlotBits));
}

constexpr std::uint64_t wordAt(std::string_view s, std::size_t at, bool foldMask)
{
   std::uint64_t w = 0;
   for (std::size_t i = 0; i < 8 && at + i < s.size(); ++i)
   {
      const char c = s[at + i];
      const bool upper = c >= 'A' && c <= 'Z';
      const bool letter = upper || (c >= 'a' && c <= 'z');
      const auto b = foldMask ? (letter ? 0x20u : 0u) : static_cast<unsigned char>(upper ? c + ('a' - 'A') : c);
      w |= static_cast<std::uint64_t>(b) << (8 * i);
   }
   return w;
}

// Entry 0 is no name (size 0 matches no lookup); the known ones follow.
inline constexpr std::array<Key, kKeyCount + 1> kKeys = [] {
   std::array<Key, kKeyCount + 1> keys{};
   for (std::size_t i = 0; i < kKeyCount; ++i)
   {
      const std::string_view n = kSpellings[i];
      Key& k = keys[i + 1];
      k.size = static_cast<std::uint32_t>(n.size());
      k.type = i < Headers::MAX_HEADERS ? static_cast<std::int32_t>(i) : kCompactTypes[i - Headers::MAX_HEADERS];
      k.lower = wordAt(n, 0, false);
      k.fold = wordAt(n, 0, true);
      if (n.size() > 8)
      {
         k.tailLower = wordAt(n, n.size() - 8, false);
         k.tailFold = wordAt(n, n.size() - 8, true);
      }
      if (n.size() > 16)
      {
         k.midLower = wordAt(n, 8, false);
         k.midFold = wordAt(n, 8, true);
      }
   }
   return keys;
}();

inline constexpr std::array<std::uint8_t, std::size_t(1) << kSlotBits> kSlots = [] {
   std::array<std::uint8_t, std::size_t(1) << kSlotBits> slots{};
   for (std::size_t i = 1; i <= kKeyCount; ++i)
   {
      const Key& k = kKeys[i];
      std::uint8_t& s = slots[slotOf(k.lower, k.tailLower, k.size)];
      if (s != 0) throw "two header names share a slot";
      s = static_cast<std::uint8_t>(i);
   }
   return slots;
}();

// The bytes of the first word that belong to a name of each size.
inline constexpr std::array<std::uint64_t, kMaxSize + 1> kFirstKeep = [] {
   std::array<std::uint64_t, kMaxSize + 1> keep{};
   for (std::size_t n = 0; n <= kMaxSize; ++n) keep[n] = n >= 8 ? ~std::uint64_t(0) : (std::uint64_t(1) << (8 * n)) - 1;
   return keep;
}();

inline std::uint64_t loadWord(const char* p)
{
   std::uint64_t w;
   std::memcpy(&w, p, sizeof w);
   if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
   return w;
}
// Headers::getTypeOfPadded, inlined where every header line is looked up.
[[gnu::always_inline]] inline Headers::Type typeOfPadded(const char* name, std::size_t size)
{
   // Words a key does not have are zero in it and here.
   if (size - 1 < 8)
   {
      // Most names: one word.
      const std::uint64_t first = loadWord(name) & kFirstKeep[size];
      const Key& k = kKeys[kSlots[slotOf(first, 0, size)]];
      const std::uint64_t diff = ((first | k.fold) ^ k.lower) | (k.size ^ size);
      return diff == 0 ? static_cast<Headers::Type>(k.type) : Headers::UNKNOWN;
   }
   // Also an empty name (size - 1 wraps).
   if (size - 1 >= kMaxSize) return Headers::UNKNOWN;
   const std::uint64_t first = loadWord(name);
   const std::uint64_t last = loadWord(name + size - 8);
   const std::uint64_t mid = size > 16 ? loadWord(name + 8) : 0;
   const Key& k = kKeys[kSlots[slotOf(first, last, size)]];
   const std::uint64_t diff = ((first | k.fold) ^ k.lower) | ((last | k.tailFold) ^ k.tailLower) |
                              ((mid | k.midFold) ^ k.midLower) | (k.size ^ size);
   return diff == 0 ? static_cast<Headers::Type>(k.type) : Headers::UNKNOWN;
}
} // namespace header_names

} // namespace resip
