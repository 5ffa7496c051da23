/*
 * Reads an SDP body into a Session tree and writes that tree back as text. SdpContents::parse
 * walks the body line by line and hands the text after "type=" to the nested types' parse
 * functions; their encode functions go the other way. Setters check the text callers pass in, and
 * put() filters again on output. Media sections point back to their Session to fall back on its
 * connection and attributes, so a copied or moved Session must relink them. A section's codecs are
 * built from its formats and attributes only when asked for.
 */
#include "resip/stack/SdpContents.hxx"

#include "resip/rutil/Log.hxx"
#include "resip/stack/SipGrammar.hxx"

#include <algorithm>
#include <limits>
#include <ostream>
#include <set>
#include <string>

namespace resip
{

namespace
{
using Session = SdpContents::Session;

const Data kContext("SDP");

// For checks that have no ParseBuffer to fail on. The file and line are those of the check that
// refused, so `what` has to name the field for the message to be of use.
[[noreturn]] void refuse(const char* file, int line, const Data& what)
{
   throw ParseException(what, kContext, file, line);
}

// Free text on one line: anything but a line break or NUL.
void checkText(const Data& text, const char* what)
{
   if (SipGrammar::hasLineBreakOrNul(text)) refuse(__FILE__, __LINE__, Data(what) + " holds CR, LF or NUL");
}

// A blank-separated field (address, media name, protocol, format ...).
void checkField(const Data& text, const char* what)
{
   // Fields are written with single blanks between them, so an empty one or one with a blank
   // inside would shift the fields after it when the line is read back.
   if (text.empty()) refuse(__FILE__, __LINE__, Data(what) + " is empty");
   for (char ch : text.view())
   {
      // Without the cast, a platform with signed char would see UTF-8 bytes as negative and refuse
      // them as control bytes.
      const auto c = static_cast<unsigned char>(ch);
      if (c <= 0x20 || c == 0x7f) refuse(__FILE__, __LINE__, Data(what) + " holds a blank or control byte");
   }
}

// Last gate of the encoder: whatever got into a text, no line break leaves.
void put(std::ostream& os, const Data& text)
{
   // Writes the runs between the forbidden bytes and steps over those bytes one at a time:
   // "ab\r\ncd" goes out as "abcd". Nothing is reported, so a caller who wants an error must use
   // checkText or checkField beforehand.
   const char* p = text.data();
   const char* const end = p + text.size();
   while (p < end)
   {
      const char* run = p;
      while (p < end && *p != '\r' && *p != '\n' && *p != '\0') ++p;
      os.write(run, p - run);
      if (p < end) ++p;
   }
}

const char* addrTypeText(SdpContents::AddrType type)
{
   return type == SdpContents::IP6 ? "IP6" : "IP4";
}

SdpContents::AddrType parseAddrType(ParseBuffer& pb, const Data& text)
{
   if (text.isEqualNoCase("IP4")) return SdpContents::IP4;
   if (text.isEqualNoCase("IP6")) return SdpContents::IP6;
   pb.fail("expected IP4 or IP6");
}

// Next blank-separated field; fails when there is none.
Data field(ParseBuffer& pb, const char* what)
{
   // Leaves the cursor right behind the field, so calls in a row read a line from left to right.
   // Leading blanks are skipped and may repeat.
   pb.skipWhitespace();
   const std::size_t start = pb.position();
   if (pb.skipNonWhitespace() == 0) pb.fail(Data("expected ") + what);
   return pb.data(start);
}

bool moreFields(ParseBuffer& pb)
{
   // Moves the cursor past the blanks before looking for the end, so trailing blanks do not count
   // as a further field.
   pb.skipWhitespace();
   return !pb.eof();
}

// The whole text must be a decimal number no larger than max.
std::uint64_t number(const Data& text, std::uint64_t max = std::numeric_limits<std::uint64_t>::max())
{
   // The text gets a buffer of its own, so the end check covers just this field: "12x" stops after
   // 12 and is refused instead of being read as 12.
   ParseBuffer pb(text, kContext);
   const std::uint64_t v = pb.uInt64();
   if (!pb.eof()) pb.fail("expected only digits");
   if (v > max) pb.fail("number out of range");
   return v;
}

// RFC 4566 typed time: digits with an optional d, h, m or s unit; in seconds.
std::uint64_t typedTime(const Data& text)
{
   // 0 stands for "no unit letter". "7d" gives unit 86400 and digits "7", so 604800; a plain "90"
   // is passed on whole and gives 90.
   std::uint64_t unit = 0;
   switch (text[text.size() - 1]) // Data's [] clamps: an empty text reads '\0'
   {
      case 'd': unit = 86400; break;
      case 'h': unit = 3600; break;
      case 'm': unit = 60; break;
      case 's': unit = 1; break;
      default: break;
   }
   const std::uint64_t v = number(unit ? text.substr(0, text.size() - 1) : text);
   if (unit == 0) return v;
   // Dividing the limit keeps the test itself from overflowing; multiplying first would wrap round
   // and let a huge value pass as a small one.
   if (v > std::numeric_limits<std::uint64_t>::max() / unit) refuse(__FILE__, __LINE__, "time out of range");
   return v * unit;
}

unsigned long typedTimeValue(const Data& text)
{
   // unsigned long has 32 bits on some platforms, so a value that fits 64 bits is tested again
   // before it is narrowed.
   const std::uint64_t v = typedTime(text);
   if (v > std::numeric_limits<unsigned long>::max()) refuse(__FILE__, __LINE__, "time out of range");
   return static_cast<unsigned long>(v);
}

// RTP payload types are 7 bits (RFC 3550).
int readPayloadType(ParseBuffer& pb)
{
   // Reads just the digits and leaves the cursor behind them; callers go on to read the rest of
   // the attribute value from there.
   const std::uint32_t pt = pb.uInt32();
   if (pt > 127) pb.fail("payload type above 127");
   return static_cast<int>(pt);
}

// An m= format that names an RTP payload type; false for anything else.
bool formatPayloadType(const Data& format, int& pt)
{
   // Three digits at most keep v at 999 or below, so the sum cannot overflow. `pt` is written only
   // on success: "101" sets it to 101, while "128", "1a" and an empty text leave it alone.
   if (format.empty() || format.size() > 3) return false;
   int v = 0;
   for (char c : format.view())
   {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
   }
   if (v > 127) return false;
   pt = v;
   return true;
}

const std::list<Data>& noValues()
{
   // A shared empty list, so that getValues can return a reference for a name that is not there.
   static const std::list<Data> none;
   return none;
}
} // namespace

// ------------------------------------------------------------ SdpContents

const Mime& SdpContents::getStaticType()
{
   static const Mime type("application", "sdp");
   return type;
}

SdpContents::SdpContents() : Contents(getStaticType())
{
}

SdpContents::SdpContents(const Data& rawBody, const Mime& type) : Contents(rawBody, type)
{
}

SdpContents::Session& SdpContents::session()
{
   checkParsedAndChange();
   return mSession;
}

const SdpContents::Session& SdpContents::session() const
{
   checkParsed();
   return mSession;
}

void SdpContents::encodeParsed(std::ostream& os) const
{
   mSession.encode(os);
}

// Line by line. The model is replaced only when the whole body parsed.
void SdpContents::parse(ParseBuffer& pb)
{
   // Built aside and moved into mSession at the end, so a failure on a late line leaves the old
   // model as it was. A body without s= keeps the "-" that the Session constructor sets.
   Session s;
   Session::Medium* medium = nullptr;
   Session::Time* time = nullptr;
   std::size_t lines = 0;
   std::size_t attributes = 0;
   bool haveVersion = false;
   bool haveOrigin = false;

   while (!pb.eof())
   {
      const std::size_t start = pb.position();
      pb.skipToChar('\n');
      // The length is taken before CR and NUL are dropped, so a CR at the line end counts towards
      // the limit.
      if (pb.position() - start > Limits::MaxSdpLine) pb.fail("line too long");
      // CR (the one ending the line, and any stray one) and NUL are not SDP
      // text; dropping them here means the encoder never has to.
      std::string bytes = pb.data(start).str();
      std::erase(bytes, '\r');
      std::erase(bytes, '\0');
      const Data line(std::move(bytes));
      // Steps over the LF. The last line may lack one, in which case the buffer is already at its
      // end.
      if (!pb.eof()) pb.skipChar();
      // Counted before the test for an empty line, so a body of nothing but line breaks also runs
      // into the limit.
      if (++lines > Limits::MaxSdpLines) pb.fail("too many lines");
      if (line.empty()) continue;

      // A buffer for this one line: a field missing at its end cannot be taken from the next line.
      ParseBuffer lpb(line, kContext);
      if (!haveVersion)
      {
         // Only empty lines may come before v=. A later v= falls through to the default case and
         // is ignored.
         if (!lpb.lookingAt("v=")) lpb.fail("expected v= first");
         lpb.skipN(2);
         s.mVersion = static_cast<int>(number(field(lpb, "version"), std::numeric_limits<int>::max()));
         if (moreFields(lpb)) lpb.fail("text after the version");
         haveVersion = true;
         continue;
      }
      if (line.size() < 2 || line[1] != '=') continue; // not a type=value line
      lpb.skipN(2);
      const Data value = lpb.rest();

      switch (line[0])
      {
         case 'o':
            // Session-level lines are ignored once an m= line has opened a section. Before that, a
            // second o= overwrites the first.
            if (medium) break;
            s.mOrigin.parse(lpb);
            haveOrigin = true;
            break;
         case 's':
            if (!medium) s.mName = value;
            break;
         case 'i':
            (medium ? medium->mInformation : s.mInformation) = value;
            break;
         case 'u':
            if (!medium) s.mUri = value;
            break;
         case 'e':
            if (!medium) s.mEmails.push_back(Session::Email::parse(value));
            break;
         case 'p':
            if (!medium) s.mPhones.push_back(Session::Phone::parse(value));
            break;
         case 'c':
         {
            Session::Connection c;
            c.parse(lpb);
            // A section collects its c= lines, while at session level the last one wins.
            if (medium) medium->mConnections.push_back(c);
            else s.mConnection = c;
            break;
         }
         case 'b':
            // A malformed b=, r= or z= costs only that line, whereas a failure in o=, c=, t= or m=
            // leaves the loop and fails the body.
            try
            {
               const Session::Bandwidth b = Session::Bandwidth::parse(lpb);
               (medium ? medium->mBandwidths : s.mBandwidths).push_back(b);
            }
            catch (const ParseException& e)
            {
               StackLog(LogLevel::Info, "SDP bandwidth line dropped: " << e);
            }
            break;
         case 't':
         {
            // Parsed before the section test, so a malformed t= fails the body even inside a media
            // section, where a well-formed one is ignored.
            const Session::Time t = Session::Time::parse(lpb);
            if (medium) break;
            s.mTimes.push_back(t);
            // The r= lines that follow belong to this t=. The pointer is set anew after each push,
            // so it refers to the latest element.
            time = &s.mTimes.back();
            break;
         }
         case 'r':
            if (medium) break;
            try
            {
               const Session::Time::Repeat r = Session::Time::Repeat::parse(lpb);
               // An r= ahead of the first t= has nothing to attach to and is ignored.
               if (time) time->addRepeat(r);
            }
            catch (const ParseException& e)
            {
               StackLog(LogLevel::Info, "SDP repeat line dropped: " << e);
            }
            break;
         case 'z':
            if (medium) break;
            try
            {
               // Timezones::parse fills its list as it goes, so it works on a local here; a line
               // that fails half way leaves an earlier z= in place.
               Session::Timezones z;
               z.parse(lpb);
               s.mTimezones = z;
            }
            catch (const ParseException& e)
            {
               StackLog(LogLevel::Info, "SDP time zone line dropped: " << e);
            }
            break;
         case 'k':
         {
            Session::Encryption k;
            // parse returns false for an unknown method; the k= read earlier, if there is one,
            // then stays.
            if (k.parse(lpb)) (medium ? medium->mEncryption : s.mEncryption) = k;
            break;
         }
         case 'a':
         {
            // One count for the whole body, session and sections together, so spreading attributes
            // over many sections does not raise the limit.
            if (++attributes > Limits::MaxSdpAttributes) lpb.fail("too many attributes");
            // Split at the first colon only: "rtpmap:0 PCMU/8000" gives the name "rtpmap" and the
            // value "0 PCMU/8000". A flag such as "sendrecv" has no colon and gets an empty value.
            const std::size_t colon = value.find(":");
            const Data name = colon == Data::npos ? value : value.substr(0, colon);
            const Data attrValue = colon == Data::npos ? Data::Empty : value.substr(colon + 1);
            (medium ? medium->mAttributes : s.mAttributes).add(name, attrValue);
            break;
         }
         case 'm':
            // Tested before the section is added, so exactly MaxSdpMediaSections sections are
            // accepted.
            if (s.mMedia.size() >= Limits::MaxSdpMediaSections) lpb.fail("too many media sections");
            s.mMedia.emplace_back();
            // From here on, lines that can belong to a section go to this one until the next m=.
            // mMedia is a std::list, so adding sections does not move those already there.
            medium = &s.mMedia.back();
            medium->parse(lpb);
            break;
         default:
            break; // v= again, or a type we do not know
      }
   }
   // Only v= and o= are required; an empty body fails here too.
   if (!haveVersion) pb.fail("missing v= line");
   if (!haveOrigin) pb.fail("missing o= line");
   // The sections were added without a link to their session. The move assignment runs
   // relinkMedia, which points them at mSession and not at the local that is about to go.
   mSession = std::move(s);
}

// ------------------------------------------------------- AttributeHelper

const std::list<Data>& SdpContents::AttributeHelper::getValues(const Data& key) const
{
   // The returned reference points into the map, so clearing this name ends its life.
   // buildCodecList therefore finishes its loops over the values before it clears them.
   const auto it = mValues.find(key);
   return it == mValues.end() ? noValues() : it->second;
}

void SdpContents::AttributeHelper::addAttribute(const Data& key, const Data& value)
{
   checkField(key, "attribute name");
   // The encoder writes name, ':' and value, and the parser splits at the first colon. A name
   // "x:y" with value "1" would go out as "a=x:y:1" and come back as "x" with value "y:1".
   if (key.find(":") != Data::npos) refuse(__FILE__, __LINE__, "attribute name holds ':'");
   checkText(value, "attribute value");
   add(key, value);
}

// The unchecked way in, used by the parser, which has already split the name off and dropped CR
// and NUL.
void SdpContents::AttributeHelper::add(const Data& key, const Data& value)
{
   // Kept twice: mOrder gives the lines in their original order for encoding, mValues groups the
   // values by name for lookup. Both must change together.
   mOrder.emplace_back(key, value);
   mValues[key].push_back(value);
}

void SdpContents::AttributeHelper::clearAttribute(const Data& key)
{
   // Removes every value of the name. The early return relies on mOrder and mValues holding the
   // same names.
   if (mValues.erase(key) == 0) return;
   std::erase_if(mOrder, [&key](const auto& entry) { return entry.first == key; });
}

void SdpContents::AttributeHelper::encode(std::ostream& os) const
{
   for (const auto& [key, value] : mOrder)
   {
      os << "a=";
      put(os, key);
      // An empty value is written without the colon, so "a=sendrecv" comes back as it was, and
      // "a=x:" goes out as "a=x".
      if (!value.empty())
      {
         os << ':';
         put(os, value);
      }
      os << "\r\n";
   }
}

// ---------------------------------------------------------------- Origin

Session::Origin::Origin() : mUser("-"), mSessionId(0), mVersion(0), mAddrType(IP4), mAddress("0.0.0.0")
{
}

Session::Origin::Origin(const Data& user, std::uint64_t sessionId, std::uint64_t version, AddrType addrType,
                        const Data& address)
   : mSessionId(sessionId), mVersion(version)
{
   // The setters do the checking, so a bad user or address makes the constructor throw.
   setUser(user);
   setAddress(address, addrType);
}

void Session::Origin::setUser(const Data& user)
{
   checkField(user, "origin user");
   mUser = user;
}

void Session::Origin::setAddress(const Data& address, AddrType addrType)
{
   // Checked before either member changes, so a refused address leaves the old address and type
   // together.
   checkField(address, "origin address");
   mAddress = address;
   mAddrType = addrType;
}

// "<user> <sess-id> <sess-version> IN <IP4|IP6> <address>"
void Session::Origin::parse(ParseBuffer& pb)
{
   mUser = field(pb, "origin user");
   mSessionId = number(field(pb, "session id"));
   mVersion = number(field(pb, "session version"));
   // The network type must be present but its text is not kept; encode writes IN.
   field(pb, "network type");
   mAddrType = parseAddrType(pb, field(pb, "address type"));
   mAddress = field(pb, "origin address");
}

void Session::Origin::encode(std::ostream& os) const
{
   os << "o=";
   put(os, mUser);
   os << ' ' << mSessionId << ' ' << mVersion << " IN " << addrTypeText(mAddrType) << ' ';
   put(os, mAddress);
   os << "\r\n";
}

// ------------------------------------------------------------ Connection

Session::Connection::Connection(AddrType addrType, const Data& address, unsigned long ttl) : mTtl(ttl)
{
   setAddress(address, addrType);
}

void Session::Connection::setAddress(const Data& address, AddrType addrType)
{
   checkField(address, "connection address");
   mAddress = address;
   mAddrType = addrType;
}

void Session::Connection::parse(ParseBuffer& pb)
{
   field(pb, "network type");
   mAddrType = parseAddrType(pb, field(pb, "address type"));
   const Data address = field(pb, "connection address");
   const std::size_t slash = address.find("/");
   mAddress = address.substr(0, slash);
   // field() has only made sure the whole item is not empty; "/127" would still leave nothing in
   // front of the slash.
   if (mAddress.empty()) pb.fail("expected connection address");
   if (slash == Data::npos) return;
   const Data rest = address.substr(slash + 1);
   const std::size_t second = rest.find("/");
   mTtl = static_cast<unsigned long>(number(rest.substr(0, second), std::numeric_limits<std::uint32_t>::max()));
   if (second != Data::npos)
   {
      mCount = static_cast<unsigned long>(number(rest.substr(second + 1), std::numeric_limits<std::uint32_t>::max()));
   }
}

void Session::Connection::encode(std::ostream& os) const
{
   os << "c=IN " << addrTypeText(mAddrType) << ' ';
   put(os, mAddress);
   // The count is the third part, so it needs a TTL before it even when that is 0: count 3 goes
   // out as "/0/3". Written as "/3" it would be read back as the TTL.
   if (mTtl || mCount) os << '/' << mTtl;
   if (mCount) os << '/' << mCount;
   os << "\r\n";
}

// ------------------------------------------------------------- Bandwidth

Session::Bandwidth::Bandwidth(const Data& modifier, unsigned long kbs) : mKbs(kbs)
{
   setModifier(modifier);
}

void Session::Bandwidth::setModifier(const Data& modifier)
{
   checkField(modifier, "bandwidth modifier");
   // parse cuts at the first colon, so a modifier with one inside would not survive being written
   // and read back.
   if (modifier.find(":") != Data::npos) refuse(__FILE__, __LINE__, "bandwidth modifier holds ':'");
   mModifier = modifier;
}

Session::Bandwidth Session::Bandwidth::parse(ParseBuffer& pb)
{
   const std::size_t start = pb.position();
   if (!pb.skipToChar(':')) pb.fail("expected ':'");
   const Data modifier = pb.data(start);
   pb.skipChar(':');
   const Data value = field(pb, "bandwidth value");
   if (moreFields(pb)) pb.fail("text after the bandwidth value");
   // "AS:128" gives modifier "AS" and 128. The constructor runs setModifier, so ":128" is refused
   // for its empty modifier, and SdpContents::parse then drops the line.
   return Bandwidth(modifier, static_cast<unsigned long>(number(value, std::numeric_limits<std::uint32_t>::max())));
}

void Session::Bandwidth::encode(std::ostream& os) const
{
   os << "b=";
   put(os, mModifier);
   os << ':' << mKbs << "\r\n";
}

// ------------------------------------------------------------------ Time

Session::Time::Repeat::Repeat(unsigned long interval, unsigned long duration, std::list<unsigned long> offsets)
   : mInterval(interval), mDuration(duration), mOffsets(std::move(offsets))
{
}

Session::Time::Repeat Session::Time::Repeat::parse(ParseBuffer& pb)
{
   const unsigned long interval = typedTimeValue(field(pb, "repeat interval"));
   const unsigned long duration = typedTimeValue(field(pb, "active duration"));
   // Offsets run to the end of the line and may be absent. "7d 1h 0 25h" becomes interval 604800,
   // duration 3600 and offsets 0 and 90000.
   std::list<unsigned long> offsets;
   while (moreFields(pb)) offsets.push_back(typedTimeValue(field(pb, "offset")));
   return Repeat(interval, duration, std::move(offsets));
}

void Session::Time::Repeat::encode(std::ostream& os) const
{
   // Times go out in plain seconds whatever unit they were read with: "7d" is written as 604800.
   os << "r=" << mInterval << ' ' << mDuration;
   for (unsigned long offset : mOffsets) os << ' ' << offset;
   os << "\r\n";
}

Session::Time::Time(std::uint64_t start, std::uint64_t stop) : mStart(start), mStop(stop)
{
}

Session::Time Session::Time::parse(ParseBuffer& pb)
{
   // Only the first two fields are read; text after the stop time is ignored.
   const std::uint64_t start = number(field(pb, "start time"));
   const std::uint64_t stop = number(field(pb, "stop time"));
   return Time(start, stop);
}

void Session::Time::encode(std::ostream& os) const
{
   os << "t=" << mStart << ' ' << mStop << "\r\n";
   // The r= lines must directly follow their own t=, since the parser attaches them to the latest
   // one.
   for (const Repeat& r : mRepeats) r.encode(os);
}

// ------------------------------------------------------------- Timezones

void Session::Timezones::parse(ParseBuffer& pb)
{
   mAdjustments.clear();
   while (moreFields(pb))
   {
      // Fields come in pairs, and a time without an offset fails. "3000000000 -1h 3010000000 0"
      // gives the pairs (3000000000, -3600) and (3010000000, 0).
      const std::uint64_t time = number(field(pb, "adjustment time"));
      Data offset = field(pb, "offset");
      // The sign is taken off first because typedTime reads only digits and a unit letter.
      const bool negative = offset.prefix("-");
      if (negative) offset = offset.substr(1);
      const std::uint64_t magnitude = typedTime(offset);
      // With the magnitude held to the largest long, neither the cast nor the negation below can
      // overflow.
      if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<long>::max()))
      {
         pb.fail("offset out of range");
      }
      const long signedOffset = static_cast<long>(magnitude);
      mAdjustments.emplace_back(time, negative ? -signedOffset : signedOffset);
   }
}

void Session::Timezones::encode(std::ostream& os) const
{
   if (mAdjustments.empty()) return;
   os << "z=";
   bool first = true;
   for (const Adjustment& a : mAdjustments)
   {
      if (!first) os << ' ';
      first = false;
      os << a.time << ' ' << a.offset;
   }
   os << "\r\n";
}

// ------------------------------------------------------------ Encryption

namespace
{
// Pairs each k= method name with its type. Both parse and encode search this one table, so a type
// without a row can be neither read nor written.
struct KeyMethod
{
      const char* text;
      Session::Encryption::KeyType type;
};
constexpr KeyMethod kKeyMethods[] = {{"prompt", Session::Encryption::Prompt},
                                     {"clear", Session::Encryption::Clear},
                                     {"base64", Session::Encryption::Base64},
                                     {"uri", Session::Encryption::UriKey}};
} // namespace

Session::Encryption::Encryption(KeyType method, const Data& key) : mMethod(method)
{
   setKey(key);
}

void Session::Encryption::setKey(const Data& key)
{
   checkText(key, "encryption key");
   mKey = key;
}

bool Session::Encryption::parse(ParseBuffer& pb)
{
   const std::size_t start = pb.position();
   // "prompt" comes without a colon; the method name is then the whole text. With "base64:abc" the
   // name ends at the colon and the rest is the key.
   const bool hasKey = pb.skipToChar(':');
   const Data method = pb.data(start);
   for (const KeyMethod& m : kKeyMethods)
   {
      if (!method.isEqualNoCase(m.text)) continue;
      mMethod = m.type;
      if (hasKey)
      {
         pb.skipChar(':');
         mKey = pb.rest();
      }
      return true;
   }
   // Nothing has been changed at this point, so the object still holds what it had before the
   // call.
   StackLog(LogLevel::Info, "SDP key line with unknown method dropped");
   return false;
}

void Session::Encryption::encode(std::ostream& os) const
{
   if (mMethod == NoEncryption) return;
   for (const KeyMethod& m : kKeyMethods)
   {
      if (m.type != mMethod) continue;
      os << "k=" << m.text;
      // Prompt carries no key, so one that was set is left out. The other methods get their colon
      // even when the key is empty.
      if (mMethod != Prompt)
      {
         os << ':';
         put(os, mKey);
      }
      os << "\r\n";
   }
}

// ----------------------------------------------------------------- Email

Session::Email::Email(const Data& address, const Data& freeText) : mAddress(address), mFreeText(freeText)
{
   checkText(address, "address");
   checkText(freeText, "free text");
}

// "address (free text)" or "free text <address>"; anything else is all address.
Session::Email Session::Email::parse(const Data& line)
{
   Email e;
   // The line is kept as received, and encode prefers it, so a parsed entry goes back out
   // unchanged whichever form it used.
   e.mText = line;
   const std::size_t lt = line.find("<");
   const std::size_t paren = line.find("(");
   // Tested first, so the angle form wins when both brackets occur. In "Desk <100>" the '<' is at
   // 5 of 10 characters: the address is the 10 - 5 - 2 = 3 characters from 6, "100", and the free
   // text "Desk " is trimmed below.
   if (lt != Data::npos && line.postfix(">"))
   {
      e.mAddress = line.substr(lt + 1, line.size() - lt - 2);
      e.mFreeText = line.substr(0, lt);
   }
   else if (paren != Data::npos && line.postfix(")"))
   {
      // "100 (Desk)" gives the address "100 ", trimmed below, and the free text "Desk".
      e.mAddress = line.substr(0, paren);
      e.mFreeText = line.substr(paren + 1, line.size() - paren - 2);
   }
   else
   {
      e.mAddress = line;
   }
   const auto trim = [](Data& d) {
      std::size_t b = 0;
      std::size_t n = d.size();
      while (b < n && d[b] == ' ') ++b;
      while (n > b && d[n - 1] == ' ') --n;
      d = d.substr(b, n - b);
   };
   trim(e.mAddress);
   trim(e.mFreeText);
   return e;
}

void Session::Email::encode(std::ostream& os, char letter) const
{
   os << letter << '=';
   // Only parse fills mText here; an entry built from its parts is written as "address (free
   // text)".
   if (!mText.empty())
   {
      put(os, mText);
   }
   else
   {
      put(os, mAddress);
      if (!mFreeText.empty())
      {
         os << " (";
         put(os, mFreeText);
         os << ')';
      }
   }
   os << "\r\n";
}

// ----------------------------------------------------------------- Codec

const SdpContents::Session::Codec SdpContents::Session::Codec::ULaw_8000("PCMU", 0, 8000);
// These objects are constructed during static initialisation, so static objects in other source
// files must not count on them being ready. getStaticCodecs builds its table on the first call
// instead.
const SdpContents::Session::Codec SdpContents::Session::Codec::GSM_8000("GSM", 3, 8000);
const SdpContents::Session::Codec SdpContents::Session::Codec::G723_8000("G723", 4, 8000);
const SdpContents::Session::Codec SdpContents::Session::Codec::ALaw_8000("PCMA", 8, 8000);
const SdpContents::Session::Codec SdpContents::Session::Codec::G722_8000("G722", 9, 8000);
const SdpContents::Session::Codec SdpContents::Session::Codec::CN("CN", 13, 8000);
const SdpContents::Session::Codec SdpContents::Session::Codec::G729_8000("G729", 18, 8000);
// 101 lies in the dynamic range, so it means telephone-event only through the rtpmap line that
// encode writes for it. For the same reason the static table has no row for it.
const SdpContents::Session::Codec SdpContents::Session::Codec::TelephoneEvent("telephone-event", 101, 8000);

Session::Codec::Codec(const Data& name, unsigned long rate, const Data& parameters, const Data& encodingParameters)
   : mName(name), mRate(rate), mParameters(parameters), mEncodingParameters(encodingParameters)
{
   checkText(name, "codec name");
   checkText(parameters, "format parameters");
   checkText(encodingParameters, "encoding parameters");
}

// Here the second argument is the payload type and the rate comes third; in the constructor above
// the rate is second. Mind the order when passing plain numbers.
Session::Codec::Codec(const Data& name, int payloadType, unsigned long rate)
   : mName(name), mRate(rate), mPayloadType(payloadType)
{
   checkText(name, "codec name");
}

// Gives the codec for an m= format that has no rtpmap of its own. The table is shared, so callers
// copy an entry before they change it.
const std::map<int, Session::Codec>& Session::Codec::getStaticCodecs()
{
   // RFC 3551, tables 4 and 5.
   static const std::map<int, Codec> codecs = [] {
      struct Row
      {
            int pt;
            const char* name;
            unsigned long rate;
            const char* channels;
      };
      static constexpr Row rows[] = {
         {0, "PCMU", 8000, ""},    {3, "GSM", 8000, ""},      {4, "G723", 8000, ""},    {5, "DVI4", 8000, ""},
         {6, "DVI4", 16000, ""},   {7, "LPC", 8000, ""},      {8, "PCMA", 8000, ""},    {9, "G722", 8000, ""},
         {10, "L16", 44100, "2"},  {11, "L16", 44100, ""},    {12, "QCELP", 8000, ""},  {13, "CN", 8000, ""},
         {14, "MPA", 90000, ""},   {15, "G728", 8000, ""},    {16, "DVI4", 11025, ""},  {17, "DVI4", 22050, ""},
         {18, "G729", 8000, ""},   {25, "CelB", 90000, ""},   {26, "JPEG", 90000, ""},  {28, "nv", 90000, ""},
         {31, "H261", 90000, ""},  {32, "MPV", 90000, ""},    {33, "MP2T", 90000, ""},  {34, "H263", 90000, ""},
      };
      std::map<int, Codec> m;
      for (const Row& r : rows)
      {
         Codec c(r.name, r.pt, r.rate);
         // The channel count goes where an rtpmap would carry it: type 10 has "2" here and is
         // encoded as L16/44100/2, type 11 as L16/44100.
         c.mEncodingParameters = r.channels;
         m.emplace(r.pt, std::move(c));
      }
      return m;
   }();
   return codecs;
}

bool operator==(const Session::Codec& a, const Session::Codec& b)
{
   // Equality is about the kind of codec: PCMU on type 0 equals "pcmu" at 8000 on type 96. Payload
   // type, format parameters and encoding parameters take no part.
   return a.mName.isEqualNoCase(b.mName) && a.mRate == b.mRate;
}

// "<name>/<rate>[/<encoding parameters>]" of an rtpmap value.
void Session::Codec::parse(ParseBuffer& pb, int pt)
{
   // "opus/48000/2" gives the name "opus", rate 48000 and encoding parameters "2". The payload
   // type has been read by the caller and comes in as `pt`.
   const std::size_t start = pb.position();
   if (!pb.skipToChar('/')) pb.fail("expected '/' after the codec name");
   mName = pb.data(start);
   pb.skipChar('/');
   mRate = pb.uInt32();
   pb.skipWhitespace();
   if (!pb.eof())
   {
      pb.skipChar('/');
      mEncodingParameters = pb.rest();
   }
   mPayloadType = pt;
}

void Session::Codec::assignFormatParameters(const Medium& medium)
{
   // The first fmtp value with this payload type wins: "101 0-15" sets "0-15" on the codec with
   // type 101. A value that cannot be read is logged and the search goes on.
   for (const Data& value : medium.getValues("fmtp"))
   {
      try
      {
         ParseBuffer pb(value, "fmtp");
         if (readPayloadType(pb) != mPayloadType) continue;
         pb.skipWhitespace();
         mParameters = pb.rest();
         return;
      }
      catch (const ParseException& e)
      {
         StackLog(LogLevel::Info, "Caught exception when parsing a=fmtp: " << e);
      }
   }
}

void Session::Codec::assignFeedbackValues(const Medium& medium, std::size_t maxValues)
{
   std::size_t added = 0;
   for (const Data& value : medium.getValues("rtcp-fb"))
   {
      try
      {
         ParseBuffer pb(value, "rtcp-fb");
         // "*" applies to every payload type, so one such line adds a value to each codec of the
         // section.
         if (pb.lookingAt('*')) pb.skipChar();
         else if (readPayloadType(pb) != mPayloadType) continue;
         pb.skipWhitespace();
         // Reached only for values that match this codec, so those of other codecs do not use up
         // its share.
         if (added == maxValues)
         {
            StackLog(LogLevel::Warning, "too many rtcp-fb values; the rest are dropped");
            return;
         }
         mFeedbackValues.push_back(pb.rest());
         ++added;
      }
      catch (const ParseException& e)
      {
         StackLog(LogLevel::Info, "Caught exception when parsing a=rtcp-fb: " << e);
      }
   }
}

void Session::Codec::encode(std::ostream& os) const
{
   // The rtpmap is written for static payload types as well, so the reader needs no table of its
   // own for them.
   os << "a=rtpmap:" << mPayloadType << ' ';
   put(os, mName);
   os << '/' << mRate;
   if (!mEncodingParameters.empty())
   {
      os << '/';
      put(os, mEncodingParameters);
   }
   os << "\r\n";
   if (!mParameters.empty())
   {
      os << "a=fmtp:" << mPayloadType << ' ';
      put(os, mParameters);
      os << "\r\n";
   }
   for (const Data& value : mFeedbackValues)
   {
      os << "a=rtcp-fb:" << mPayloadType << ' ';
      put(os, value);
      os << "\r\n";
   }
}

// ---------------------------------------------------------------- Medium

Session::Medium::Medium() : mPort(0), mMulticast(1)
{
}

Session::Medium::Medium(const Data& name, unsigned long port, unsigned long multicast, const Data& protocol)
   : mPort(port), mMulticast(multicast)
{
   setName(name);
   setProtocol(protocol);
}

void Session::Medium::setName(const Data& name)
{
   checkField(name, "media name");
   mName = name;
}

void Session::Medium::setProtocol(const Data& protocol)
{
   checkField(protocol, "protocol");
   mProtocol = protocol;
}

void Session::Medium::addFormat(const Data& format)
{
   checkField(format, "format");
   mFormats.push_back(format);
}

void Session::Medium::setInformation(const Data& information)
{
   checkText(information, "information");
   mInformation = information;
}

// "<media> <port>[/<count>] <proto> <fmt> ..."
void Session::Medium::parse(ParseBuffer& pb)
{
   mName = field(pb, "media name");
   const Data port = field(pb, "port");
   const std::size_t slash = port.find("/");
   // Cut like a connection address: "49170/2" gives port 49170 and mMulticast 2. Without a slash
   // mMulticast keeps its value.
   mPort = static_cast<unsigned long>(number(port.substr(0, slash), 65535));
   if (slash != Data::npos)
   {
      mMulticast = static_cast<unsigned long>(number(port.substr(slash + 1), std::numeric_limits<std::uint32_t>::max()));
   }
   mProtocol = field(pb, "protocol");
   while (moreFields(pb)) mFormats.push_back(field(pb, "format"));
}

std::list<Session::Connection> Session::Medium::getConnections() const
{
   // The section's own c= lines replace the session's and are not merged with it. The result is a
   // copy, so changing it does not change the section.
   if (!mConnections.empty() || !mSession || !mSession->isConnection()) return mConnections;
   return {mSession->connection()};
}

bool Session::Medium::exists(const Data& key) const
{
   return mAttributes.exists(key) || (mSession && mSession->exists(key));
}

const std::list<Data>& Session::Medium::getValues(const Data& key) const
{
   // One value under a name in the section hides all of the session's values for that name; the
   // two lists are never joined.
   if (mAttributes.exists(key) || !mSession) return mAttributes.getValues(key);
   return mSession->getValues(key);
}

void Session::Medium::addAttribute(const Data& key, const Data& value)
{
   mAttributes.addAttribute(key, value);
   // Makes the next codecs() call read the new map. The codec is listed only if its payload type
   // is also among mFormats at that time.
   if (key == "rtpmap") mCodecsBuilt = false;
}

void Session::Medium::clearAttribute(const Data& key)
{
   mAttributes.clearAttribute(key);
   if (key == "rtpmap") mCodecsBuilt = false;
}

// The first call does the building, so it writes to the object although it is const. Threads
// sharing one Medium need a lock around it.
const std::list<Session::Codec>& Session::Medium::codecs() const
{
   // Only members declared mutable change.
   return const_cast<Medium*>(this)->buildCodecList();
}

std::list<Session::Codec>& Session::Medium::buildCodecList()
{
   if (mCodecsBuilt) return mCodecs;
   mCodecsBuilt = true;

   // The limit on feedback values is shared by the codecs of the section. Because "*" lines count
   // for each codec, a limit per codec would let the total grow with lines times codecs.
   std::size_t feedbackBudget = Limits::MaxSdpFeedbackPerMedium;
   // The budget is unsigned, and std::min stops it at 0: with 3 left, a codec holding 5 takes off
   // 3 instead of wrapping round.
   for (const Codec& c : mCodecs) feedbackBudget -= std::min(feedbackBudget, c.feedbackValues().size());
   const auto assign = [this, &feedbackBudget](Codec& c) {
      c.assignFormatParameters(*this);
      c.assignFeedbackValues(*this, feedbackBudget);
      feedbackBudget -= std::min(feedbackBudget, c.feedbackValues().size());
   };

   // 1. rtpmap values of the section, else of the session.
   for (const Data& value : getValues("rtpmap"))
   {
      // Stays -1 until the payload type has been read, so the handler below knows whether there is
      // an entry to remove.
      int pt = -1;
      try
      {
         ParseBuffer pb(value, "rtpmap");
         pt = readPayloadType(pb);
         pb.skipWhitespace();
         Codec c;
         c.parse(pb, pt);
         // A repeated rtpmap replaces the earlier codec rather than adding
         // its feedback a second time.
         assign(c);
         mRtpMap.insert_or_assign(pt, std::move(c));
      }
      catch (const ParseException& e)
      {
         StackLog(LogLevel::Error, "Caught exception: " << e);
         // A broken rtpmap also cancels an earlier good one for the same type. The format then
         // falls back to the static table, or gives no codec if it has no row there.
         if (pt >= 0) mRtpMap.erase(pt);
      }
   }

   // 2. The m= formats in order; a payload type listed twice gives one codec.
   std::set<int> listed;
   // Codecs from an earlier build or from addCodec count as listed already, so a second run does
   // not add them again.
   for (const Codec& c : mCodecs) listed.insert(c.payloadType());
   for (const Data& format : mFormats)
   {
      int pt = -1;
      // Skips formats that are not payload types and, as insert() reports false for a known
      // number, repeated ones.
      if (!formatPayloadType(format, pt) || !listed.insert(pt).second) continue;
      // The rtpmap goes before the static table. With formats "0 96 97" and an rtpmap only for 96,
      // type 0 comes from the table, 96 from the map, and 97 gives no codec.
      if (const auto it = mRtpMap.find(pt); it != mRtpMap.end())
      {
         mCodecs.push_back(it->second);
         continue;
      }
      const auto& statics = Codec::getStaticCodecs();
      if (const auto it = statics.find(pt); it != statics.end())
      {
         // A copy, because assign() changes the codec and the static table is shared.
         Codec c = it->second;
         assign(c);
         mCodecs.push_back(std::move(c));
      }
   }

   // 3. The codec list now stands for the formats and the codec attributes.
   mFormats.clear();
   // Left in place, these would be encoded a second time beside the codecs' own lines. They are
   // cleared on mAttributes directly: Medium::clearAttribute would reset mCodecsBuilt for rtpmap
   // and make each call build again. Session-level values stay, since other sections may use them.
   mAttributes.clearAttribute("rtpmap");
   mAttributes.clearAttribute("rtcp-fb");
   mAttributes.clearAttribute("fmtp");
   return mCodecs;
}

void Session::Medium::addCodec(const Codec& codec)
{
   // Built first so that the codecs already described keep their place ahead of the new one. Added
   // earlier, the new codec would also suppress a listed format with the same payload type.
   buildCodecList();
   mCodecs.push_back(codec);
}

void Session::Medium::clearCodecs()
{
   mCodecs.clear();
   mRtpMap.clear();
   mFormats.clear();
   mAttributes.clearAttribute("rtpmap");
   mAttributes.clearAttribute("rtcp-fb");
   mAttributes.clearAttribute("fmtp");
   // With the formats and maps gone there is nothing to build from, and codecs() can return the
   // empty list at once.
   mCodecsBuilt = true;
}

void Session::Medium::encodeMediaLine(std::ostream& os) const
{
   os << "m=";
   put(os, mName);
   os << ' ' << mPort;
   // A count of 1 is the default and is left out.
   if (mMulticast > 1) os << '/' << mMulticast;
   os << ' ';
   put(os, mProtocol);
   // Does not build the codecs. Before a build the formats and attributes go out as they were
   // read; after it mFormats has been emptied and the codecs supply both the numbers here and the
   // attribute lines below.
   for (const Data& format : mFormats)
   {
      os << ' ';
      put(os, format);
   }
   for (const Codec& c : mCodecs) os << ' ' << c.payloadType();
   os << "\r\n";
   if (!mInformation.empty())
   {
      os << "i=";
      put(os, mInformation);
      os << "\r\n";
   }
   for (const Connection& c : mConnections) c.encode(os);
   for (const Bandwidth& b : mBandwidths) b.encode(os);
   mEncryption.encode(os);
   for (const Codec& c : mCodecs) c.encode(os);
   mAttributes.encode(os);
}

// --------------------------------------------------------------- Session

Session::Session() : mName("-")
{
}

Session::Session(int version, const Origin& origin, const Data& name) : mVersion(version), mOrigin(origin)
{
   // The name goes through the setter, so one with a line break makes the constructor throw.
   setName(name);
}

// Every member once, for copies and moves alike; then the sections point here.
template <typename Other>
void Session::assignFrom(Other&& other)
{
   mVersion = other.mVersion;
   // Each forward moves just the member named after it, so `other` can be used again on the next
   // line; for a copy it stays a const reference. A member added to Session must be added here
   // too, or copies will lose it.
   mOrigin = std::forward<Other>(other).mOrigin;
   mName = std::forward<Other>(other).mName;
   mInformation = std::forward<Other>(other).mInformation;
   mUri = std::forward<Other>(other).mUri;
   mEmails = std::forward<Other>(other).mEmails;
   mPhones = std::forward<Other>(other).mPhones;
   mConnection = std::forward<Other>(other).mConnection;
   mBandwidths = std::forward<Other>(other).mBandwidths;
   mTimes = std::forward<Other>(other).mTimes;
   mTimezones = std::forward<Other>(other).mTimezones;
   mEncryption = std::forward<Other>(other).mEncryption;
   mAttributes = std::forward<Other>(other).mAttributes;
   mMedia = std::forward<Other>(other).mMedia;
   // The assigned sections belong to this object now; without this step their fallback lookups
   // would not go to this session.
   relinkMedia();
}

Session::Session(const Session& other)
{
   assignFrom(other);
}

Session::Session(Session&& other) noexcept
{
   assignFrom(std::move(other));
}

Session& Session::operator=(const Session& other)
{
   if (this != &other) assignFrom(other);
   return *this;
}

Session& Session::operator=(Session&& other) noexcept
{
   if (this != &other) assignFrom(std::move(other));
   return *this;
}

void Session::relinkMedia()
{
   // Needed whenever mMedia is replaced as a whole. getConnections, exists and getValues of a
   // section reach the session through this pointer.
   for (Medium& m : mMedia) m.mSession = this;
}

void Session::setName(const Data& name)
{
   checkText(name, "session name");
   mName = name;
}

void Session::setInformation(const Data& information)
{
   checkText(information, "information");
   mInformation = information;
}

void Session::setUri(const Data& uri)
{
   checkText(uri, "uri");
   mUri = uri;
}

void Session::addMedium(const Medium& medium)
{
   mMedia.push_back(medium);
   // The link is set on the stored copy; the caller's Medium stays as it was.
   mMedia.back().mSession = this;
}

std::list<Session::Medium>::iterator Session::insertMedium(std::list<Medium>::iterator pos, const Medium& medium)
{
   const auto it = mMedia.insert(pos, medium);
   it->mSession = this;
   return it;
}

// RFC 4566 order: v o s i u e p c b t r z k a, then the media.
void Session::encode(std::ostream& os) const
{
   os << "v=" << mVersion << "\r\n";
   mOrigin.encode(os);
   os << "s=";
   // SDP does not allow an empty s= value, so a blank stands in for a missing name.
   put(os, mName.empty() ? Data(" ") : mName);
   os << "\r\n";
   if (!mInformation.empty())
   {
      os << "i=";
      put(os, mInformation);
      os << "\r\n";
   }
   if (!mUri.empty())
   {
      os << "u=";
      put(os, mUri);
      os << "\r\n";
   }
   for (const Email& e : mEmails) e.encode(os, 'e');
   for (const Phone& p : mPhones) p.encode(os, 'p');
   if (isConnection()) mConnection.encode(os);
   for (const Bandwidth& b : mBandwidths) b.encode(os);
   // SDP requires at least one t= line. "0 0" means a session without set start or end, and it is
   // written even when the parsed body had no t=.
   if (mTimes.empty()) os << "t=0 0\r\n";
   for (const Time& t : mTimes) t.encode(os);
   mTimezones.encode(os);
   mEncryption.encode(os);
   mAttributes.encode(os);
   // Sections come last, because the parser assigns the lines after an m= to that section.
   for (const Medium& m : mMedia) m.encodeMediaLine(os);
}

} // namespace resip
