#include "resip/stack/HeaderTypes.hxx"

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

constexpr char toLowerAscii(char c)
{
   return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr std::array<char, 256> kLower = [] {
   std::array<char, 256> t{};
   for (int i = 0; i < 256; ++i) t[i] = toLowerAscii(static_cast<char>(i));
   return t;
}();

// Candidates by name length and lower-case first byte: a lookup compares
// at most two names.
constexpr std::size_t kMaxNameLength = 24;
constexpr std::size_t kMaxPerSlot = 2;
struct Slot
{
      std::array<std::int8_t, kMaxPerSlot> ids{-1, -1};
};

constexpr std::size_t slotOf(std::size_t length, char first)
{
   return length * 32 + (static_cast<unsigned char>(first) & 31);
}

constexpr std::array<Slot, kMaxNameLength * 32> kSlots = [] {
   std::array<Slot, kMaxNameLength * 32> s{};
   for (int i = 0; i < Headers::MAX_HEADERS; ++i)
   {
      Slot& slot = s[slotOf(kTable[i].name.size(), toLowerAscii(kTable[i].name[0]))];
      std::size_t k = 0;
      while (slot.ids[k] >= 0) ++k; // more than kMaxPerSlot fails to compile
      slot.ids[k] = static_cast<std::int8_t>(i);
   }
   return s;
}();

constexpr std::array<char, 128> kCompact = [] {
   std::array<char, 128> t{};
   for (auto& v : t) v = -1;
   for (int i = 0; i < Headers::MAX_HEADERS; ++i)
   {
      if (kTable[i].compact) t[static_cast<unsigned char>(kTable[i].compact)] = static_cast<char>(i);
   }
   return t;
}();

// Known names as little-endian words, lower-case, with a mask that folds
// case only where the name has a letter: (bytes | fold) == lower holds
// exactly for a case-insensitive match. Names of 8 bytes and more compare
// whole words, the last one overlapping the one before.
struct Key
{
      std::array<std::uint64_t, 3> lower{};
      std::array<std::uint64_t, 3> fold{};
      std::uint64_t tailLower = 0;
      std::uint64_t tailFold = 0;
};

constexpr std::uint64_t wordAt(std::string_view s, std::size_t at, bool fold)
{
   std::uint64_t w = 0;
   for (std::size_t i = 0; i < 8 && at + i < s.size(); ++i)
   {
      const char c = s[at + i];
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      const auto b = static_cast<std::uint64_t>(fold ? (letter ? 0x20 : 0) : static_cast<unsigned char>(toLowerAscii(c)));
      w |= b << (8 * i);
   }
   return w;
}

constexpr std::array<Key, Headers::MAX_HEADERS> kKeys = [] {
   std::array<Key, Headers::MAX_HEADERS> k{};
   for (int i = 0; i < Headers::MAX_HEADERS; ++i)
   {
      const std::string_view n = kTable[i].name;
      for (std::size_t w = 0; w < 3; ++w)
      {
         k[i].lower[w] = wordAt(n, w * 8, false);
         k[i].fold[w] = wordAt(n, w * 8, true);
      }
      if (n.size() >= 8)
      {
         k[i].tailLower = wordAt(n, n.size() - 8, false);
         k[i].tailFold = wordAt(n, n.size() - 8, true);
      }
   }
   return k;
}();

std::uint64_t load(const char* p)
{
   std::uint64_t w;
   std::memcpy(&w, p, sizeof w);
   return w;
}

// `name` has the length of table entry `id`.
bool equalNoCase(int id, std::string_view name)
{
   const Key& k = kKeys[id];
   const std::size_t n = name.size();
   if constexpr (std::endian::native == std::endian::little)
   {
      if (n >= 8)
      {
         std::size_t at = 0;
         for (; at + 8 <= n; at += 8)
         {
            if ((load(name.data() + at) | k.fold[at / 8]) != k.lower[at / 8]) return false;
         }
         return at == n || (load(name.data() + n - 8) | k.tailFold) == k.tailLower;
      }
   }
   const std::string_view known = kTable[id].name;
   for (std::size_t i = 0; i < n; ++i)
   {
      if (kLower[static_cast<unsigned char>(known[i])] != kLower[static_cast<unsigned char>(name[i])]) return false;
   }
   return true;
}
} // namespace

Headers::Type Headers::getType(std::string_view name)
{
   if (name.size() == 1)
   {
      const auto c = static_cast<unsigned char>(kLower[static_cast<unsigned char>(name[0])]);
      return c < kCompact.size() && kCompact[c] >= 0 ? static_cast<Type>(kCompact[c]) : UNKNOWN;
   }
   if (name.empty() || name.size() >= kMaxNameLength) return UNKNOWN;
   const char first = kLower[static_cast<unsigned char>(name[0])];
   // Letters only: the slot keys on the low five bits.
   if (first < 'a' || first > 'z') return UNKNOWN;
   for (const std::int8_t id : kSlots[slotOf(name.size(), first)].ids)
   {
      if (id < 0) break;
      if (equalNoCase(id, name)) return static_cast<Type>(id);
   }
   return UNKNOWN;
}

Headers::Type Headers::getTypeOfPadded(const char* name, std::size_t size)
{
   if constexpr (std::endian::native != std::endian::little) return getType(std::string_view(name, size));
   if (size >= 8) return getType(std::string_view(name, size));
   if (size == 0) return UNKNOWN;
   if (size == 1) return getType(std::string_view(name, 1));
   // The slot's names compare exactly, so a non-letter first byte needs no
   // test of its own: it finds no name or one that differs.
   const Slot& slot = kSlots[slotOf(size, name[0])];
   const std::uint64_t word = load(name) & ((std::uint64_t(1) << (8 * size)) - 1);
   for (const std::int8_t id : slot.ids)
   {
      if (id < 0) break;
      if ((word | kKeys[id].fold[0]) == kKeys[id].lower[0]) return static_cast<Type>(id);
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
