/*
 * Holds a RAck value as two numbers and a method, which parse() fills and encode() writes in that
 * order. There is no parameter list, so parse() refuses text after the method.
 */
#pragma once

#include "resip/rutil/Data.hxx"
#include "resip/rutil/ParseBuffer.hxx"
#include "resip/stack/MethodTypes.hxx"

#include <cstdint>
#include <iosfwd>

namespace resip
{

// "RAck: 776656 1 INVITE" (RFC 3262): the RSeq and CSeq being acknowledged.
class RAckCategory
{
   public:
      RAckCategory() = default;

      void parse(ParseBuffer& pb);
      void encode(std::ostream& os) const;

      std::uint32_t& rSequence() { return mRSequence; }
      std::uint32_t rSequence() const { return mRSequence; }
      std::uint32_t& cSequence() { return mCSequence; }
      std::uint32_t cSequence() const { return mCSequence; }
      // Writing through this reference leaves mUnknownMethodName as it was.
      MethodTypes& method() { return mMethod; }
      MethodTypes method() const { return mMethod; }
      const Data& unknownMethodName() const { return mUnknownMethodName; }

   private:
      std::uint32_t mRSequence = 0;
      std::uint32_t mCSequence = 0;
      MethodTypes mMethod = UNKNOWN;
      // Set together with mMethod by parse(), and passed with it to methodText() when encoding.
      Data mUnknownMethodName;
};

std::ostream& operator<<(std::ostream& os, const RAckCategory& rack);

} // namespace resip
