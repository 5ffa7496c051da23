#pragma once

// Where a call came from, taken through a defaulted parameter:
//    void fail(const Data& detail, SourceLocation where = SourceLocation::current());
// std::source_location where the compiler has it. clang before 15 lacks the
// builtin that libstdc++ builds it on (the fuzz build uses clang), so there it
// is made of __builtin_FILE and __builtin_LINE, which give the caller's place
// as well.
#include <source_location>

namespace resip
{

#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
class SourceLocation
{
   public:
      static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                              unsigned line = __builtin_LINE()) noexcept
      {
         SourceLocation where;
         where.mFile = file;
         where.mLine = line;
         return where;
      }
      constexpr const char* file_name() const noexcept { return mFile; }
      constexpr unsigned line() const noexcept { return mLine; }

   private:
      const char* mFile = "";
      unsigned mLine = 0;
};
#endif

} // namespace resip
