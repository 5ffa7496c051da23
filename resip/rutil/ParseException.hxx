#pragma once

#include "resip/rutil/BaseException.hxx"

namespace resip
{

// Malformed input. The message names what was expected, the position and a
// short escaped excerpt of the input; `context` says what was being parsed.
class ParseException : public BaseException
{
   public:
      ParseException(const Data& message, const Data& context, const Data& file, int line)
         : BaseException(message, file, line), mContext(context)
      {
      }
      const char* name() const noexcept override { return "ParseException"; }
      const Data& getContext() const noexcept { return mContext; }

   private:
      Data mContext;
};

} // namespace resip
