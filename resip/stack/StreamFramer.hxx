#pragma once

#include "resip/stack/Limits.hxx"

#include <cstddef>
#include <string>
#include <string_view>

namespace resip
{

// Cuts a byte stream into SIP messages (RFC 3261 18.3): the header section
// ends at the first empty line (a line ends at LF, with or without CR, as
// SipMessage reads it), and Content-Length (none means 0, read by
// DecimalNumber as SipMessage reads it; a second one is an error) gives the
// body. Between messages a double CRLF is a keep-alive ping (RFC 5626 4.4.1)
// to be answered with one CRLF; lone CRLFs are ignored.
//
// At most `maxMessage` bytes are buffered: a message that would be larger,
// or a Content-Length that is not a number, is an error after which the
// connection must be closed (the stream cannot be resynchronised).
class StreamFramer
{
   public:
      enum class Result
      {
         NeedMore,
         Message,
         Ping,
         Error
      };

      explicit StreamFramer(std::size_t maxMessage = Limits::MaxStreamMessage) : mMax(maxMessage) {}

      void add(const char* bytes, std::size_t length) { mBuffer.append(bytes, length); }
      void add(std::string_view bytes) { mBuffer.append(bytes); }

      // The next complete item; `message` is valid until the next call.
      // Call until NeedMore (or Error, after which nothing more comes).
      Result next(std::string_view& message);

      // Why the last Error happened.
      const std::string& error() const { return mError; }
      std::size_t buffered() const { return mBuffer.size() - mStart; }

   private:
      Result fail(std::string reason);
      void compact();

      std::size_t mMax;
      std::string mBuffer;
      std::size_t mStart = 0;
      std::string mError;
      bool mFailed = false;
};

} // namespace resip
