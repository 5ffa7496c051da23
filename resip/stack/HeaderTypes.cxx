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

// Names of 2 to kMaxNameLength - 1 bytes by a hash of their length and
// three bytes (case folded): one probe finds the only candidate, which a
// whole-word compare then confirms. The factors make every known name's
// hash distinct (checked when this compiles).
constexpr std::size_t kMaxNameLength = 24;
constexpr std::size_t kHashSlots = 128;

constexpr std::size_t hashName(std::size_t size, char first, char last, char beforeLast)
{
   const auto fold = [](char c) { return static_cast<std::size_t>(static_cast<unsigned char>(c) | 0x20); };
   return (size * 3 + fold(first) * 21 + fold(last) * 7 + fold(beforeLast)) & (kHashSlots - 1);
}

constexpr std::array<std::int8_t, kHashSlots> kByHash = [] {
   std::array<std::int8_t, kHashSlots> t{};
   for (auto& id : t) id = -1;
   for (int i = 0; i < Headers::MAX_HEADERS; ++i)
   {
      const std::string_view n = kTable[i].name;
      std::int8_t& id = t[hashName(n.size(), n[0], n[n.size() - 1], n[n.size() - 2])];
      if (id >= 0) throw "two known header names share a hash slot";
      id = static_cast<std::int8_t>(i);
   }
   return t;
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
      // The bytes of the first word that are the name's.
      std::uint64_t firstKeep = 0;
      std::size_t size = 0;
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
      k[i].size = n.size();
      k[i].firstKeep = n.size() >= 8 ? ~std::uint64_t(0) : (std::uint64_t(1) << (8 * n.size())) - 1;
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

namespace
{
Headers::Type compactType(char c)
{
   const auto lower = static_cast<unsigned char>(kLower[static_cast<unsigned char>(c)]);
   return lower < kCompact.size() && kCompact[lower] >= 0 ? static_cast<Headers::Type>(kCompact[lower]) : Headers::UNKNOWN;
}

// The one known name `name` may be (its length matches); -1 for none.
[[gnu::always_inline]] inline int candidate(const char* name, std::size_t size)
{
   const int id = kByHash[hashName(size, name[0], name[size - 1], name[size - 2])];
   return id >= 0 && kKeys[id].size == size ? id : -1;
}
} // namespace

Headers::Type Headers::getType(std::string_view name)
{
   if (name.size() == 1) return compactType(name[0]);
   if (name.size() < 2 || name.size() >= kMaxNameLength) return UNKNOWN;
   const int id = candidate(name.data(), name.size());
   return id >= 0 && equalNoCase(id, name) ? static_cast<Type>(id) : UNKNOWN;
}

Headers::Type Headers::getTypeOfPadded(const char* name, std::size_t size)
{
   if constexpr (std::endian::native != std::endian::little) return getType(std::string_view(name, size));
   if (size - 2 >= kMaxNameLength - 2) return size == 1 ? compactType(name[0]) : UNKNOWN;
   const int id = candidate(name, size);
   if (id < 0) return UNKNOWN;
   // At most three words: the first, the last eight bytes, and the middle
   // one of the longest names.
   const Key& k = kKeys[id];
   bool same = ((load(name) & k.firstKeep) | k.fold[0]) == k.lower[0];
   if (size > 8) same &= (load(name + size - 8) | k.tailFold) == k.tailLower;
   if (size > 16) same &= (load(name + 8) | k.fold[1]) == k.lower[1];
   return same ? static_cast<Type>(id) : UNKNOWN;
}

// Before every default-priority static object, so that any of them may name
// a header while it is made.
[[gnu::init_priority(200)]] const std::array<Data, Headers::MAX_HEADERS> Headers::kNames = [] {
   std::array<Data, MAX_HEADERS> n;
   for (int i = 0; i < MAX_HEADERS; ++i) n[i] = Data(kTable[i].name);
   return n;
}();

static_assert([] {
   for (int i = 0; i < Headers::MAX_HEADERS; ++i)
   {
      if (kTable[i].commaSeparated != Headers::isCommaSeparated(static_cast<Headers::Type>(i))) return false;
   }
   return true;
}());

} // namespace resip
