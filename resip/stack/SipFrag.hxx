#pragma once

#include "resip/stack/Contents.hxx"
#include "resip/stack/SipMessage.hxx"

#include <memory>

namespace resip
{

// message/sipfrag (RFC 3420): a start line with optional headers and body,
// as in the NOTIFYs of a REFER. A bare status line is accepted with or
// without its line end. The fragment's own body is kept as bytes and never
// parsed, so fragments cannot nest through parsing.
class SipFrag : public Contents
{
   public:
      static const Mime& getStaticType();

      SipFrag();
      explicit SipFrag(const SipMessage& message);
      SipFrag(const Data& raw, const Mime& type);
      SipFrag(const SipFrag& other);
      SipFrag& operator=(const SipFrag& other);

      std::unique_ptr<Contents> clone() const override { return std::make_unique<SipFrag>(*this); }

      SipMessage& message();
      const SipMessage& message() const;

   protected:
      void parse(ParseBuffer& pb) override;
      void encodeParsed(std::ostream& os) const override;

   private:
      std::unique_ptr<SipMessage> mMessage;
};

} // namespace resip
