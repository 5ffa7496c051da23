#pragma once

#include "resip/rutil/BaseException.hxx"

namespace resip
{

// Use of a handle whose object is gone (or that never had one).
class HandleException : public BaseException
{
   public:
      HandleException(const Data& message, const Data& file, int line) : BaseException(message, file, line) {}
      const char* name() const noexcept override { return "HandleException"; }
};

} // namespace resip
