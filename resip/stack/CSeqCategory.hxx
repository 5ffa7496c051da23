#pragma once

#include "resip/rutil/Data.hxx"
#include "resip/rutil/ParseBuffer.hxx"
#include "resip/stack/MethodTypes.hxx"
#include "resip/stack/ParsedText.hxx"

#include <cstdint>
#include <iosfwd>

namespace resip
{

// "CSeq: 4711 INVITE". The number must stay below 2**31 (RFC 3261 8.1.1.5).
class CSeqCategory
{
   public:
      CSeqCategory() = default;
      CSeqCategory(MethodTypes method, std::uint32_t sequence) : mMethod(method), mSequence(sequence) {}

      void parse(ParseBuffer& pb);
      void encode(std::ostream& os) const;

      std::uint32_t& sequence() { return mSequence; }
      std::uint32_t sequence() const { return mSequence; }
      MethodTypes& method() { return mMethod; }
      MethodTypes method() const { return mMethod; }
      // The method text when method() is UNKNOWN.
      const Data& unknownMethodName() const { return mUnknownMethodName; }
      // Sets method() from a name (token); throws ParseException otherwise.
      void setMethod(const Data& name);
      // The method as written.
      const Data& methodName() const;
      // Holds no heap memory (as parsed in its message): may go with the
      // message's arena without its destructor.
      bool ownsNothing() const { return ownsNoMemory(mUnknownMethodName); }

      friend bool operator==(const CSeqCategory& a, const CSeqCategory& b)
      {
         return a.mSequence == b.mSequence && a.mMethod == b.mMethod &&
                (a.mMethod != UNKNOWN || a.mUnknownMethodName == b.mUnknownMethodName);
      }

   private:
      MethodTypes mMethod = UNKNOWN;
      Data mUnknownMethodName;
      std::uint32_t mSequence = 0;
};

std::ostream& operator<<(std::ostream& os, const CSeqCategory& cseq);

} // namespace resip
