#pragma once

#include "resip/rutil/Data.hxx"

#include <exception>
#include <iosfwd>

namespace resip
{

// Root of the stack's exceptions. Records the base name of the throwing
// source file; printed as "<name> <message> @ <file>:<line>".
class BaseException : public std::exception
{
   public:
      BaseException(const Data& message, const Data& file, int line);

      virtual const char* name() const noexcept = 0;
      const Data& getMessage() const noexcept { return mMessage; }
      const Data& getFile() const noexcept { return mFile; }
      int getLine() const noexcept { return mLine; }
      const char* what() const noexcept override { return mMessage.c_str(); }

   private:
      Data mMessage;
      Data mFile;
      int mLine;
};

std::ostream& operator<<(std::ostream& os, const BaseException& e);

} // namespace resip
