#pragma once

#include "resip/stack/Contents.hxx"

namespace resip
{

// A body kept as bytes: every type without a body class of its own, and a
// typed body that failed to parse.
class OctetContents : public Contents
{
   public:
      static const Mime& getStaticType();

      OctetContents(const Data& octets, const Mime& type);
      explicit OctetContents(const Data& octets) : OctetContents(octets, getStaticType()) {}

      std::unique_ptr<Contents> clone() const override { return std::make_unique<OctetContents>(*this); }

      const Data& getOctets() const { return mOctets; }
      void setOctets(const Data& octets);

   protected:
      void parse(ParseBuffer& pb) override { mOctets = pb.rest(); }
      void encodeParsed(std::ostream& os) const override;

   private:
      Data mOctets;
};

} // namespace resip
