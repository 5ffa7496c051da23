/*
 * Reads and writes one warning value: a three-digit code, an agent and a quoted text. Parsing
 * collects the parts in order into locals and stores them at the end; encoding writes them back in
 * the same order. The setters check what a caller supplies, while the mutable text reference is
 * handed out unchecked.
 */
#include "resip/stack/WarningCategory.hxx"

#include "resip/rutil/Log.hxx"
#include "resip/stack/SipGrammar.hxx"

#include <algorithm>
#include <ostream>

namespace resip
{

namespace
{
bool isAgentChar(char c)
{
   return SipGrammar::isTokenChar(c) || c == ':' || c == '[' || c == ']';
}
} // namespace

void WarningCategory::parse(ParseBuffer& pb)
{
   pb.skipLWS();
   const std::size_t start = pb.position();
   const std::uint32_t code = pb.uInt32();
   // Counts the characters read, not the value: 199 passes here, though setCode takes only 300 to
   // 399.
   if (pb.position() - start != 3) pb.fail("warning code must have three digits");
   if (pb.skipLWS() == 0) pb.fail("expected a blank after the warning code");
   const std::size_t agentStart = pb.position();
   pb.skipWhile(isAgentChar);
   const Data agent = pb.data(agentStart);
   if (agent.empty()) pb.fail("expected a warning agent");
   if (pb.skipLWS() == 0) pb.fail("expected a blank after the warning agent");
   pb.skipChar('"');
   const std::size_t textStart = pb.position();
   pb.skipToEndQuote();
   const Data text = SipGrammar::unescapeQuoted(pb.data(textStart).view());
   pb.skipChar('"');
   pb.skipLWS();
   if (!pb.eof()) pb.fail("unexpected text after the warning");
   // Assigned last, so a value that fails a check above leaves the members as they were.
   mCode = static_cast<int>(code);
   // The reverse of encode: "-" is held as an empty host.
   mHostname = agent == "-" ? Data() : agent;
   mText = text;
}

void WarningCategory::encode(std::ostream& os) const
{
   os << mCode << ' ' << (mHostname.empty() ? Data("-") : mHostname) << ' ';
   SipGrammar::encodeQuoted(os, mText);
}

void WarningCategory::setCode(int code)
{
   if (code < 300 || code > 399) SipGrammar::refuse("warning code out of range", Data(code), "Warning");
   mCode = code;
}

void WarningCategory::setHostname(const Data& hostname)
{
   if (!hostname.empty() && !std::all_of(hostname.view().begin(), hostname.view().end(), isAgentChar))
   {
      SipGrammar::refuse("bad warning agent", hostname, "Warning");
   }
   mHostname = hostname;
}

std::ostream& operator<<(std::ostream& os, const WarningCategory& warning)
{
   warning.encode(os);
   return os;
}

} // namespace resip
