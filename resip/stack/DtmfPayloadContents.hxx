#pragma once

#include "resip/stack/Contents.hxx"

namespace resip
{

// application/dtmf-relay: "Signal=<key>" and "Duration=<ms>" lines.
//
// Read leniently: names in any case, blanks around '=', CRLF or LF, other
// lines ignored, no Duration means 0. The key must be one of "0"-"9", "*",
// "#", "A"-"D" (either case) or a decimal event code "10"-"16"; anything
// else, a missing Signal or a Duration that is not a number fails the parse
// (the registry then hands the body out as OctetContents).
class DtmfPayloadContents : public Contents
{
   public:
      static const Mime& getStaticType();

      DtmfPayloadContents(const Data& rawBody, const Mime& type);
      // A key as getButton gives it; throws ParseException for any other
      // key or a negative duration.
      DtmfPayloadContents(char button, int durationMs);

      std::unique_ptr<Contents> clone() const override { return std::make_unique<DtmfPayloadContents>(*this); }

      // RFC 4733 event code: "0"-"9" 0-9, "*" 10, "#" 11, "A"-"D" 12-15,
      // "10"-"16" their own number.
      int getEventCode() const;
      // The key: '0'-'9', '*', '#', 'A'-'D' (upper case); event 16 (flash),
      // which has no key, gives the character with code 16.
      char getButton() const;
      int getDuration() const;

   protected:
      void parse(ParseBuffer& pb) override;
      void encodeParsed(std::ostream& os) const override;

   private:
      Data mSignal; // as received (trimmed), or as built
      int mEventCode = 0;
      int mDuration = 0;
};

} // namespace resip
