#pragma once

#include "resip/stack/Contents.hxx"

namespace resip
{

// A text body taken as it is: text/plain (the pager body), and bodies of
// other types built from ready text, such as the INFO DTMF relay and
// hook-flash bodies.
class PlainContents : public Contents
{
   public:
      static const Mime& getStaticType();

      // Received bytes and built text are the same thing here.
      explicit PlainContents(const Data& text, const Mime& type = getStaticType());

      std::unique_ptr<Contents> clone() const override { return std::make_unique<PlainContents>(*this); }

      const Data& text() const { return mText; }
      void setText(const Data& text);

   protected:
      void parse(ParseBuffer& pb) override { mText = pb.rest(); }
      void encodeParsed(std::ostream& os) const override;

   private:
      Data mText;
};

} // namespace resip
