/*
 * Reads the first line of a SIP response into version, code and reason, and writes it back.
 * parse() first tries fixed offsets and falls back to a general reading that also raises the
 * errors; both must give the same result for a line they both accept. Members change only after a
 * line has passed its checks, so a refused line leaves the old values. encode() filters the reason
 * again because reason() hands out a writable reference.
 */
#include "resip/stack/StatusLine.hxx"

#include "resip/rutil/Log.hxx"
#include "resip/rutil/ParseException.hxx"
#include "resip/stack/SipGrammar.hxx"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <ostream>

namespace resip
{


StatusLine::StatusLine(int code, const Data& reason) : mStatusCode(code), mReason(reason), mSipVersion("SIP/2.0")
{
}

namespace
{
// Bytes a reason phrase may not hold: controls other than tab, and DEL.
constexpr std::array<bool, 256> kNotInReason = [] {
   std::array<bool, 256> t{};
   for (int c = 0; c < 0x20; ++c) t[c] = c != '\t';
   t[0x7f] = true;
   return t;
}();

// The caller must have eight readable bytes at p; memcpy keeps the load valid at any alignment.
std::uint64_t firstWord(const char* p)
{
   std::uint64_t w;
   std::memcpy(&w, p, sizeof w);
   return w;
}

// Eight bytes as a little-endian load of them gives.
constexpr std::uint64_t wordOf(std::string_view eight)
{
   std::uint64_t w = 0;
   for (std::size_t i = 0; i < 8; ++i) w |= std::uint64_t(static_cast<unsigned char>(eight[i])) << (8 * i);
   return w;
}

constexpr std::string_view kVersion = "SIP/2.0";
constexpr std::uint64_t kVersionWord = wordOf("SIP/2.0 ");
// The version as a Data's text ends (with its NUL).
constexpr std::uint64_t kVersionText = wordOf(std::string_view("SIP/2.0", 8));
} // namespace

void StatusLine::parse(std::string_view line)
{
   // Nearly every line is "SIP/2.0 ddd Reason" with single blanks and no
   // blank at its end: read at fixed places. Anything else (and every
   // fault) takes the general reading below.
   if (std::endian::native == std::endian::little && line.size() > 12 && firstWord(line.data()) == kVersionWord &&
       line[11] == ' ')
   {
      // Unsigned subtraction wraps for characters below the base, so one comparison checks both
      // ends. Counting the first digit from '1' also keeps codes below 100 out: "180" gives 0, 8,
      // 0 and then (0 + 1) * 100 + 8 * 10 + 0 = 180.
      const unsigned d0 = static_cast<unsigned char>(line[8]) - '1';
      const unsigned d1 = static_cast<unsigned char>(line[9]) - '0';
      const unsigned d2 = static_cast<unsigned char>(line[10]) - '0';
      const std::string_view reason = line.substr(12);
      bool plain = d0 < 9 && d1 < 10 && d2 < 10 && !SipGrammar::isBlank(reason.front()) &&
                   !SipGrammar::isBlank(reason.back());
      for (std::size_t i = 0; plain && i < reason.size(); ++i) plain = !kNotInReason[static_cast<unsigned char>(reason[i])];
      if (plain)
      {
         mStatusCode = static_cast<int>((d0 + 1) * 100 + d1 * 10 + d2);
         mReason.assign(reason);
         // The size test must come first: seven characters plus the NUL of c_str() make up the
         // eight bytes firstWord() reads. An equal version is not assigned again.
         if (mSipVersion.size() != kVersion.size() || firstWord(mSipVersion.c_str()) != kVersionText)
         {
            mSipVersion.assign(kVersion);
         }
         return;
      }
   }
   // refuse() has to throw, since the code after each check relies on it when indexing rest. The
   // error quotes at most 64 bytes of the line.
   auto bad = [line](const char* what) { SipGrammar::refuse(what, Data(line.substr(0, 64)), "start line"); };
   std::string_view rest = line;
   const std::string_view version = SipGrammar::nextPart(rest);
   if (!SipGrammar::isSipVersion(version)) bad("bad SIP version");
   if (rest.empty() || !SipGrammar::isBlank(rest[0])) bad("expected a status code");
   while (!rest.empty() && SipGrammar::isBlank(rest.front())) rest.remove_prefix(1);
   if (rest.size() < 3) bad("expected a status code");
   int code = 0;
   for (int i = 0; i < 3; ++i)
   {
      if (rest[i] < '0' || rest[i] > '9') bad("status code must have three digits");
      code = code * 10 + (rest[i] - '0');
   }
   rest.remove_prefix(3);
   // "1800" stops here, as a fourth digit is neither a blank nor the end; "099" passes and is
   // refused by the range check below.
   if (!rest.empty() && !SipGrammar::isBlank(rest[0])) bad("status code must have three digits");
   if (code < 100) bad("status code out of range");
   while (!rest.empty() && SipGrammar::isBlank(rest.front())) rest.remove_prefix(1);
   while (!rest.empty() && SipGrammar::isBlank(rest.back())) rest.remove_suffix(1);
   for (char c : rest)
   {
      const auto u = static_cast<unsigned char>(c);
      if ((u < 0x20 && c != '\t') || u == 0x7f) bad("control byte in the reason phrase");
   }
   mStatusCode = code;
   mReason.assign(rest);
   if (mSipVersion.view() != version) mSipVersion.assign(version);
}

void StatusLine::encode(std::ostream& os) const
{
   Data text;
   encode(text);
   os << text;
}

void StatusLine::encode(Data& out) const
{
   out.append(mSipVersion.view());
   out += ' ';
   out.appendDecimal(mStatusCode);
   out += ' ';
   for (char c : mReason.view())
   {
      const auto u = static_cast<unsigned char>(c);
      if ((u >= 0x20 || c == '\t') && u != 0x7f) out += c;
   }
}

std::ostream& operator<<(std::ostream& os, const StatusLine& line)
{
   line.encode(os);
   return os;
}

} // namespace resip
