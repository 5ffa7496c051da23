#pragma once

#include "resip/rutil/Data.hxx"
#include "resip/stack/MethodTypes.hxx"
#include "resip/stack/Uri.hxx"

#include <iosfwd>
#include <string_view>

namespace resip
{

class Arena;

// "INVITE sip:bob@example.com SIP/2.0"
class RequestLine
{
   public:
      explicit RequestLine(MethodTypes method = UNKNOWN, const Data& sipVersion = "SIP/2.0");
      RequestLine(MethodTypes method, const Uri& uri) : RequestLine(method) { mUri = uri; }

      // The line without its line end. Blanks between the parts may repeat.
      // With a message's arena the URI views the line, which must then live
      // as long as the arena (see ParsedText).
      void parse(std::string_view line, Arena* arena = nullptr);
      void encode(std::ostream& os) const;
      // The same text, appended to out.
      void encode(Data& out) const;

      MethodTypes& method() { return mMethod; }
      MethodTypes getMethod() const { return mMethod; }
      MethodTypes method() const { return mMethod; }
      const Data& unknownMethodName() const { return mUnknownMethodName; }
      // Sets the method from its name (a token); throws ParseException otherwise.
      void setMethod(const Data& name);
      // The method as written on the wire.
      const Data& methodName() const;
      Uri& uri() { return mUri; }
      const Uri& uri() const { return mUri; }
      const Data& getSipVersion() const { return mSipVersion; }

   private:
      MethodTypes mMethod;
      Data mUnknownMethodName;
      Uri mUri;
      Data mSipVersion;
};

std::ostream& operator<<(std::ostream& os, const RequestLine& line);

} // namespace resip
