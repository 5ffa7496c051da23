#pragma once

#include "resip/rutil/Data.hxx"
#include "resip/rutil/ParseBuffer.hxx"
#include "resip/stack/ParsedText.hxx"
#include "resip/stack/ParserCategory.hxx"

#include <iosfwd>

namespace resip
{

// A Call-ID, and the dialog references built on one (Replaces with
// to-tag/from-tag/early-only, Target-Dialog with local-tag/remote-tag).
class CallId : public ParserCategory
{
   public:
      CallId() = default;
      // Throws ParseException for text that is not a Call-ID word.
      explicit CallId(const Data& value) { setValue(value); }

      void parse(ParseBuffer& pb);
      void encode(std::ostream& os) const;

      const Data& value() const { return mValue.data(); }
      // Printable, no blanks and no ';'; throws ParseException otherwise.
      void setValue(const Data& value);
      // Holds no heap memory (as parsed in its message): may go with the
      // message's arena without its destructor.
      bool ownsNothing() const { return mValue.ownsNothing() && paramsOwnNothing(); }

      // Compares the Call-ID text (case-sensitive), not the parameters.
      friend bool operator==(const CallId& a, const CallId& b) { return a.mValue.view() == b.mValue.view(); }
      friend bool operator<(const CallId& a, const CallId& b) { return a.mValue.view() < b.mValue.view(); }

   private:
      ParsedText mValue;
};

std::ostream& operator<<(std::ostream& os, const CallId& callId);

} // namespace resip
