#include "resip/stack/RequestLine.hxx"

#include "resip/rutil/Log.hxx"
#include "resip/stack/SipGrammar.hxx"

#include <ostream>

namespace resip
{

namespace
{
[[noreturn]] void bad(const char* what, std::string_view line)
{
   throw ParseException(Data(what) + ": \"" + Log::escapeCrLf(Data(line.substr(0, 64))) + "\"", "start line",
                        __FILE__, __LINE__);
}
} // namespace

RequestLine::RequestLine(MethodTypes method, const Data& sipVersion) : mMethod(method), mSipVersion(sipVersion)
{
}

void RequestLine::parse(std::string_view line)
{
   std::string_view rest = line;
   const std::string_view method = SipGrammar::nextPart(rest);
   const std::string_view uri = SipGrammar::nextPart(rest);
   const std::string_view version = SipGrammar::nextPart(rest);
   if (!SipGrammar::nextPart(rest).empty()) bad("extra text in the request line", line);
   if (!SipGrammar::isToken(Data(method))) bad("bad method", line);
   if (!SipGrammar::isSipVersion(version)) bad("bad SIP version", line);
   const Data uriText(uri);
   ParseBuffer pb(uriText, "Request-URI");
   mUri.parse(pb);
   mSipVersion = Data(version);
   setMethod(Data(method));
}

void RequestLine::encode(std::ostream& os) const
{
   os << methodName() << ' ' << mUri << ' ' << mSipVersion;
}

void RequestLine::setMethod(const Data& name)
{
   if (!SipGrammar::isToken(name))
   {
      throw ParseException("method is not a token: \"" + Log::escapeCrLf(name) + "\"", "request line", __FILE__,
                           __LINE__);
   }
   mMethod = getMethodType(name);
   mUnknownMethodName = mMethod == UNKNOWN ? name : Data();
}

const Data& RequestLine::methodName() const
{
   return (mMethod == UNKNOWN && !mUnknownMethodName.empty()) ? mUnknownMethodName : getMethodName(mMethod);
}

std::ostream& operator<<(std::ostream& os, const RequestLine& line)
{
   line.encode(os);
   return os;
}

} // namespace resip
