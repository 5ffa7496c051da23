#pragma once

#include "resip/rutil/BaseException.hxx"

namespace resip
{

// A usage operation called in a state that does not allow it.
class UsageUseException : public BaseException
{
   public:
      UsageUseException(const Data& message, const Data& file, int line) : BaseException(message, file, line) {}
      const char* name() const noexcept override { return "UsageUseException"; }
};

} // namespace resip
