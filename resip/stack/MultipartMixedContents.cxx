/*
 * Turns a multipart body into a list of typed parts and writes such a list back out. Parsing finds
 * each boundary line, cuts out the bytes between two of them and hands that range to parsePart,
 * which splits headers from body and lets the registry build the contents. A part that is itself
 * multipart re-enters the parser from there, so a per-thread counter bounds the recursion. The
 * boundary lives in the type's parameters, not in a member: parser and encoder both read it from
 * there. Each part's Content-Type is likewise held by its contents, and the encoder writes it from
 * them.
 */
#include "resip/stack/MultipartMixedContents.hxx"

#include "resip/rutil/Random.hxx"
#include "resip/stack/Limits.hxx"
#include "resip/stack/OctetContents.hxx"
#include "resip/stack/SipGrammar.hxx"

#include <ostream>
#include <string>

namespace resip
{

namespace
{
constexpr std::size_t kMaxBoundary = 70; // RFC 2046, 5.1.1

// Multipart bodies parse their multipart parts while they parse (the
// registry checks those at creation), so the nesting is counted here.
thread_local std::size_t tDepth = 0;

// Counts one level for the time a parse runs. The destructor also runs when a parse throws, so a
// failed nested body can't leave the thread's count raised.
struct DepthGuard
{
      DepthGuard() { ++tDepth; }
      ~DepthGuard() { --tDepth; }
      DepthGuard(const DepthGuard&) = delete;
      DepthGuard& operator=(const DepthGuard&) = delete;
};

[[noreturn]] void refuse(const char* file, int line, const Data& what)
{
   throw ParseException(what, "multipart", file, line);
}
} // namespace

const Mime& MultipartMixedContents::getStaticType()
{
   static const Mime type("multipart", "mixed");
   return type;
}

// ------------------------------------------------------------------ Part

MultipartMixedContents::Part::Part(std::unique_ptr<Contents> contents)
   : mContents(contents ? std::move(contents) : std::make_unique<OctetContents>(Data::Empty))
{
}

// Copies are deep, through clone(). A moved-from Part holds a null body, so it must not be copied
// or read until it is assigned again.
MultipartMixedContents::Part::Part(const Part& other) : mContents(other.mContents->clone()), mHeaders(other.mHeaders)
{
}

MultipartMixedContents::Part& MultipartMixedContents::Part::operator=(const Part& other)
{
   if (this != &other)
   {
      mContents = other.mContents->clone();
      mHeaders = other.mHeaders;
   }
   return *this;
}

// The reference points into the header list, so a later addHeader may invalidate it.
const Data& MultipartMixedContents::Part::header(const Data& name) const
{
   for (const auto& [n, v] : mHeaders)
   {
      if (n.isEqualNoCase(name)) return v;
   }
   return Data::Empty;
}

void MultipartMixedContents::Part::addHeader(const Data& name, const Data& value)
{
   if (!SipGrammar::isToken(name) || name.isEqualNoCase("Content-Type"))
   {
      refuse(__FILE__, __LINE__, "part header name must be a token other than Content-Type");
   }
   if (SipGrammar::hasLineBreakOrNul(value)) refuse(__FILE__, __LINE__, "part header value holds CR, LF or NUL");
   mHeaders.emplace_back(name, value);
}

// ---------------------------------------------------------------- body

MultipartMixedContents::MultipartMixedContents(const Mime& type) : Contents(type)
{
   if (!getType().exists("boundary")) getType().params().set("boundary", Random::getRandomHex(12));
}

MultipartMixedContents::MultipartMixedContents(const Data& rawBody, const Mime& type) : Contents(rawBody, type)
{
}

std::vector<MultipartMixedContents::Part>& MultipartMixedContents::parts()
{
   checkParsedAndChange();
   return mParts;
}

const std::vector<MultipartMixedContents::Part>& MultipartMixedContents::parts() const
{
   checkParsed();
   return mParts;
}

// A null body becomes an empty OctetContents. The returned reference lasts only until the vector
// grows again: finish one part's headers before adding the next.
MultipartMixedContents::Part& MultipartMixedContents::addPart(std::unique_ptr<Contents> contents)
{
   checkParsedAndChange();
   mParts.emplace_back(std::move(contents));
   return mParts.back();
}

void MultipartMixedContents::parse(ParseBuffer& pb)
{
   // Tested before the guard counts this level, so a refused body leaves the count as it was.
   if (tDepth >= Limits::MaxMultipartDepth) pb.fail("multipart nested too deep");
   const DepthGuard depth;

   const Data& boundary = getType().param("boundary");
   if (boundary.empty() || boundary.size() > kMaxBoundary || SipGrammar::hasLineBreakOrNul(boundary))
   {
      pb.fail("missing or bad boundary");
   }
   const Data delimiter = "--" + boundary;
   const Data body = pb.rest();

   // A delimiter starts a line and is followed by "--", blanks or the line end.
   const auto findDelimiter = [&](std::size_t from) {
      for (std::size_t p = body.find(delimiter, from); p != Data::npos; p = body.find(delimiter, p + 1))
      {
         if (p != 0 && body[p - 1] != '\n') continue;
         const std::size_t after = p + delimiter.size();
         const char c = body[after]; // '\0' at the end
         // The byte after the match decides: with boundary "ab", a line "--abc" is ordinary text,
         // while "--ab" and "--ab--" are delimiters.
         if (after == body.size() || c == '\r' || c == '\n' || SipGrammar::isBlank(c) || body.substr(after, 2) == "--") return p;
      }
      return Data::npos;
   };

   std::size_t p = findDelimiter(0);
   if (p == Data::npos) pb.fail("no boundary delimiter");
   for (;;)
   {
      const std::size_t after = p + delimiter.size();
      if (body.substr(after, 2) == "--") return; // the close delimiter; the epilogue is dropped
      const std::size_t eol = body.find("\n", after);
      if (eol == Data::npos) pb.fail("missing close delimiter");
      // findDelimiter accepts a blank after the boundary, so "--ab xyz" gets this far and is
      // rejected here.
      for (std::size_t i = after; i < eol; ++i)
      {
         if (!SipGrammar::isBlank(body[i]) && body[i] != '\r') pb.fail("text after a boundary");
      }
      const std::size_t start = eol + 1;
      const std::size_t next = findDelimiter(start);
      if (next == Data::npos) pb.fail("missing close delimiter");
      if (mParts.size() == Limits::MaxMultipartParts) pb.fail("too many parts");
      // The line break before a delimiter belongs to the delimiter.
      std::size_t end = next == start ? start : next - 1;
      // For "--ab\r\n\r\nhi\r\n--ab--", start is 6, next is 12 and end goes from 11 to 10, leaving
      // "\r\nhi" for parsePart. Two delimiter lines in a row give an empty range, where next - 1
      // would fall before start.
      if (end > start && body[end - 1] == '\r') --end;
      parsePart(body, start, end);
      p = next;
   }
}

// Headers up to an empty line, then the body; a part without headers starts
// with the empty line.
void MultipartMixedContents::parsePart(const Data& body, std::size_t start, std::size_t end)
{
   Part::Headers raw;
   std::size_t pos = start;
   while (pos < end)
   {
      std::size_t eol = body.find("\n", pos);
      // The search runs over the whole body, so a line break beyond this part must be cut back to
      // the part's end.
      if (eol == Data::npos || eol > end) eol = end;
      // The CR ending the line, and any stray one: header text never
      // carries a line break out again.
      std::string bytes = body.substr(pos, eol - pos).str();
      std::erase(bytes, '\r');
      const Data line(std::move(bytes));
      pos = eol < end ? eol + 1 : end;
      // pos is already past the empty line here, which makes it the first byte of the part's body.
      // If no empty line comes, pos reaches end and the body is empty.
      if (line.empty()) break;
      if (SipGrammar::isBlank(line[0]))
      {
         if (raw.empty()) refuse(__FILE__, __LINE__, "part header continues nothing");
         // A folded line joins the previous value with one space. A line of blanks alone counts as
         // folded too and doesn't end the headers.
         raw.back().second += " " + SipGrammar::trimmed(line);
         continue;
      }
      const std::size_t colon = line.find(":");
      const Data name = SipGrammar::trimmed(line.substr(0, colon));
      if (colon == Data::npos || !SipGrammar::isToken(name)) refuse(__FILE__, __LINE__, "bad part header");
      // Room for a Content-Type besides the others: encoding adds one.
      if (raw.size() > Limits::MaxBodyPartHeaders) refuse(__FILE__, __LINE__, "too many part headers");
      raw.emplace_back(name, SipGrammar::trimmed(line.substr(colon + 1)));
   }

   Mime type("text", "plain"); // RFC 2046, 5.1
   bool haveType = false;
   Part::Headers headers;
   for (auto& [name, value] : raw)
   {
      // The first Content-Type decides the type; later ones are dropped.
      if (!name.isEqualNoCase("Content-Type")) headers.emplace_back(std::move(name), std::move(value));
      else if (!haveType)
      {
         type = Mime::fromText(value);
         haveType = true;
      }
   }
   // The loop above lets in one header more than the limit, so that many without a Content-Type
   // among them are stopped here.
   if (headers.size() > Limits::MaxBodyPartHeaders) refuse(__FILE__, __LINE__, "too many part headers");
   Part part(Contents::createContents(type, body.substr(pos, end - pos)));
   part.mHeaders = std::move(headers);
   mParts.push_back(std::move(part));
}

void MultipartMixedContents::encodeParsed(std::ostream& os) const
{
   // The boundary came through Mime's checks; still, no line break leaves here.
   Data boundary;
   for (char c : getType().param("boundary").view())
   {
      if (c != '\r' && c != '\n' && c != '\0') boundary += c;
   }
   for (const Part& part : mParts)
   {
      os << "--" << boundary << "\r\nContent-Type: " << part.contents().getType() << "\r\n";
      for (const auto& [name, value] : part.headers()) os << name << ": " << value << "\r\n";
      // The line break after the contents is the one parse strips as part of the next delimiter,
      // so the body's own bytes come back unchanged.
      os << "\r\n" << part.contents() << "\r\n";
   }
   os << "--" << boundary << "--\r\n";
}

} // namespace resip
