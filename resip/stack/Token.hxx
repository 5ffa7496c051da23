#pragma once

#include "resip/rutil/Data.hxx"
#include "resip/rutil/ParseBuffer.hxx"
#include "resip/stack/ParsedText.hxx"
#include "resip/stack/ParserCategory.hxx"

#include <iosfwd>

namespace resip
{

// A token with header parameters: Event, Subscription-State, Refer-Sub,
// Content-Disposition, and the items of Allow, Supported, Require ...
class Token : public ParserCategory
{
   public:
      Token() = default;
      // Throws ParseException unless the text is a token.
      explicit Token(const Data& value) { setValue(value); }

      void parse(ParseBuffer& pb);
      void encode(std::ostream& os) const;

      const Data& value() const { return mValue.data(); }
      void setValue(const Data& value);

      // Token values compare ignoring case (option tags, event packages are
      // compared exactly by some callers: use value() for that).
      friend bool operator==(const Token& a, const Token& b) { return a.value().isEqualNoCase(b.value()); }

   private:
      // Anything but a bare token parsed in its message.
      [[gnu::noinline]] void parseWithParams(ParseBuffer& pb);

      ParsedText mValue;
};

std::ostream& operator<<(std::ostream& os, const Token& token);

} // namespace resip
