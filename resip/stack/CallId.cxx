#include "resip/stack/CallId.hxx"

#include "resip/stack/SipGrammar.hxx"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <ostream>

namespace resip
{

namespace
{
// Visible bytes but ';' (which starts a parameter), as a table: a Call-ID is
// long and this runs once per byte.
constexpr std::array<bool, 256> kWordChars = [] {
   std::array<bool, 256> t{};
   for (int c = 0x21; c < 0x100; ++c) t[c] = c != 0x7f && c != ';';
   return t;
}();

bool isWordChar(char c)
{
   return kWordChars[static_cast<unsigned char>(c)];
}

// Where the Call-ID word ends, eight bytes a step while they are plain:
// Call-IDs are long (a random part, often "@host" too).
const char* wordEnd(const char* p, const char* const end)
{
   constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
   constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
   while (end - p >= 8)
   {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      const std::uint64_t del = word ^ (kOnes * 0x7f);
      const std::uint64_t semi = word ^ (kOnes * ';');
      // Marks bytes below 0x21 (bytes from 0x80 never are), DEL and ';'; the
      // lowest mark is exact, and that is the only one looked at.
      const std::uint64_t stop = ((word - kOnes * 0x21) & ~word & kHighs) | ((del - kOnes) & ~del & kHighs) |
                                 ((semi - kOnes) & ~semi & kHighs);
      if (stop != 0) return p + (__builtin_ctzll(stop) >> 3);
      p += 8;
   }
   while (p < end && isWordChar(*p)) ++p;
   return p;
}
} // namespace

void CallId::parse(ParseBuffer& pb)
{
   // Parsed in place: after a failure the value is unspecified (but valid).
   if (!mParams.empty()) mParams.clear();
   pb.skipLWS();
   const std::string_view rest = pb.restView();
   const auto length = static_cast<std::size_t>(wordEnd(rest.data(), rest.data() + rest.size()) - rest.data());
   if (length == 0) pb.fail("expected a Call-ID");
   mValue.parsed(pb, rest.substr(0, length));
   if (length == rest.size())
   {
      pb.skipToEnd();
      return;
   }
   pb.skipN(length);
   mParams.parse(pb);
   pb.skipLWS();
   if (!pb.eof()) pb.fail("unexpected text after the Call-ID");
}

void CallId::encode(std::ostream& os) const
{
   os << mValue;
   mParams.encode(os);
}

void CallId::setValue(const Data& value)
{
   if (value.empty() || !std::all_of(value.view().begin(), value.view().end(), isWordChar))
   {
      SipGrammar::refuse("not a Call-ID", value, "Call-ID");
   }
   mValue.set(value);
}

std::ostream& operator<<(std::ostream& os, const CallId& callId)
{
   callId.encode(os);
   return os;
}

} // namespace resip
