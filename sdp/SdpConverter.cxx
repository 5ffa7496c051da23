/*
 * Turns a parsed resip SDP body into an Sdp object with one media line per section. Session fields
 * are copied first, because the session bandwidths decide whether RTCP is on and that flag is
 * handed down to each section, which may override it. A section with a "pcfg" attribute also gets
 * potential views, made by running the same section conversion over altered copies. Attribute
 * entries that start with an unknown keyword are mostly left out, whereas ports and port counts
 * out of range end the conversion with a ParseException.
 */
#include "sdp/SdpConverter.hxx"

#include "resip/rutil/ParseException.hxx"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

namespace sdpcontainer
{

namespace
{
using resip::Data;
using resip::ParseBuffer;
using Session = SdpConverter::Session;
using Medium = SdpConverter::Medium;
using L = SdpMediaLine;

// Ports are read into 32 bits and compared with this, so 70000 is rejected and not wrapped to
// 4464.
constexpr std::uint32_t kMaxPort = 65535;

// Throws the stack's own exception type, so callers handle these failures and the parser's in one
// place. The file and line passed are those of this helper, so `what` has to tell the failures
// apart.
[[noreturn]] void failParse(const char* what)
{
   throw resip::ParseException(what, "SDP conversion", __FILE__, __LINE__);
}

// Saturates where a plain cast would wrap: 4294967296 becomes 4294967295 and not 0.
std::uint32_t clampU32(std::uint64_t v)
{
   return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                        : static_cast<std::uint32_t>(v);
}

// Saturates at both ends. A packet time of 3000000 ms gives 3000000000 microseconds, which is
// stored as 2147483647.
std::int32_t clampI32(long long v)
{
   return static_cast<std::int32_t>(std::clamp<long long>(v, std::numeric_limits<std::int32_t>::min(),
                                                          std::numeric_limits<std::int32_t>::max()));
}

// The first value of an attribute; null when absent.
const Data* firstValue(const std::list<Data>& values)
{
   // The pointer leads into `values`, so it must not be used once that list is changed or gone.
   return values.empty() ? nullptr : &values.front();
}

std::string firstText(const std::list<Data>& values)
{
   const Data* v = firstValue(values);
   return v ? v->str() : std::string();
}

// The next blank-separated token; empty at the end.
std::string_view nextToken(ParseBuffer& pb)
{
   pb.skipWhitespace();
   const std::size_t start = pb.position();
   pb.skipNonWhitespace();
   // The view points into the parsed text and is no copy; callers that keep the token make a
   // string of it.
   return pb.viewFrom(start);
}

// Accepts 0 to 65535 inclusive and throws above that.
std::uint32_t readPort(ParseBuffer& pb)
{
   pb.skipWhitespace();
   const std::uint32_t port = pb.uInt32();
   if (port > kMaxPort) failParse("port out of range");
   return port;
}

// Splits on `sep`, dropping empty pieces.
std::vector<std::string_view> split(std::string_view text, char sep)
{
   std::vector<std::string_view> out;
   std::size_t pos = 0;
   // With "1,,3" the pieces are "1" and "3": the second comma is found at its own start position,
   // so the empty piece fails the `end > pos` test. A missing separator is cut to the text size,
   // which makes the last piece end there and the loop stop.
   while (pos <= text.size())
   {
      const std::size_t end = std::min(text.find(sep, pos), text.size());
      if (end > pos) out.push_back(text.substr(pos, end - pos));
      pos = end + 1;
   }
   return out;
}

// Capability numbers inside "pcfg" lists never fail: no digits read as 0.
std::uint32_t lenientNumber(std::string_view text)
{
   return clampU32(Data(text).convertUInt64());
}

// Whatever is not IP4 counts as Ip6.
Sdp::AddressType addressTypeOf(resip::SdpContents::AddrType t)
{
   return t == resip::SdpContents::IP4 ? Sdp::AddressType::Ip4 : Sdp::AddressType::Ip6;
}

// Known modifiers only; `rtcp` follows RR and RS: any non-zero turns it on,
// both at zero turn it off.
template <class Add>
void convertBandwidths(const std::list<Session::Bandwidth>& list, Add add, bool& rtcp)
{
   bool rr0 = false;
   bool rs0 = false;
   bool nonZero = false;
   for (const auto& b : list)
   {
      const auto type = Sdp::bandwidthTypeFromString(b.modifier().view());
      // Unknown modifiers are passed over and neither reach `add` nor touch the RTCP flag.
      if (type == Sdp::BandwidthType::None) continue;
      add(Sdp::Bandwidth{type, clampU32(b.kbs())});
      if (type == Sdp::BandwidthType::Rr || type == Sdp::BandwidthType::Rs)
      {
         // Zeros are noted separately for RR and RS, because a single zero must not turn RTCP off;
         // with just RR at zero, the caller's value of `rtcp` stands.
         if (b.kbs() != 0) nonZero = true;
         else (type == Sdp::BandwidthType::Rr ? rr0 : rs0) = true;
      }
   }
   if (nonZero) rtcp = true;
   // Tested last, so zeros for both win even when a repeated modifier also carried a non-zero
   // value.
   if (rr0 && rs0) rtcp = false;
}

// "scheme://host..." with a non-empty host.
bool uriHasHost(std::string_view uri)
{
   const std::size_t sep = uri.find("://");
   // Both a missing "://" and an empty scheme before it are refused, so a "mailto:" style URI
   // counts as having no host.
   if (sep == std::string_view::npos || sep == 0) return false;
   const std::string_view rest = uri.substr(sep + 3);
   const std::size_t end = rest.find_first_of("/?#");
   std::string_view authority = rest.substr(0, end);
   // User information goes up to the last '@', so "user:pw@host:80" leaves "host:80". What remains
   // must not be empty or begin with the port's colon.
   if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
   return !authority.empty() && authority.front() != ':';
}

// Gives "address (free text)", or the bare address without free text. Phone entries go through it
// too, as they offer the same two accessors.
std::string emailText(const Session::Email& e)
{
   std::string text = e.getAddress().str();
   if (!e.getFreeText().empty()) text += " (" + e.getFreeText().str() + ")";
   return text;
}

L::Connection rtcpFromAttribute(const Data& value, const L::Connection& rtp)
{
   ParseBuffer pb(value, "rtcp");
   // Starts from the RTP connection, so a value with just a port, such as "53020", keeps the RTP
   // address, address type and TTL and replaces the port alone.
   L::Connection c = rtp;
   c.port = readPort(pb);
   pb.skipWhitespace();
   if (pb.eof()) return c;
   pb.skipChars("IN");
   const auto addressType = Sdp::addressTypeFromString(nextToken(pb));
   pb.skipWhitespace();
   const std::size_t start = pb.position();
   // Stops at a slash as well as at blanks, so that a TTL suffix doesn't become part of the
   // address.
   pb.skipToOneOf(" \t/");
   const std::string_view address = pb.viewFrom(start);
   if (address.empty()) return c;
   std::uint32_t ttl = 0;
   // The suffix is read as a TTL for IPv4 alone; for other address types it is ignored and the TTL
   // stays 0.
   if (addressType == Sdp::AddressType::Ip4 && pb.lookingAt('/'))
   {
      pb.skipChar('/');
      ttl = pb.uInt32();
   }
   return L::Connection{Sdp::NetType::In, addressType, std::string(address), c.port, ttl};
}

// Foundation, component, transport, priority, address and port: the head
// that a section's candidate and an engine's candidate text share. False for
// a transport outside the table.
bool readCandidateHead(ParseBuffer& pb, SdpCandidate& c)
{
   // Works strictly from left to right, so the buffer must stand at the foundation. On success it
   // stands right after the port, where the optional parts begin.
   const std::size_t start = pb.position();
   pb.skipToChar(' ');
   c.setFoundation(std::string(pb.viewFrom(start)));
   pb.skipWhitespace();
   c.setId(pb.uInt32());
   c.setTransport(SdpCandidate::transportTypeFromString(nextToken(pb)));
   // Leaves `c` half filled; both callers read into a local candidate and discard it on false.
   if (c.transport() == SdpCandidate::TransportType::None) return false;
   pb.skipWhitespace();
   c.setPriority(pb.uInt64());
   c.setConnectionAddress(std::string(nextToken(pb)));
   c.setPort(readPort(pb));
   return true;
}

// The optional "typ", "raddr" and "rport" pairs from `tok` on; gives the
// token after them.
std::string_view readCandidateTypeAndRelated(ParseBuffer& pb, SdpCandidate& c, std::string_view tok)
{
   // Each pair may be missing, but the order is fixed. In "rport 9 raddr x" the port is read, and
   // "raddr" is then given back as the next token for the caller to deal with.
   if (tok == "typ")
   {
      c.setCandidateType(SdpCandidate::candidateTypeFromString(nextToken(pb)));
      tok = nextToken(pb);
   }
   if (tok == "raddr")
   {
      c.setRelatedAddress(std::string(nextToken(pb)));
      tok = nextToken(pb);
   }
   if (tok == "rport")
   {
      c.setRelatedPort(readPort(pb));
      tok = nextToken(pb);
   }
   return tok;
}

// Computes base^exponent, capped at 4294967295: 2^31 gives 2147483648, while 2^32 gives the cap.
std::uint32_t saturatingPower(std::uint32_t base, std::uint32_t exponent)
{
   if (exponent == 0) return 1;
   // Bases 0 and 1 never grow, so without this exit a huge exponent would run the loop billions of
   // times. From base 2 on, the cap ends it after at most 32 steps.
   if (base <= 1) return base;
   std::uint64_t r = 1;
   for (std::uint32_t i = 0; i < exponent; ++i)
   {
      r *= base;
      // Checked after each step: `r` fits 32 bits before the multiplication, so the product can't
      // overflow 64.
      if (r > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
   }
   return static_cast<std::uint32_t>(r);
}

std::optional<L::Crypto> parseCrypto(const Data& value)
{
   ParseBuffer pb(value, "crypto");
   L::Crypto crypto;
   crypto.tag = pb.uInt32();
   crypto.suite = L::cryptoSuiteFromString(nextToken(pb));
   // An unknown suite is no error; the caller leaves the whole attribute out.
   if (crypto.suite == L::CryptoSuite::None) return std::nullopt;
   pb.skipWhitespace();
   crypto.keyParams.push_back(SdpConverter::parseCryptoKeyParams(pb));
   // One attribute may carry several keys joined by ';'. parseCryptoKeyParams stops in front of
   // that character after an inline key, which is what this loop tests for.
   while (pb.lookingAt(';'))
   {
      pb.skipChar(';');
      crypto.keyParams.push_back(SdpConverter::parseCryptoKeyParams(pb));
   }
   for (std::string_view tok = nextToken(pb); !tok.empty(); tok = nextToken(pb))
   {
      // A separate buffer over this one token keeps a parameter's reader from running into the
      // next parameter.
      ParseBuffer param(tok.data(), tok.size(), "crypto");
      // Without '=' the whole token is the name, which suits the flags that have no value. For
      // "WSH=64" the name is "WSH", and the buffer is moved past it to the '='.
      const std::string_view name = tok.substr(0, tok.find('='));
      param.skipN(name.size());
      if (name == "KDR")
      {
         param.skipChar('=');
         crypto.keyDerivationRate = param.uInt32();
      }
      else if (name == "UNENCRYPTED_SRTP") crypto.encryptedSrtp = false;
      else if (name == "UNENCRYPTED_SRTCP") crypto.encryptedSrtcp = false;
      else if (name == "UNAUTHENTICATED_SRTP") crypto.authenticatedSrtp = false;
      else if (name == "FEC_ORDER")
      {
         param.skipChar('=');
         crypto.fecOrder = L::fecOrderFromString(param.restView());
      }
      else if (name == "FEC_KEY")
      {
         param.skipChar('=');
         crypto.fecKey = SdpConverter::parseCryptoKeyParams(param);
      }
      else if (name == "WSH")
      {
         param.skipChar('=');
         crypto.windowSizeHint = param.uInt32();
      }
      else crypto.genericSessionParams.emplace_back(tok);
   }
   return crypto;
}

// Shared by the current and confirm status attributes, which have the same layout of type, status
// type and direction; `add` selects the list of `line` that receives the result.
void addPreconditions(const Medium& m, const char* key, void (L::*add)(const L::PreconditionStatus&), L& line)
{
   for (const auto& value : m.getValues(key))
   {
      ParseBuffer pb(value, key);
      L::PreconditionStatus s;
      s.type = L::preconditionTypeFromString(nextToken(pb));
      // An entry with another type is skipped alone, and later values are still read. The
      // direction below is stored without such a test.
      if (s.type != L::PreconditionType::Qos) continue;
      s.statusType = L::preconditionStatusTypeFromString(nextToken(pb));
      if (s.statusType == L::PreconditionStatusType::None) continue;
      s.direction = L::preconditionDirectionFromString(nextToken(pb));
      (line.*add)(s);
   }
}

// "<hash> <value>": the value when the hash is known.
template <class E, class Parse>
std::optional<std::pair<E, std::string>> keyedValue(const Data* value, Parse parse, E none)
{
   if (!value || value->empty()) return std::nullopt;
   ParseBuffer pb(*value);
   const E kind = parse(nextToken(pb));
   if (kind == none) return std::nullopt;
   // A known first word with nothing behind it still gives a result, with an empty string.
   return std::make_pair(kind, std::string(nextToken(pb)));
}

// Writes a configuration back in "pcfg" form. Id 1, transport 2, the mandatory flag and attributes
// 1, 2 and optional 3 give "1 t=2 a=-m:1,2,[3]". The numbers come from `added`, so capabilities
// that could not be found don't appear.
std::string viewText(const SdpConverter::PotentialConfiguration& cfg,
                     const std::vector<SdpConverter::PotentialConfiguration::Attribute>& added)
{
   std::string text = std::to_string(cfg.id);
   if (cfg.transportId != 0) text += " t=" + std::to_string(cfg.transportId);
   if (!added.empty() || cfg.mandatory || cfg.session)
   {
      text += " a=";
      if (cfg.mandatory && cfg.session) text += "-ms:";
      else if (cfg.session) text += "-s:";
      else if (cfg.mandatory) text += "-m:";
      bool optionalSeen = false;
      for (std::size_t i = 0; i < added.size(); ++i)
      {
         if (i > 0) text += ',';
         // The bracket is opened once, at the first optional number, and closed after the last
         // number of the list.
         if (added[i].optional && !optionalSeen)
         {
            text += '[';
            optionalSeen = true;
         }
         text += std::to_string(added[i].id);
      }
      if (optionalSeen) text += ']';
   }
   return text;
}

void addPotentialViews(const Medium& m, const Session& session, bool rtcp, L& line)
{
   // Just the first "pcfg" value is used; further ones are ignored.
   const Data* pcfg = firstValue(m.getValues("pcfg"));
   if (!pcfg) return;
   std::vector<SdpConverter::PotentialConfiguration> configs;
   SdpConverter::parsePotentialConfiguration(*pcfg, configs);
   if (configs.empty()) return;

   SdpConverter::TransportCapabilities transports;
   // The lists share one map, so an id that is given again replaces the earlier entry.
   for (const auto& v : m.getValues("tcap")) SdpConverter::parseCapabilityList(v, transports);
   std::map<std::uint32_t, std::pair<Data, Data>> attributes;
   for (const auto& v : m.getValues("acap"))
   {
      ParseBuffer pb(v, "acap");
      const std::uint32_t id = pb.uInt32();
      pb.skipWhitespace();
      const std::string_view rest = pb.restView();
      const std::size_t colon = rest.find(':');
      // Splits at the first colon, so a value may contain more of them. "3 rtcp-mux" has none and
      // becomes an attribute with an empty value under id 3.
      attributes[id] = colon == std::string_view::npos
                          ? std::make_pair(Data(rest), Data())
                          : std::make_pair(Data(rest.substr(0, colon)), Data(rest.substr(colon + 1)));
   }

   // The section is converted inside a copy of its session, so that
   // session-level attributes still apply to it.
   Session base(session);
   // Dropped once here, so that each copy made below holds just the one altered section.
   base.clearMedium();
   for (const auto& cfg : configs)
   {
      Data protocol = m.protocol();
      // Transport id 0 means that the configuration names no transport, and the section's own
      // protocol is kept.
      if (cfg.transportId != 0)
      {
         const auto it = transports.find(cfg.transportId);
         // An unknown transport id drops the whole configuration, whereas an unknown attribute id
         // further down drops just that attribute.
         if (it == transports.end()) continue;
         protocol = Data(L::text(it->second));
      }
      Medium section(m);
      section.setProtocol(protocol);
      std::vector<SdpConverter::PotentialConfiguration::Attribute> added;
      for (const auto& a : cfg.attributes)
      {
         const auto it = attributes.find(a.id);
         if (it == attributes.end()) continue;
         // Adds to the attributes the section already has; none is removed.
         section.addAttribute(it->second.first, it->second.second);
         added.push_back(a);
      }
      Session copy(base);
      copy.addMedium(section);
      // Converts the section stored in the copy, not the local `section`. The session's RTCP flag
      // goes in unchanged, and the section's own bandwidths are applied to it again.
      auto view = SdpConverter::createMediaLineFromMedium(copy.media().back(), copy, rtcp);
      view->setPotentialMediaViewString(viewText(cfg, added));
      line.addPotentialMediaView(std::move(*view));
   }
}

} // namespace

std::unique_ptr<Sdp> SdpConverter::createSdpFromSdpContents(const resip::SdpContents& body)
{
   const Session& s = body.session();
   auto sdp = std::make_unique<Sdp>();

   sdp->setSdpVersion(s.version());
   const auto& o = s.origin();
   sdp->setOriginatorInfo(o.user().str(), o.getSessionId(), o.getVersion(), Sdp::NetType::In,
                          addressTypeOf(o.getAddressType()), o.getAddress().str());
   sdp->setSessionName(s.name().str());
   sdp->setSessionInformation(s.information().str());
   // A URI without a host is left out without an error, and the field keeps its default.
   if (uriHasHost(s.uri().view())) sdp->setSessionUri(s.uri().str());
   for (const auto& e : s.getEmails()) sdp->addEmailAddress(emailText(e));
   for (const auto& p : s.getPhones()) sdp->addPhoneNumber(emailText(p));

   // RTCP is on by default. This has to be settled before the media loop, which passes the flag to
   // each section.
   bool rtcp = true;
   convertBandwidths(s.getBandwidths(), [&](const Sdp::Bandwidth& b) { sdp->addBandwidth(b); }, rtcp);

   for (const auto& t : s.getTimes())
   {
      Sdp::Time time{t.getStart(), t.getStop(), {}};
      for (const auto& r : t.getRepeats())
      {
         Sdp::Repeat repeat{clampU32(r.getInterval()), clampU32(r.getDuration()), {}};
         for (unsigned long offset : r.getOffsets()) repeat.offsets.push_back(clampU32(offset));
         time.repeats.push_back(std::move(repeat));
      }
      sdp->addTime(std::move(time));
   }
   for (const auto& z : s.getTimezones().getAdjustments()) sdp->addTimeZone({z.time, clampI32(z.offset)});

   sdp->setCategory(firstText(s.getValues("cat")));
   sdp->setKeywords(firstText(s.getValues("keywds")));
   sdp->setToolNameAndVersion(firstText(s.getValues("tool")));
   sdp->setConferenceType(Sdp::conferenceTypeFromString(firstText(s.getValues("type"))));
   sdp->setCharSet(firstText(s.getValues("charset")));
   // Presence alone counts; a value is not looked at.
   sdp->setIcePassiveOnlyMode(s.exists("ice-passive"));
   for (const auto& value : s.getValues("group"))
   {
      const std::string_view v = value.view();
      const std::size_t blank = v.find(' ');
      // Without a blank there are no tags, and the group is skipped. Otherwise the word before the
      // first blank gives the semantics and the rest the tags; doubled blanks add no empty tag,
      // since split drops empty pieces.
      if (blank == std::string_view::npos) continue;
      Sdp::Group group{Sdp::groupSemanticsFromString(v.substr(0, blank)), {}};
      if (group.semantics == Sdp::GroupSemantics::None) continue;
      for (auto tag : split(v.substr(blank + 1), ' ')) group.identificationTags.emplace_back(tag);
      sdp->addGroup(std::move(group));
   }
   sdp->setSessionLanguage(firstText(s.getValues("lang")));
   sdp->setDescriptionLanguage(firstText(s.getValues("sdplang")));
   if (const Data* v = firstValue(s.getValues("maxprate"))) sdp->setMaximumPacketRate(v->convertDouble());

   for (const auto& m : s.media())
   {
      auto line = createMediaLineFromMedium(m, s, rtcp);
      // Views are built here and not in createMediaLineFromMedium. The altered copies still carry
      // "pcfg", so building them there would recurse without end.
      if (m.exists("pcfg")) addPotentialViews(m, s, rtcp, *line);
      sdp->addMediaLine(std::move(line));
   }
   return sdp;
}

std::unique_ptr<SdpMediaLine> SdpConverter::createMediaLineFromMedium(const Medium& m, const Session& session,
                                                                      bool rtcpEnabled)
{
   auto line = std::make_unique<L>();
   // The original word is stored beside the enum, so the spelling of an unknown type isn't lost.
   line->setMediaType(L::mediaTypeFromString(m.name().view()), m.name().str());
   line->setTransportProtocolType(L::transportProtocolFromString(m.protocol().view()), m.protocol().str());

   // The default of 20 ms feeds the codecs' packet length. The line's own packet time is set just
   // when the attribute is present, so a reader can tell the two cases apart.
   std::int32_t ptime = 20;
   if (const Data* v = firstValue(m.getValues("ptime")))
   {
      ptime = v->convertInt();
      line->setPacketTime(ptime);
   }
   for (const auto& c : m.codecs())
   {
      // The encoding parameters hold the channel count: "2" gives stereo, and an empty text means
      // one channel.
      const std::int32_t channels = c.encodingParameters().empty() ? 1 : c.encodingParameters().convertInt();
      // Milliseconds become microseconds. The product is formed in 64 bits first, so that clamping
      // sees the true value and not an overflowed one.
      line->addCodec(SdpCodec(c.payloadType(), m.name().str(), c.getName().str(), clampU32(c.getRate()),
                              clampI32(static_cast<long long>(ptime) * 1000), channels, c.parameters().str()));
   }
   line->setTitle(m.information().str());

   // A copy, so that the section's RR and RS values override the session's for this section alone.
   bool rtcp = rtcpEnabled;
   convertBandwidths(m.getBandwidths(), [&](const Sdp::Bandwidth& b) { line->addBandwidth(b); }, rtcp);

   const std::uint32_t portCount = clampU32(m.multicast());
   const std::uint32_t port = clampU32(m.port());
   // Bounds the loop below, which adds this many connections for each address of the section.
   if (portCount > MaxPortCount) failParse("port count out of range");
   // The highest port used is that of the last pair, plus 1 with RTCP. Port 65534 with one pair
   // reaches 65535 and passes; with two it would reach 65534 + 2 + 1 = 65537 and fails. The test
   // for a count above 0 keeps `portCount - 1` from wrapping, and 2ull makes the sum 64 bits wide.
   if (portCount > 0 && port + 2ull * (portCount - 1) + (rtcp ? 1 : 0) > kMaxPort) failParse("port out of range");
   for (const auto& c : m.getConnections())
   {
      for (std::uint32_t i = 0; i < portCount; ++i)
      {
         // RTP ports go up in steps of two and leave the odd ones between for RTCP: port 5000 with
         // a count of 3 gives 5000, 5002 and 5004.
         line->addConnection(L::Connection{Sdp::NetType::In, addressTypeOf(c.getAddressType()), c.getAddress().str(),
                                           port + 2 * i, clampU32(c.ttl())});
      }
   }
   if (rtcp)
   {
      const Data* rtcpValue = firstValue(m.getValues("rtcp"));
      // An explicit "rtcp" value describes a single connection, so it is used when there is
      // exactly one. Otherwise each RTP connection gets an RTCP partner one port higher.
      if (line->connections().size() == 1 && rtcpValue)
      {
         line->addRtcpConnection(rtcpFromAttribute(*rtcpValue, line->connections().front()));
      }
      else
      {
         const auto rtp = line->connections();
         for (auto c : rtp)
         {
            c.port += 1;
            line->addRtcpConnection(std::move(c));
         }
      }
   }

   // A key of the section takes precedence; the session's key is used when the section has none.
   const auto& key = m.encryption().getMethod() != Session::Encryption::NoEncryption ? m.encryption()
                                                                                       : session.encryption();
   switch (key.getMethod())
   {
      case Session::Encryption::NoEncryption: break;
      case Session::Encryption::Prompt: line->setEncryptionKey(L::EncryptionMethod::Prompt, key.getKey().str()); break;
      case Session::Encryption::Clear: line->setEncryptionKey(L::EncryptionMethod::Clear, key.getKey().str()); break;
      case Session::Encryption::Base64: line->setEncryptionKey(L::EncryptionMethod::Base64, key.getKey().str()); break;
      case Session::Encryption::UriKey: line->setEncryptionKey(L::EncryptionMethod::Uri, key.getKey().str()); break;
   }

   // Tested in this order, and the first one present wins. Without any of the four the line is
   // SendRecv.
   if (m.exists("sendrecv")) line->setDirection(L::Direction::SendRecv);
   else if (m.exists("sendonly")) line->setDirection(L::Direction::SendOnly);
   else if (m.exists("recvonly")) line->setDirection(L::Direction::RecvOnly);
   else if (m.exists("inactive")) line->setDirection(L::Direction::Inactive);
   else line->setDirection(L::Direction::SendRecv);

   if (const Data* v = firstValue(m.getValues("maxptime")))
   {
      // The unsigned value is cut to INT32_MAX before the cast, since a very large one could turn
      // negative in a signed type and then be clamped to the wrong end.
      line->setMaxPacketTime(clampI32(static_cast<long long>(std::min<unsigned long>(v->convertUnsignedLong(), INT32_MAX))));
   }
   if (const Data* v = firstValue(m.getValues("framerate"))) line->setFrameRate(clampU32(v->convertUnsignedLong()));
   if (const Data* v = firstValue(m.getValues("quality"))) line->setQuality(clampU32(v->convertUnsignedLong()));
   if (const Data* v = firstValue(m.getValues("orient"))) line->setOrientation(L::orientationFromString(v->view()));
   line->setDescriptionLanguage(firstText(m.getValues("sdplang")));
   line->setLanguage(firstText(m.getValues("lang")));
   if (const Data* v = firstValue(m.getValues("setup"))) line->setTcpSetupAttribute(L::tcpSetupFromString(v->view()));
   if (const Data* v = firstValue(m.getValues("connection")))
   {
      line->setTcpConnectionAttribute(L::tcpConnectionAttributeFromString(v->view()));
   }

   for (const auto& v : m.getValues("crypto"))
   {
      // An unknown suite leaves out this entry alone, but a malformed value throws and ends the
      // whole conversion.
      if (auto crypto = parseCryptoAttribute(v)) line->addCrypto(std::move(*crypto));
   }
   if (auto fp = keyedValue(firstValue(m.getValues("fingerprint")), L::fingerprintHashFromString,
                            L::FingerprintHash::None))
   {
      line->setFingerPrint(fp->first, std::move(fp->second));
   }
   if (auto km = keyedValue(firstValue(m.getValues("key-mgmt")), L::keyManagementProtocolFromString,
                            L::KeyManagementProtocol::None))
   {
      line->setKeyManagementProtocol(km->first, std::move(km->second));
   }

   addPreconditions(m, "curr", &L::addPreconditionCurrentStatus, *line);
   addPreconditions(m, "conf", &L::addPreconditionConfirmStatus, *line);
   // Desired status has a strength between type and status type, so addPreconditions can't read
   // it. Type and status type must be known; strength and direction are stored as converted.
   for (const auto& value : m.getValues("des"))
   {
      ParseBuffer pb(value, "des");
      L::PreconditionDesiredStatus s;
      s.type = L::preconditionTypeFromString(nextToken(pb));
      if (s.type != L::PreconditionType::Qos) continue;
      s.strength = L::preconditionStrengthFromString(nextToken(pb));
      s.statusType = L::preconditionStatusTypeFromString(nextToken(pb));
      if (s.statusType == L::PreconditionStatusType::None) continue;
      s.direction = L::preconditionDirectionFromString(nextToken(pb));
      line->addPreconditionDesiredStatus(s);
   }

   if (const Data* v = firstValue(m.getValues("maxprate"))) line->setMaximumPacketRate(v->convertDouble());
   line->setLabel(firstText(m.getValues("label")));
   line->setIdentificationTag(firstText(m.getValues("mid")));
   line->setIceUserFrag(firstText(m.getValues("ice-ufrag")));
   line->setIcePassword(firstText(m.getValues("ice-pwd")));

   for (const auto& value : m.getValues("remote-candidates"))
   {
      ParseBuffer pb(value, "remote-candidates");
      // Reads groups of component, address and port until the text ends. Blanks are skipped before
      // the end test, so trailing ones don't start another group.
      for (pb.skipWhitespace(); !pb.eof(); pb.skipWhitespace())
      {
         L::RemoteCandidate rc;
         rc.componentId = pb.uInt32();
         rc.connectionAddress = std::string(nextToken(pb));
         rc.port = readPort(pb);
         line->addRemoteCandidate(std::move(rc));
      }
   }
   for (const auto& value : m.getValues("candidate"))
   {
      // A candidate with an unknown transport is left out, and the others are still added.
      if (auto c = SdpConverter::parseCandidateAttribute(value)) line->addCandidate(std::move(*c));
   }
   return line;
}

std::optional<SdpCandidate> SdpConverter::parseCandidateAttribute(const resip::Data& value)
{
   ParseBuffer pb(value, "candidate");
   SdpCandidate c;
   if (!readCandidateHead(pb, c)) return std::nullopt;
   std::string_view tok = readCandidateTypeAndRelated(pb, c, nextToken(pb));
   // The remaining tokens are taken in twos as name and value. "generation 0 foo" gives the pairs
   // generation/0 and foo with an empty value, as nextToken returns an empty view at the end.
   while (!tok.empty())
   {
      const std::string_view v = nextToken(pb);
      c.addExtensionAttribute(std::string(tok), std::string(v));
      tok = nextToken(pb);
   }
   return c;
}

bool SdpConverter::parseCandidateValue(const char* text, std::size_t length, SdpCandidate& candidate)
{
   if (!text) return false;
   ParseBuffer pb(text, length, "candidate");
   // Everything up to the first colon is skipped without a look at the word before it.
   pb.skipToChar(':');
   pb.skipChar(':');
   // Reads into a local, so `candidate` stays unchanged when the function returns false or throws.
   SdpCandidate c;
   if (!readCandidateHead(pb, c)) return false;
   std::string_view tok = nextToken(pb);
   // Something has to follow the port here, whereas parseCandidateAttribute accepts a candidate
   // that ends there.
   if (tok.empty()) return false;
   tok = readCandidateTypeAndRelated(pb, c, tok);
   // The three extras are optional but read in this order. A word that fits none of the remaining
   // tests ends the reading, and the fields not reached keep their defaults.
   if (tok == "generation")
   {
      pb.skipWhitespace();
      c.setGeneration(pb.uInt32());
      tok = nextToken(pb);
   }
   if (tok == "ufrag")
   {
      c.setUserFragment(std::string(nextToken(pb)));
      tok = nextToken(pb);
   }
   if (tok == "network-id") c.setNetworkId(std::string(nextToken(pb)));
   c.setInUse(false);
   candidate = std::move(c);
   return true;
}

// Gives nullopt for an unknown suite and replaces a parser failure with one of fixed text.
std::optional<SdpMediaLine::Crypto> SdpConverter::parseCryptoAttribute(const resip::Data& value)
{
   try
   {
      return parseCrypto(value);
   }
   catch (const resip::ParseException&)
   {
      // The stack's message quotes the input around the fault: the key.
      failParse("malformed crypto attribute");
   }
}

// Reads one key and leaves the buffer right behind it, so callers can go on with ';' or the next
// parameter. "inline:KEY|2^20|1:4" gives lifetime 1048576, MKI value 1 and MKI length 4;
// "inline:KEY|1:4" sets the MKI fields alone.
SdpMediaLine::CryptoKeyParam SdpConverter::parseCryptoKeyParams(resip::ParseBuffer& pb)
{
   L::CryptoKeyParam key;
   const std::size_t start = pb.position();
   pb.skipToChar(':');
   key.method = L::cryptoKeyMethodFromString(pb.viewFrom(start));
   pb.skipChar(':');
   const std::size_t keyStart = pb.position();
   // Other methods take everything up to the next blank as the value, including any '|' or ';'.
   if (key.method != L::CryptoKeyMethod::Inline)
   {
      pb.skipNonWhitespace();
      key.keyValue = std::string(pb.viewFrom(keyStart));
      return key;
   }
   pb.skipToOneOf("|; \t");
   key.keyValue = std::string(pb.viewFrom(keyStart));
   if (!pb.lookingAt('|')) return key;
   pb.skipChar('|');
   // What this number means shows in the character after it: '^' makes it the base of a lifetime,
   // ':' an MKI value, and anything else a plain lifetime.
   const std::uint32_t first = pb.uInt32();
   if (pb.lookingAt('^'))
   {
      pb.skipChar('^');
      key.srtpLifetime = saturatingPower(first, pb.uInt32());
   }
   else if (pb.lookingAt(':'))
   {
      pb.skipChar(':');
      key.mkiValue = first;
      key.mkiLength = pb.uInt32();
      return key;
   }
   else key.srtpLifetime = first;
   // Reached after a lifetime in either form; the MKI part behind it is optional.
   if (pb.lookingAt('|'))
   {
      pb.skipChar('|');
      key.mkiValue = pb.uInt32();
      pb.skipChar(':');
      key.mkiLength = pb.uInt32();
   }
   return key;
}

// Expands one value into each combination of transport and attribute alternative. "1 t=1|2
// a=1,[2]|3" gives four entries, all with id 1: transport 1 with attributes 1 and optional 2,
// transport 1 with 3, then the same two for transport 2.
void SdpConverter::parsePotentialConfiguration(const resip::Data& value, std::vector<PotentialConfiguration>& out)
{
   ParseBuffer pb(value, "pcfg");
   const std::uint32_t id = pb.uInt32();
   std::vector<std::uint32_t> transports;
   std::vector<std::vector<PotentialConfiguration::Attribute>> alternatives;
   bool mandatory = false;
   bool session = false;
   bool attributesFirst = false;
   for (std::string_view tok = nextToken(pb); !tok.empty(); tok = nextToken(pb))
   {
      if (tok.starts_with("t="))
      {
         for (auto t : split(tok.substr(2), '|')) transports.push_back(lenientNumber(t));
      }
      else if (tok.starts_with("a="))
      {
         // Remembers which part was written first, since that one varies slowest in the output.
         // With "a=" in front, the example's order becomes both transports for the first
         // alternative, then both for the second.
         if (transports.empty()) attributesFirst = true;
         std::string_view list = tok.substr(2);
         if (list.starts_with("-ms:"))
         {
            mandatory = session = true;
            list.remove_prefix(4);
         }
         else if (list.starts_with("-m:") || list.starts_with("-s:"))
         {
            (list[1] == 'm' ? mandatory : session) = true;
            list.remove_prefix(3);
         }
         for (auto alternative : split(list, '|'))
         {
            std::vector<PotentialConfiguration::Attribute> attrs;
            // Kept across items because one bracket may span several: in "[2,3]" it opens at "[2"
            // and closes at "3]", and both are optional.
            bool inBrackets = false;
            for (auto item : split(alternative, ','))
            {
               if (item.starts_with('['))
               {
                  inBrackets = true;
                  item.remove_prefix(1);
               }
               const bool closes = item.ends_with(']');
               if (closes) item.remove_suffix(1);
               attrs.push_back({lenientNumber(item), inBrackets});
               // Cleared after the item is stored, so the one that carries the closing bracket
               // still counts as optional.
               if (closes) inBrackets = false;
            }
            alternatives.push_back(std::move(attrs));
         }
      }
   }

   auto add = [&](std::uint32_t transport, const std::vector<PotentialConfiguration::Attribute>* attrs) {
      // The number of combinations is a product and can grow fast, so entries beyond the limit are
      // dropped without an error. Entries already in `out` count too.
      if (out.size() >= MaxPotentialViews) return;
      out.push_back({id, mandatory, session, transport, attrs ? *attrs : std::vector<PotentialConfiguration::Attribute>{}});
   };
   if (attributesFirst)
   {
      for (const auto& attrs : alternatives)
      {
         // With attributes alone, transport 0 marks that the section keeps its own protocol.
         if (transports.empty()) add(0, &attrs);
         for (auto t : transports) add(t, &attrs);
      }
   }
   else
   {
      // Without "t=" and "a=" both lists are empty, so nothing is added and `out` stays as it was.
      for (auto t : transports)
      {
         if (alternatives.empty()) add(t, nullptr);
         for (const auto& attrs : alternatives) add(t, &attrs);
      }
   }
}

// The leading number belongs to the first protocol and goes up by one for each further word: "1
// RTP/AVP RTP/SAVP" fills ids 1 and 2. An unknown word still uses up its number, so those after it
// keep the right ids.
void SdpConverter::parseCapabilityList(const resip::Data& value, TransportCapabilities& out)
{
   ParseBuffer pb(value, "tcap");
   std::uint32_t id = pb.uInt32();
   for (std::string_view tok = nextToken(pb); !tok.empty(); tok = nextToken(pb))
   {
      out[id++] = SdpMediaLine::transportProtocolFromString(tok);
   }
}

} // namespace sdpcontainer
