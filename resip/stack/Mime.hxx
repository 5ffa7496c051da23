#pragma once

#include "resip/rutil/Data.hxx"
#include "resip/rutil/ParseBuffer.hxx"
#include "resip/stack/ParameterList.hxx"
#include "resip/stack/ParsedText.hxx"

#include <iosfwd>

namespace resip
{

// A media type "type/subtype;param=value" (Content-Type, Accept). Equality
// and ordering compare type and subtype ignoring case; parameters do not take
// part. Type and subtype must be tokens ("*" included, for Accept).
class Mime
{
   public:
      Mime() = default;
      // Throws ParseException when either part is not a token.
      Mime(const Data& type, const Data& subType);

      // Whole text "type/subtype *(;param)"; blanks around it are allowed,
      // anything else after it fails.
      static Mime fromText(const Data& text);
      // Reads type, subtype and parameters; leaves the cursor after them.
      void parse(ParseBuffer& pb);
      void encode(std::ostream& os) const;
      Data encoded() const;

      const Data& type() const { return mType.data(); }
      const Data& subType() const { return mSubType.data(); }
      bool empty() const { return mType.empty() && mSubType.empty(); }

      ParameterList& params() { return mParams; }
      const ParameterList& params() const { return mParams; }
      bool exists(const Data& param) const { return mParams.exists(param); }
      const Data& param(const Data& name) const { return mParams.get(name); }
      // Holds no heap memory (as parsed in its message): may go with the
      // message's arena without its destructor.
      bool ownsNothing() const { return mType.ownsNothing() && mSubType.ownsNothing() && mParams.ownsNothing(); }

      friend bool operator==(const Mime& a, const Mime& b)
      {
         return a.type().isEqualNoCase(b.type()) && a.subType().isEqualNoCase(b.subType());
      }
      friend bool operator<(const Mime& a, const Mime& b)
      {
         const int c = a.type().compareNoCase(b.type());
         return c != 0 ? c < 0 : a.subType().compareNoCase(b.subType()) < 0;
      }

   private:
      ParsedText mType;
      ParsedText mSubType;
      ParameterList mParams{ParameterList::Style::Header};
};

std::ostream& operator<<(std::ostream& os, const Mime& mime);

} // namespace resip
