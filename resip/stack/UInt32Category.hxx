#pragma once

#include "resip/rutil/Data.hxx"
#include "resip/rutil/ParseBuffer.hxx"
#include "resip/stack/ParsedText.hxx"
#include "resip/stack/ParserCategory.hxx"

#include <cstdint>
#include <iosfwd>

namespace resip
{

// A number with optional comment and parameters: Expires, Min-Expires,
// Min-SE, Max-Forwards, Content-Length, RSeq, Retry-After ("120 (busy);
// duration=60"), Session-Expires (";refresher=uac").
class UInt32Category : public ParserCategory
{
   public:
      UInt32Category() = default;
      explicit UInt32Category(std::uint32_t value) : mValue(value) {}

      void parse(ParseBuffer& pb);
      void encode(std::ostream& os) const;

      std::uint32_t& value() { return mValue; }
      std::uint32_t value() const { return mValue; }
      // Retry-After's comment, without the parentheses; never written back.
      const Data& comment() const { return mComment; }
      // Holds no heap memory (as parsed in its message): may go with the
      // message's arena without its destructor.
      bool ownsNothing() const { return ownsNoMemory(mComment) && paramsOwnNothing(); }

   private:
      std::uint32_t mValue = 0;
      Data mComment;
};

std::ostream& operator<<(std::ostream& os, const UInt32Category& value);

} // namespace resip
