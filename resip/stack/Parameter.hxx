#pragma once

#include "resip/rutil/Data.hxx"

#include <utility>

namespace resip
{

// One generic parameter: a name with an optional value. The value is kept
// decoded (no quotes, no backslash or % escapes); `quoted` remembers that it
// is written as a quoted-string. Validation is the owning list's job.
class Parameter
{
   public:
      // A flag parameter (";lr").
      explicit Parameter(Data name) : mName(std::move(name)) {}
      Parameter(Data name, Data value, bool quoted = false)
         : mName(std::move(name)), mValue(std::move(value)), mHasValue(true), mQuoted(quoted)
      {
      }
      // An unquoted name=value built straight from parsed text.
      Parameter(std::string_view name, std::string_view value) : mName(name), mValue(value), mHasValue(true) {}
      // A flag built straight from parsed text (a tag, since a plain
      // string_view overload would make Parameter("lr") ambiguous).
      struct FlagText
      {
      };
      Parameter(FlagText, std::string_view name) : mName(name) {}

      const Data& name() const { return mName; }
      const Data& value() const { return mValue; }
      bool hasValue() const { return mHasValue; }
      bool isQuoted() const { return mQuoted; }

      // Writable value for the typed accessors; the encoder quotes or escapes
      // whatever ends up here.
      Data& valueRef()
      {
         mHasValue = true;
         return mValue;
      }
      void setQuoted(bool quoted) { mQuoted = quoted; }

   private:
      Data mName;
      Data mValue;
      bool mHasValue = false;
      bool mQuoted = false;
};

} // namespace resip
