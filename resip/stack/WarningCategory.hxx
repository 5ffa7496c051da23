#pragma once

#include "resip/rutil/Data.hxx"
#include "resip/rutil/ParseBuffer.hxx"

#include <iosfwd>

namespace resip
{

// "Warning: 399 host.example.com "text"". An empty host is written as the
// pseudonym "-". The text is always written as a quoted-string.
class WarningCategory
{
   public:
      WarningCategory() = default;

      void parse(ParseBuffer& pb);
      void encode(std::ostream& os) const;

      int code() const { return mCode; }
      // 300..399; throws ParseException otherwise.
      void setCode(int code);
      const Data& hostname() const { return mHostname; }
      // Host[:port] or a token; throws ParseException otherwise.
      void setHostname(const Data& hostname);
      Data& text() { return mText; }
      const Data& text() const { return mText; }

   private:
      int mCode = 399;
      Data mHostname;
      Data mText;
};

std::ostream& operator<<(std::ostream& os, const WarningCategory& warning);

} // namespace resip
