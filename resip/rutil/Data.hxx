#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <type_traits>

namespace resip
{

// Byte string of the stack. Holds any bytes (NUL included); never throws on
// out-of-range positions: they clamp to the end.
class Data
{
   public:
      using size_type = std::size_t;
      static constexpr size_type npos = std::string::npos;
      static const Data Empty;

      Data() = default;
      Data(const char* str) : mStr(str ? str : "") {}
      Data(const char* buf, size_type len) : mStr(buf ? std::string(buf, len) : std::string()) {}
      Data(std::string_view s) : mStr(s) {}
      Data(const std::string& s) : mStr(s) {}
      Data(std::string&& s) noexcept : mStr(std::move(s)) {}

      // Decimal text of a number; char and bool are excluded on purpose.
      template <std::integral T>
         requires(!std::is_same_v<T, bool> && !std::is_same_v<T, char>)
      explicit Data(T n) : mStr(std::to_string(n)) {}

      template <std::integral T>
         requires(!std::is_same_v<T, bool> && !std::is_same_v<T, char>)
      static Data from(T n) { return Data(n); }
      static Data from(double d, int precision = 4);

      size_type size() const { return mStr.size(); }
      bool empty() const { return mStr.empty(); }
      const char* c_str() const { return mStr.c_str(); }
      const char* data() const { return mStr.data(); }
      const std::string& str() const { return mStr; }
      std::string_view view() const { return mStr; }
      char operator[](size_type i) const { return i < mStr.size() ? mStr[i] : '\0'; }
      void clear() { mStr.clear(); }
      void reserve(size_type n) { mStr.reserve(n); }
      // Replaces the bytes in place (no temporary).
      Data& assign(std::string_view s)
      {
         mStr.assign(s.data(), s.size());
         return *this;
      }

      Data& operator+=(const Data& d) { mStr += d.mStr; return *this; }
      Data& operator+=(const char* s) { if (s) mStr += s; return *this; }
      Data& operator+=(char c) { mStr += c; return *this; }
      Data& append(const char* buf, size_type len) { mStr.append(buf, len); return *this; }
      Data& append(std::string_view s) { mStr.append(s.data(), s.size()); return *this; }
      // Decimal text of n, with no temporary.
      template <std::integral T>
         requires(!std::is_same_v<T, bool> && !std::is_same_v<T, char>)
      Data& appendDecimal(T n)
      {
         char buf[24];
         const auto r = std::to_chars(buf, buf + sizeof buf, n);
         mStr.append(buf, static_cast<size_type>(r.ptr - buf));
         return *this;
      }
      // Drops the bytes from `n` on; nothing when n is at or past the end.
      void truncate(size_type n)
      {
         if (n < mStr.size()) mStr.resize(n);
      }

      friend bool operator==(const Data& a, const Data& b) { return a.mStr == b.mStr; }
      friend bool operator==(const Data& a, const char* b) { return b && a.mStr == b; }
      friend auto operator<=>(const Data& a, const Data& b) { return a.mStr <=> b.mStr; }
      friend Data operator+(const Data& a, const Data& b) { return Data(a.mStr + b.mStr); }
      friend Data operator+(const Data& a, const char* b) { return Data(a.mStr + (b ? b : "")); }
      friend Data operator+(const char* a, const Data& b) { return Data((a ? a : "") + b.mStr); }
      friend std::ostream& operator<<(std::ostream& os, const Data& d)
      {
         return os.write(d.mStr.data(), static_cast<std::streamsize>(d.mStr.size()));
      }

      size_type find(const Data& what, size_type start = 0) const { return mStr.find(what.mStr, start); }
      bool prefix(const Data& pre) const { return mStr.starts_with(pre.mStr); }
      bool postfix(const Data& post) const { return mStr.ends_with(post.mStr); }
      // Clamped: a start beyond the end gives an empty result.
      Data substr(size_type first, size_type count = npos) const;

      // In place, ASCII only; return *this so they chain.
      Data& lowercase();
      Data& uppercase();
      Data lowercased() const { Data d(*this); return d.lowercase(); }

      // Equal length and equal bytes with ASCII case ignored.
      bool isEqualNoCase(const Data& other) const;
      // Three-way compare with ASCII case ignored (<0, 0, >0).
      int compareNoCase(const Data& other) const;

      // 64-bit FNV-1a: stable across runs and builds.
      std::uint64_t hash() const;
      // 32 lower-case hex characters.
      Data md5() const;
      // Lower-case hex of every byte.
      Data hex() const;
      // Standard alphabet with padding, no line breaks.
      Data base64encode() const;
      // Padding optional; any byte outside the alphabet gives an empty result.
      Data base64decode() const;
      // Bytes outside the unreserved set become %XX; a blank becomes "+".
      Data urlEncoded() const;
      // "+" becomes a blank, %XX is decoded; a malformed escape stays literal.
      Data urlDecoded() const;
      // Bytes that are neither unreserved (RFC 3986) nor in `allowed` become
      // %XX (upper-case hex); '%' itself is always escaped.
      Data escaped(std::string_view allowed) const;
      // %XX is decoded; "+" stays; a malformed escape stays literal.
      Data percentDecoded() const;

      // Leading number after optional blanks; 0 without one; saturate on overflow.
      int convertInt() const;
      unsigned long convertUnsignedLong() const;
      std::uint64_t convertUInt64() const;
      double convertDouble() const;

   private:
      friend class DataStreamBuf;
      Data decode(bool plusIsBlank) const;
      std::string mStr;
};

// Compare functor for maps keyed case-insensitively.
struct DataNoCaseLess
{
      bool operator()(const Data& a, const Data& b) const { return a.compareNoCase(b) < 0; }
};

bool isEqualNoCase(const Data& a, const Data& b);

// Stream buffer appending straight into a Data (no buffering, nothing to flush).
class DataStreamBuf : public std::streambuf
{
   public:
      explicit DataStreamBuf(Data& target) : mTarget(&target) {}
      void retarget(Data& target) { mTarget = &target; }

   protected:
      int_type overflow(int_type c) override;
      std::streamsize xsputn(const char* s, std::streamsize n) override;

   private:
      Data* mTarget;
};

// An ostream that writes into a Data it does not own.
class DataStream : public std::ostream
{
   public:
      explicit DataStream(Data& target);

   private:
      friend class DataStreamLease;
      DataStreamBuf mBuf;
};
using oDataStream = DataStream;

// A stream into `target` while the lease lives. Setting up a std::ostream
// (locale, facets) costs more than most values take to write, so each
// thread keeps one spare and reuses it, reset to the default format; a lease
// taken while the spare is out (an encoder inside an encoder) gets a stream
// of its own.
class DataStreamLease
{
   public:
      explicit DataStreamLease(Data& target);
      ~DataStreamLease();
      DataStreamLease(const DataStreamLease&) = delete;
      DataStreamLease& operator=(const DataStreamLease&) = delete;

      std::ostream& stream() { return *mStream; }

   private:
      DataStream* mStream;
      bool mSpare;
      std::unique_ptr<DataStream> mOwn;
};

// The text a value writes with its encode(std::ostream&).
template <class T>
Data encodeToData(const T& value)
{
   Data out;
   {
      DataStreamLease lease(out);
      value.encode(lease.stream());
   }
   return out;
}

} // namespace resip

template <>
struct std::hash<resip::Data>
{
      std::size_t operator()(const resip::Data& d) const { return static_cast<std::size_t>(d.hash()); }
};
