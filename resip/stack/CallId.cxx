#include "resip/stack/CallId.hxx"

#include "resip/rutil/WordScan.hxx"
#include "resip/rutil/ByteScan.hxx"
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

// Where the Call-ID word ends: Call-IDs are long (a random part, often
// "@host" too). Bytes below 0x21, DEL and ';' stop it. Only [lo, end) is
// read, lo <= p: sixteen bytes a step where the CPU has SSE2 (see
// bytescan::firstMarked), else eight bytes a step while they are plain.
const char* wordEnd(const char* lo, const char* p, const char* const end)
{
#if defined(__SSE2__)
   auto stops = [](const char* at) {
      const bytescan::Block v = bytescan::load16(at);
      return bytescan::bits(bytescan::inRange(v, 0, 0x20) | bytescan::anyOf<0x7f, ';'>(v));
   };
   if (const char* at = bytescan::firstMarked(lo, p, end, stops)) return at;
#else
   (void)lo;
#endif
   p = wordscan::firstMarked(p, end, [](std::uint64_t w) {
      return wordscan::below(w, 0x21) | wordscan::equalTo(w, 0x7f) | wordscan::equalTo(w, ';');
   });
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
   const char* const lo = rest.data() - pb.position(); // the cursor's first byte
   const auto length = static_cast<std::size_t>(wordEnd(lo, rest.data(), rest.data() + rest.size()) - rest.data());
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
