#include "resip/stack/StreamFramer.hxx"

#include "resip/rutil/DecimalNumber.hxx"
#include "resip/stack/HeaderTypes.hxx"
#include "resip/stack/SipGrammar.hxx"

#include <cstdint>

namespace resip
{

namespace
{
enum class Length
{
   Found,
   Absent,
   Bad,
   TooBig
};

// End of the line starting at `from` (at its LF, or the end of the text) and
// its text without the line end; a line ends at LF with or without CR, as
// the message parser reads it.
std::string_view lineAt(std::string_view text, std::size_t from, std::size_t& next)
{
   std::size_t eol = text.find('\n', from);
   if (eol == std::string_view::npos) eol = text.size();
   next = eol + 1;
   std::size_t end = eol;
   if (end > from && text[end - 1] == '\r') --end;
   return text.substr(from, end - from);
}

// Content-Length (or its compact form "l") of a header section, read as the
// message parser reads it: folded lines joined, DecimalNumber's rule. A
// second one is refused even when it repeats the first: the parser refuses
// it too.
Length contentLength(std::string_view headers, std::size_t max, std::size_t& value)
{
   bool found = false;
   std::size_t next = 0;
   std::size_t pos = 0;
   std::string folded;
   while (pos < headers.size())
   {
      const std::string_view line = lineAt(headers, pos, next);
      pos = next;
      if (line.empty() || SipGrammar::isBlank(line[0])) continue;
      const auto colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      if (Headers::getType(SipGrammar::trimmed(line.substr(0, colon))) != Headers::ContentLength) continue;
      if (found) return Length::Bad;
      found = true;
      std::string_view text = SipGrammar::trimmed(line.substr(colon + 1));
      if (pos < headers.size() && SipGrammar::isBlank(headers[pos]))
      {
         folded.assign(text);
         while (pos < headers.size() && SipGrammar::isBlank(headers[pos]))
         {
            folded += ' ';
            folded += SipGrammar::trimmed(lineAt(headers, pos, next));
            pos = next;
         }
         text = SipGrammar::trimmed(std::string_view(folded));
      }
      std::uint64_t v = 0;
      switch (DecimalNumber::parse(text, max, v))
      {
         case DecimalNumber::Status::NotANumber: return Length::Bad;
         case DecimalNumber::Status::TooLarge: return Length::TooBig;
         case DecimalNumber::Status::Ok: value = static_cast<std::size_t>(v); break;
      }
   }
   return found ? Length::Found : Length::Absent;
}

// Where the header section of `text` ends (past its empty line), or npos.
// The first line is never empty: line ends before a message are skipped.
std::size_t headerSectionEnd(std::string_view text)
{
   std::size_t eol = text.find('\n');
   while (eol != std::string_view::npos)
   {
      std::size_t after = eol + 1;
      if (after < text.size() && text[after] == '\r') ++after;
      if (after < text.size() && text[after] == '\n') return after + 1;
      if (after >= text.size()) return std::string_view::npos;
      eol = text.find('\n', after);
   }
   return std::string_view::npos;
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
      const std::size_t headerBytes = headerSectionEnd(rest);
      if (headerBytes == std::string_view::npos)
      {
         if (rest.size() > mMax) return fail("header section larger than " + std::to_string(mMax) + " bytes");
         return Result::NeedMore;
      }
      if (headerBytes > mMax) return fail("header section larger than " + std::to_string(mMax) + " bytes");
      std::size_t body = 0;
      switch (contentLength(rest.substr(0, headerBytes), mMax, body))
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
