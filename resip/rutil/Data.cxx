/*
 * Gives the byte string its number, case, escaping and hashing operations, and the streams that
 * write into it. Digests and base64 go to Crypto, while case folding, number parsing and percent
 * coding are done here without consulting the process locale. The integer conversions share one
 * saturating template, and both percent decoders share one loop. Each thread keeps a spare stream
 * that a lease points at its target and hands back reset, so a lease has to end on the thread that
 * made it.
 */
#include "resip/rutil/Data.hxx"

#include "resip/rutil/Crypto.hxx"

#include <charconv>
#include <cmath>
#include <limits>
#include <locale>
#include <sstream>

namespace resip
{

const Data Data::Empty;

namespace
{
char lowerAscii(char c)
{
   return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char upperAscii(char c)
{
   return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

int hexValue(char c)
{
   if (c >= '0' && c <= '9') return c - '0';
   if (c >= 'a' && c <= 'f') return c - 'a' + 10;
   if (c >= 'A' && c <= 'F') return c - 'A' + 10;
   return -1;
}

bool isUnreserved(unsigned char c)
{
   return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
          c == '.' || c == '~';
}

constexpr char kUpperHex[] = "0123456789ABCDEF";

// The byte is taken as unsigned so that c >> 4 stays within 0 to 15: 0xE9 gives indexes 14 and 9,
// hence "%E9".
void appendPercent(std::string& out, unsigned char c)
{
   out += '%';
   out += kUpperHex[c >> 4];
   out += kUpperHex[c & 0x0f];
}

// Position of the first byte that is not a blank (space or tab).
std::size_t skipBlanks(const std::string& s)
{
   std::size_t i = 0;
   while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
   return i;
}

template <typename T>
T convertUnsigned(const std::string& s)
{
   std::size_t i = skipBlanks(s);
   if (i < s.size() && s[i] == '+') ++i;
   T value = 0;
   for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
   {
      const T digit = static_cast<T>(s[i] - '0');
      // Tested before multiplying, because unsigned arithmetic would wrap unnoticed. With 64 bits
      // and value 1844674407370955161, a next digit 5 still fits, while 6 lowers the bound to
      // 1844674407370955160 and the result saturates.
      if (value > (std::numeric_limits<T>::max() - digit) / 10) return std::numeric_limits<T>::max();
      value = value * 10 + digit;
   }
   return value;
}
} // namespace

Data Data::from(double d, int precision)
{
   std::ostringstream os;
   os.imbue(std::locale::classic()); // a host-set global locale must not change SIP text
   os.setf(std::ios::fixed);
   os.precision(precision);
   os << d;
   return Data(os.str());
}

Data Data::substr(size_type first, size_type count) const
{
   if (first >= mStr.size()) return Data();
   return Data(mStr.substr(first, count));
}

Data& Data::lowercase()
{
   for (char& c : mStr) c = lowerAscii(c);
   return *this;
}

Data& Data::uppercase()
{
   for (char& c : mStr) c = upperAscii(c);
   return *this;
}

bool Data::isEqualNoCase(const Data& other) const
{
   return mStr.size() == other.mStr.size() && compareNoCase(other) == 0;
}

int Data::compareNoCase(const Data& other) const
{
   const std::size_t n = std::min(mStr.size(), other.mStr.size());
   for (std::size_t i = 0; i < n; ++i)
   {
      // Compared as unsigned, so bytes from 0x80 up sort after ASCII whether or not char is
      // signed.
      const auto a = static_cast<unsigned char>(lowerAscii(mStr[i]));
      const auto b = static_cast<unsigned char>(lowerAscii(other.mStr[i]));
      if (a != b) return a < b ? -1 : 1;
   }
   if (mStr.size() == other.mStr.size()) return 0;
   return mStr.size() < other.mStr.size() ? -1 : 1;
}

bool isEqualNoCase(const Data& a, const Data& b)
{
   return a.isEqualNoCase(b);
}

std::uint64_t Data::hash() const
{
   std::uint64_t h = 0xcbf29ce484222325ULL;
   for (char c : mStr)
   {
      // Without the cast, a byte from 0x80 up would sign-extend where char is signed and flip the
      // upper bits of h, giving another hash.
      h ^= static_cast<unsigned char>(c);
      h *= 0x100000001b3ULL;
   }
   return h;
}

Data Data::md5() const
{
   return Crypto::md5Hex(*this);
}

Data Data::hex() const
{
   return Crypto::toHex(*this);
}

Data Data::base64encode() const
{
   return Crypto::base64Encode(*this);
}

Data Data::base64decode() const
{
   return Crypto::base64Decode(*this).value_or(Data());
}

// A literal '+' is not unreserved and becomes %2B, which is what lets urlDecoded() read every '+'
// as a blank.
Data Data::urlEncoded() const
{
   std::string out;
   out.reserve(mStr.size());
   for (char ch : mStr)
   {
      const auto c = static_cast<unsigned char>(ch);
      if (isUnreserved(c)) out += ch;
      else if (c == ' ') out += '+';
      else appendPercent(out, c);
   }
   return Data(std::move(out));
}

Data Data::urlDecoded() const
{
   return decode(true);
}

Data Data::percentDecoded() const
{
   return decode(false);
}

Data Data::decode(bool plusIsBlank) const
{
   std::string out;
   out.reserve(mStr.size());
   for (std::size_t i = 0; i < mStr.size(); ++i)
   {
      const char c = mStr[i];
      if (c == '+' && plusIsBlank)
      {
         out += ' ';
      }
      else if (c == '%' && i + 2 < mStr.size() && hexValue(mStr[i + 1]) >= 0 && hexValue(mStr[i + 2]) >= 0)
      {
         // "%41" gives 4 * 16 + 1 = 65, 'A'. The decoded byte is not scanned again, so "%2541"
         // yields "%41".
         out += static_cast<char>(hexValue(mStr[i + 1]) * 16 + hexValue(mStr[i + 2]));
         i += 2;
      }
      else
      {
         out += c;
      }
   }
   return Data(std::move(out));
}

Data Data::escaped(std::string_view allowed) const
{
   std::string out;
   out.reserve(mStr.size());
   for (char ch : mStr)
   {
      const auto c = static_cast<unsigned char>(ch);
      // '%' is tested ahead of allowed, so listing it there has no effect and percentDecoded()
      // gets the original bytes back.
      if (c != '%' && (isUnreserved(c) || allowed.find(ch) != std::string_view::npos)) out += ch;
      else appendPercent(out, c);
   }
   return Data(std::move(out));
}

int Data::convertInt() const
{
   std::size_t i = skipBlanks(mStr);
   bool negative = false;
   if (i < mStr.size() && (mStr[i] == '-' || mStr[i] == '+'))
   {
      negative = mStr[i] == '-';
      ++i;
   }
   const auto magnitude = convertUnsigned<std::uint64_t>(mStr.substr(std::min(i, mStr.size())));
   if (negative)
   {
      const auto limit = static_cast<std::uint64_t>(std::numeric_limits<int>::max()) + 1;
      // The magnitude of the smallest int, 2147483648 for a 32-bit int, has no positive int to
      // negate, so it is answered before the cast, along with everything larger.
      return magnitude >= limit ? std::numeric_limits<int>::min() : -static_cast<int>(magnitude);
   }
   return magnitude > static_cast<std::uint64_t>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                                  : static_cast<int>(magnitude);
}

unsigned long Data::convertUnsignedLong() const
{
   return convertUnsigned<unsigned long>(mStr);
}

std::uint64_t Data::convertUInt64() const
{
   return convertUnsigned<std::uint64_t>(mStr);
}

double Data::convertDouble() const
{
   std::size_t i = skipBlanks(mStr);
   if (i < mStr.size() && mStr[i] == '+') ++i;
   // from_chars is locale independent, unlike strtod.
   double value = 0.0;
   const char* first = mStr.data() + i;
   const char* last = mStr.data() + mStr.size();
   const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
   if (ec == std::errc::result_out_of_range)
   {
      // Overflow saturates, underflow reads as zero: tell them apart by the
      // decimal exponent of the first significant digit.
      long exponent = 0;
      long position = 0; // exponent of the digit being read
      bool seenPoint = false;
      bool seenDigit = false;
      long leading = 0;
      const char* p = first;
      if (p < ptr && *p == '-') ++p;
      for (; p < ptr && *p != 'e' && *p != 'E'; ++p)
      {
         if (*p == '.') { seenPoint = true; continue; }
         if (!seenDigit && *p != '0') { seenDigit = true; leading = seenPoint ? position - 1 : 0; }
         if (seenPoint) --position;
         else if (seenDigit) ++leading;
      }
      // For "1e400" leading is 1 and exponent 400, so the sum 401 means overflow; for "0.01e-400"
      // they are -2 and -400, so the value underflowed.
      if (p < ptr) exponent = Data(std::string(p + 1, ptr)).convertInt();
      if (leading + exponent < 0) return 0.0;
      const double big = std::numeric_limits<double>::max();
      return *first == '-' ? -big : big;
   }
   if (ec != std::errc()) return 0.0;
   return value;
}

DataStreamBuf::int_type DataStreamBuf::overflow(int_type c)
{
   // The buffer has no put area, so a character written singly arrives here; not_eof() makes the
   // return value differ from eof, which would signal failure.
   if (!traits_type::eq_int_type(c, traits_type::eof())) mTarget->mStr += traits_type::to_char_type(c);
   return traits_type::not_eof(c);
}

std::streamsize DataStreamBuf::xsputn(const char* s, std::streamsize n)
{
   mTarget->mStr.append(s, static_cast<std::size_t>(n));
   return n;
}

// The base class is built before mBuf, so it starts with no buffer. Calling rdbuf() afterwards
// also clears the badbit that a null buffer sets.
DataStream::DataStream(Data& target) : std::ostream(nullptr), mBuf(target)
{
   rdbuf(&mBuf);
}

namespace
{
// Set once the thread's spare is gone (thread exit), after which leases
// make their own streams.
thread_local bool tSpareGone = false;

struct SpareStream
{
      ~SpareStream() { tSpareGone = true; }
      // Declared ahead of stream, which is bound to it on construction; it is also the target
      // between leases.
      Data parked;
      DataStream stream{parked};
      bool out = false;
};
thread_local SpareStream tSpare;
} // namespace

// tSpareGone is tested first so that a lease made during thread exit does not touch the destroyed
// spare.
DataStreamLease::DataStreamLease(Data& target) : mSpare(!tSpareGone && !tSpare.out)
{
   if (!mSpare)
   {
      mOwn = std::make_unique<DataStream>(target);
      mStream = mOwn.get();
      return;
   }
   tSpare.out = true;
   mStream = &tSpare.stream;
   mStream->mBuf.retarget(target);
}

DataStreamLease::~DataStreamLease()
{
   if (!mSpare) return;
   // Whatever the last user set (hex, width, fill, a failed state) does not
   // reach the next one.
   DataStream& s = *mStream;
   // Drops the pointer to the caller's Data, which may be destroyed right after the lease.
   s.mBuf.retarget(tSpare.parked);
   s.exceptions(std::ios_base::goodbit);
   s.clear();
   s.flags(std::ios_base::skipws | std::ios_base::dec);
   s.width(0);
   s.precision(6);
   s.fill(' ');
   tSpare.out = false;
}

} // namespace resip
