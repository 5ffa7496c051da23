#pragma once

#include "resip/rutil/Data.hxx"
#include "resip/rutil/ParseBuffer.hxx"
#include "resip/stack/ParsedText.hxx"

#include <iosfwd>

namespace resip
{

// Free text of a header kept as it is: User-Agent, Server, Subject,
// Organization, Date and every extension header. Text set by the host may
// not hold CR, LF or NUL (refused with ParseException).
class StringCategory
{
   public:
      StringCategory() = default;
      // Throws ParseException for CR, LF or NUL.
      explicit StringCategory(const Data& value) { setValue(value); }

      // The rest of the cursor, blanks around it removed.
      void parse(ParseBuffer& pb);
      void encode(std::ostream& os) const;

      const Data& value() const { return mValue.data(); }
      void setValue(const Data& value);
      // Holds no heap memory (as parsed in its message): may go with the
      // message's arena without its destructor.
      bool ownsNothing() const { return mValue.ownsNothing(); }

      friend bool operator==(const StringCategory& a, const StringCategory& b) { return a.mValue.view() == b.mValue.view(); }

   private:
      ParsedText mValue;
};

std::ostream& operator<<(std::ostream& os, const StringCategory& value);

} // namespace resip
