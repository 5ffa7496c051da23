#include "resip/stack/RequestLine.hxx"

#include "resip/rutil/Log.hxx"
#include "resip/rutil/WordScan.hxx"
#include "resip/stack/SipGrammar.hxx"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>

namespace resip
{

namespace
{
// The first SP or HT from p, eight bytes a step: the Request-URI is the
// longest run in the line.
const char* findBlank(const char* p, const char* const end)
{
   p = wordscan::firstMarked(p, end, [](std::uint64_t w) { return wordscan::equalTo(w, ' ') | wordscan::equalTo(w, '\t'); });
   while (p < end && !SipGrammar::isBlank(*p)) ++p;
   return p;
}
} // namespace


RequestLine::RequestLine(MethodTypes method, const Data& sipVersion) : mMethod(method), mSipVersion(sipVersion)
{
}

void RequestLine::parse(std::string_view line, Arena* arena)
{
   auto bad = [line](const char* what) { SipGrammar::refuse(what, Data(line.substr(0, 64)), "start line"); };
   // One walk over the line: the parts are views into it.
   const char* p = line.data();
   const char* const end = p + line.size();
   std::string_view method;
   std::string_view uri;
   std::string_view version;
   // Nearly every line is "<token> <uri> SIP/2.0": the method is read as a
   // token, the version by one compare. Anything else takes the general walk.
   {
      const char* m = p;
      while (m < end && SipGrammar::isTokenChar(*m)) ++m;
      const char* const u = m + 1;
      const char* const v = m < end && *m == ' ' ? findBlank(u, end) : nullptr;
      if (v && v != u && end - v == 8 && std::memcmp(v, " SIP/2.0", 8) == 0 && m != p)
      {
         method = std::string_view(p, static_cast<std::size_t>(m - p));
         uri = std::string_view(u, static_cast<std::size_t>(v - u));
         version = std::string_view(v + 1, 7);
      }
   }
   if (method.empty())
   {
      auto nextPart = [&p, end] {
         while (p < end && SipGrammar::isBlank(*p)) ++p;
         const char* const from = p;
         p = findBlank(p, end);
         return std::string_view(from, static_cast<std::size_t>(p - from));
      };
      method = nextPart();
      uri = nextPart();
      version = nextPart();
      while (p < end && SipGrammar::isBlank(*p)) ++p;
      if (p != end) bad("extra text in the request line");
      if (method.empty() || !std::all_of(method.begin(), method.end(), SipGrammar::isTokenChar)) bad("bad method");
      if (!SipGrammar::isSipVersion(version)) bad("bad SIP version");
   }
   // The line outlives the cursor: no copy of the URI text.
   static const Data kContext("Request-URI");
   ParseBuffer pb(uri.data(), uri.size(), ParseBuffer::KeptContext{kContext});
   pb.useArena(arena);
   mUri.parse(pb);
   if (mSipVersion.view() != version) mSipVersion.assign(version);
   mMethod = getMethodType(method);
   if (mMethod == UNKNOWN) mUnknownMethodName.assign(method);
   else if (!mUnknownMethodName.empty()) mUnknownMethodName = Data();
}

void RequestLine::encode(std::ostream& os) const
{
   os << methodName() << ' ' << mUri << ' ' << mSipVersion;
}

void RequestLine::encode(Data& out) const
{
   out.append(methodName().view());
   out += ' ';
   {
      DataStreamLease lease(out);
      mUri.encode(lease.stream());
   }
   out += ' ';
   out.append(mSipVersion.view());
}

void RequestLine::setMethod(const Data& name)
{
   assignMethod(name, mMethod, mUnknownMethodName);
}

const Data& RequestLine::methodName() const
{
   return methodText(mMethod, mUnknownMethodName);
}

std::ostream& operator<<(std::ostream& os, const RequestLine& line)
{
   line.encode(os);
   return os;
}

} // namespace resip
