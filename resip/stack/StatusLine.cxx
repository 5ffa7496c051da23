#include "resip/stack/StatusLine.hxx"

#include "resip/rutil/Log.hxx"
#include "resip/rutil/ParseException.hxx"
#include "resip/stack/SipGrammar.hxx"

#include <ostream>

namespace resip
{


StatusLine::StatusLine(int code, const Data& reason) : mStatusCode(code), mReason(reason), mSipVersion("SIP/2.0")
{
}

void StatusLine::parse(std::string_view line)
{
   auto bad = [line](const char* what) { SipGrammar::refuse(what, Data(line.substr(0, 64)), "start line"); };
   std::string_view rest = line;
   const std::string_view version = SipGrammar::nextPart(rest);
   if (!SipGrammar::isSipVersion(version)) bad("bad SIP version");
   if (rest.empty() || !SipGrammar::isBlank(rest[0])) bad("expected a status code");
   while (!rest.empty() && SipGrammar::isBlank(rest.front())) rest.remove_prefix(1);
   if (rest.size() < 3) bad("expected a status code");
   int code = 0;
   for (int i = 0; i < 3; ++i)
   {
      if (rest[i] < '0' || rest[i] > '9') bad("status code must have three digits");
      code = code * 10 + (rest[i] - '0');
   }
   rest.remove_prefix(3);
   if (!rest.empty() && !SipGrammar::isBlank(rest[0])) bad("status code must have three digits");
   if (code < 100) bad("status code out of range");
   while (!rest.empty() && SipGrammar::isBlank(rest.front())) rest.remove_prefix(1);
   while (!rest.empty() && SipGrammar::isBlank(rest.back())) rest.remove_suffix(1);
   for (char c : rest)
   {
      const auto u = static_cast<unsigned char>(c);
      if ((u < 0x20 && c != '\t') || u == 0x7f) bad("control byte in the reason phrase");
   }
   mStatusCode = code;
   mReason.assign(rest);
   if (mSipVersion.view() != version) mSipVersion.assign(version);
}

void StatusLine::encode(std::ostream& os) const
{
   Data text;
   encode(text);
   os << text;
}

void StatusLine::encode(Data& out) const
{
   out.append(mSipVersion.view());
   out += ' ';
   out.appendDecimal(mStatusCode);
   out += ' ';
   for (char c : mReason.view())
   {
      const auto u = static_cast<unsigned char>(c);
      if ((u >= 0x20 || c == '\t') && u != 0x7f) out += c;
   }
}

std::ostream& operator<<(std::ostream& os, const StatusLine& line)
{
   line.encode(os);
   return os;
}

} // namespace resip
