#pragma once

#include "resip/rutil/Data.hxx"

#include <iosfwd>
#include <string_view>

namespace resip
{

// "SIP/2.0 180 Ringing"
class StatusLine
{
   public:
      explicit StatusLine(int code = 200, const Data& reason = Data::Empty);

      void parse(std::string_view line);
      // The reason phrase loses control bytes (CR, LF, NUL ...) here,
      // whatever was stored.
      void encode(std::ostream& os) const;
      // The same text, appended to out.
      void encode(Data& out) const;

      int& statusCode() { return mStatusCode; }
      int statusCode() const { return mStatusCode; }
      int responseCode() const { return mStatusCode; }
      Data& reason() { return mReason; }
      const Data& reason() const { return mReason; }
      const Data& getSipVersion() const { return mSipVersion; }

   private:
      int mStatusCode;
      Data mReason;
      Data mSipVersion;
};

std::ostream& operator<<(std::ostream& os, const StatusLine& line);

} // namespace resip
