/*
 * Converts between the text of a key press and an event code, key and duration. A single table of
 * keys serves both directions: a key's place in it is its event code. The getters call
 * checkParsed() before touching the fields that parse() fills, while the constructor taking a
 * button fills the same fields directly.
 */
#include "resip/stack/DtmfPayloadContents.hxx"

#include "resip/stack/SipGrammar.hxx"

#include <limits>
#include <ostream>
#include <string_view>

namespace resip
{

namespace
{
// The order is the mapping: '*' at index 10 is event 10, 'D' is 15 and the last entry 16. Moving
// an entry changes what eventCode(), the constructor and getButton() give.
constexpr std::string_view kButtons = "0123456789*#ABCD\x10";

// -1 when the key is not one we know.
int eventCode(const Data& key)
{
   if (key.size() == 1)
   {
      char c = key[0];
      if (c >= 'a' && c <= 'd') c = static_cast<char>(c - 'a' + 'A');
      const std::size_t i = kButtons.find(c);
      // Event 16 is accepted only as the text "16", not as the raw character that holds its place
      // in the table.
      return (i == std::string_view::npos || c == '\x10') ? -1 : static_cast<int>(i);
   }
   // "12" gives 10 + 2 = 12, the same event as "A"; "17" and "05" give -1.
   if (key.size() == 2 && key[0] == '1' && key[1] >= '0' && key[1] <= '6') return 10 + (key[1] - '0');
   return -1;
}

} // namespace

const Mime& DtmfPayloadContents::getStaticType()
{
   static const Mime type("application", "dtmf-relay");
   return type;
}

DtmfPayloadContents::DtmfPayloadContents(const Data& rawBody, const Mime& type) : Contents(rawBody, type)
{
}

DtmfPayloadContents::DtmfPayloadContents(char button, int durationMs) : Contents(getStaticType())
{
   const std::size_t i = kButtons.find(button);
   if (i == std::string_view::npos || button == '\0' || durationMs < 0)
   {
      throw ParseException("not a DTMF key or duration", "dtmf-relay", __FILE__, __LINE__);
   }
   mEventCode = static_cast<int>(i);
   mSignal = mEventCode == 16 ? Data("16") : Data(&button, 1);
   mDuration = durationMs;
}

int DtmfPayloadContents::getEventCode() const
{
   checkParsed();
   return mEventCode;
}

char DtmfPayloadContents::getButton() const
{
   checkParsed();
   return kButtons[static_cast<std::size_t>(mEventCode)];
}

int DtmfPayloadContents::getDuration() const
{
   checkParsed();
   return mDuration;
}

void DtmfPayloadContents::parse(ParseBuffer& pb)
{
   bool haveSignal = false;
   bool haveDuration = false;
   while (!pb.eof())
   {
      const std::size_t start = pb.position();
      pb.skipToChar('\n');
      std::string_view line = pb.viewFrom(start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!pb.eof()) pb.skipChar();

      const std::size_t eq = line.find('=');
      if (eq == std::string_view::npos) continue;
      const Data name(SipGrammar::trimmed(line.substr(0, eq)));
      const Data value(SipGrammar::trimmed(line.substr(eq + 1)));
      // The first Signal counts; a later one matches neither branch and is skipped unread.
      if (name.isEqualNoCase("Signal") && !haveSignal)
      {
         mEventCode = eventCode(value);
         if (mEventCode < 0) pb.fail("unknown DTMF key");
         mSignal = value;
         haveSignal = true;
      }
      else if (name.isEqualNoCase("Duration") && !haveDuration)
      {
         ParseBuffer vpb(value, "Duration");
         const std::uint32_t ms = vpb.uInt32();
         // "160ms" fails for its trailing text, 2147483648 because an int cannot hold it.
         if (!vpb.eof() || ms > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
         {
            vpb.fail("expected a duration in ms");
         }
         mDuration = static_cast<int>(ms);
         haveDuration = true;
      }
   }
   if (!haveSignal) pb.fail("missing Signal");
}

void DtmfPayloadContents::encodeParsed(std::ostream& os) const
{
   // A received "a" or "12" is written back unchanged, though getButton() gives 'A' for both.
   os << "Signal=" << mSignal << "\r\nDuration=" << mDuration << "\r\n";
}

} // namespace resip
