#include "resip/stack/StreamFramer.hxx"

#include <cctype>

namespace resip
{

namespace
{
bool equalsNoCase(std::string_view a, std::string_view b)
{
   if (a.size() != b.size()) return false;
   for (std::size_t i = 0; i < a.size(); ++i)
   {
      if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      {
         return false;
      }
   }
   return true;
}

std::string_view trim(std::string_view s)
{
   const auto first = s.find_first_not_of(" \t");
   if (first == std::string_view::npos) return {};
   const auto last = s.find_last_not_of(" \t");
   return s.substr(first, last - first + 1);
}

enum class Length
{
   Found,
   Absent,
   Bad,
   TooBig
};

// Content-Length (or its compact form "l") of a header section. Leading
// zeros are allowed; two different values make the framing ambiguous.
Length contentLength(std::string_view headers, std::size_t max, std::size_t& value)
{
   bool found = false;
   std::size_t pos = 0;
   while (pos < headers.size())
   {
      auto end = headers.find("\r\n", pos);
      if (end == std::string_view::npos) end = headers.size();
      const std::string_view line = headers.substr(pos, end - pos);
      pos = end + 2;
      const auto colon = line.find(':');
      if (colon == std::string_view::npos || line.empty() || line[0] == ' ' || line[0] == '\t') continue;
      const std::string_view name = trim(line.substr(0, colon));
      if (!equalsNoCase(name, "Content-Length") && !equalsNoCase(name, "l")) continue;
      const std::string_view text = trim(line.substr(colon + 1));
      if (text.empty()) return Length::Bad;
      std::size_t v = 0;
      for (char c : text)
      {
         if (c < '0' || c > '9') return Length::Bad;
         v = v * 10 + static_cast<std::size_t>(c - '0');
         if (v > max) return Length::TooBig;
      }
      if (found && v != value) return Length::Bad;
      found = true;
      value = v;
   }
   return found ? Length::Found : Length::Absent;
}
} // namespace

StreamFramer::Result StreamFramer::fail(std::string reason)
{
   mFailed = true;
   mError = std::move(reason);
   mBuffer.clear();
   mStart = 0;
   return Result::Error;
}

void StreamFramer::compact()
{
   // Drop consumed bytes once they dominate, so the buffer stays bounded
   // without moving data on every message.
   if (mStart > 0 && mStart * 2 >= mBuffer.size())
   {
      mBuffer.erase(0, mStart);
      mStart = 0;
   }
}

StreamFramer::Result StreamFramer::next(std::string_view& message)
{
   if (mFailed) return Result::Error;
   compact();
   for (;;)
   {
      const std::string_view rest(mBuffer.data() + mStart, mBuffer.size() - mStart);
      if (rest.substr(0, 4) == "\r\n\r\n")
      {
         mStart += 4;
         return Result::Ping;
      }
      if (rest.size() < 4 && std::string_view("\r\n\r\n").substr(0, rest.size()) == rest)
      {
         // Possibly the start of a ping split over reads.
         return Result::NeedMore;
      }
      if (rest.substr(0, 2) == "\r\n")
      {
         mStart += 2;
         continue;
      }
      if (rest.substr(0, 1) == "\n")
      {
         ++mStart;
         continue;
      }
      const auto headerEnd = rest.find("\r\n\r\n");
      if (headerEnd == std::string_view::npos)
      {
         if (rest.size() > mMax) return fail("header section larger than " + std::to_string(mMax) + " bytes");
         return Result::NeedMore;
      }
      const std::size_t headerBytes = headerEnd + 4;
      if (headerBytes > mMax) return fail("header section larger than " + std::to_string(mMax) + " bytes");
      std::size_t body = 0;
      switch (contentLength(rest.substr(0, headerEnd), mMax, body))
      {
         case Length::Bad: return fail("unusable Content-Length");
         case Length::TooBig: return fail("Content-Length larger than " + std::to_string(mMax) + " bytes");
         case Length::Absent: body = 0; break;
         case Length::Found: break;
      }
      if (headerBytes + body > mMax) return fail("message larger than " + std::to_string(mMax) + " bytes");
      if (rest.size() < headerBytes + body) return Result::NeedMore;
      message = rest.substr(0, headerBytes + body);
      mStart += headerBytes + body;
      return Result::Message;
   }
}

} // namespace resip
