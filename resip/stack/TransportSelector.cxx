/*
 * Decides which transport carries each message and completes the message before it goes out. A
 * request's next hop becomes a target directly when its host is numeric, and through a DNS lookup
 * otherwise; transmit() then picks the transport, fills the gaps in Via and Contact, encodes and
 * sends. The chosen key is stored in the target, and retransmit() relies on it later to find the
 * same transport. mTransports owns the transports while mByKey only points at them, so both tables
 * change together. Source addresses for any-address transports are cached per key in mRouting.
 */
#include "resip/stack/TransportSelector.hxx"

#include "resip/rutil/DnsUtil.hxx"
#include "resip/rutil/Log.hxx"
#include "resip/stack/DnsResult.hxx"
#include "resip/stack/Limits.hxx"
#include "resip/stack/SipMessage.hxx"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

namespace resip
{

namespace
{
bool isNumericHost(const Data& host)
{
   return DnsUtil::isIpV4Address(host) || DnsUtil::isIpV6Address(host);
}
} // namespace

TransportSelector::TransportSelector(FdPollGrp* pollGrp) : mPollGrp(pollGrp)
{
}

TransportSelector::~TransportSelector()
{
   while (!mRouting.empty())
   {
      const unsigned int key = mRouting.begin()->first;
      StackLog(LogLevel::Detail, "Closing TransportSelector::mSocket[" << key << "]");
      closeRouting(key);
   }
   // Transports leave the poll group before it can outlive them.
   for (auto& t : mTransports) t->unregisterFromPollGrp();
}

void TransportSelector::addTransport(std::unique_ptr<Transport> transport)
{
   if (!transport) return;
   // Checked before anything is registered: a rejected duplicate is destroyed on return, as the
   // parameter owns it.
   if (mByKey.count(transport->getKey()))
   {
      StackLog(LogLevel::Error, "a transport with key " << transport->getKey() << " exists already; " << transport->getTuple()
                                          << " dropped");
      return;
   }
   if (mPollGrp) transport->registerWithPollGrp(*mPollGrp);
   transport->setEarlyScreen(mScreen);
   // The plain pointer stays valid while mTransports grows, since reallocation moves the
   // unique_ptr and not the transport. It is taken before the move below, which leaves `transport`
   // null.
   mByKey[transport->getKey()] = transport.get();
   StackLog(LogLevel::Info, "transport " << transport->getTuple() << " in service");
   mTransports.push_back(std::move(transport));
}

std::unique_ptr<Transport> TransportSelector::removeTransport(unsigned int key)
{
   auto it = std::find_if(mTransports.begin(), mTransports.end(),
                          [key](const std::unique_ptr<Transport>& t) { return t->getKey() == key; });
   if (it == mTransports.end()) return nullptr;
   // Moved out first, because erase() would otherwise destroy the transport along with its slot.
   std::unique_ptr<Transport> out = std::move(*it);
   mTransports.erase(it);
   mByKey.erase(key);
   return out;
}

Transport* TransportSelector::findTransportByKey(unsigned int key) const
{
   const auto it = mByKey.find(key);
   return it == mByKey.end() ? nullptr : it->second;
}

void TransportSelector::process()
{
   for (auto& t : mTransports) t->process();
}

std::optional<std::uint64_t> TransportSelector::getTimeTillNextProcessMS() const
{
   std::optional<std::uint64_t> best;
   for (const auto& t : mTransports)
   {
      const auto next = t->getTimeTillNextProcessMS();
      if (next && (!best || *next < *best)) best = next;
   }
   return best;
}

// The result refers into `request` and must not outlive it. A Route header that exists but is
// empty falls through to the Request-URI.
const Uri& TransportSelector::nextHop(const SipMessage& request)
{
   if (request.hasForceTarget()) return request.getForceTarget();
   if (request.exists(h_Routes) && !request.header(h_Routes).empty()) return request.header(h_Routes).front().uri();
   return request.header(h_RequestLine).uri();
}

std::optional<Tuple> TransportSelector::numericTarget(const SipMessage& request)
{
   const Uri& hop = nextHop(request);
   if (!hop.isSip() || !isNumericHost(hop.host())) return std::nullopt;
   TransportType type = UDP;
   // The parameter outranks the scheme: a sips URI without a port yields TLS and 5061, but with
   // transport=tcp it yields TCP and 5060.
   if (hop.exists(p_transport)) type = toTransportType(hop.param(p_transport));
   else if (hop.scheme().isEqualNoCase("sips")) type = TLS;
   if (type == UNKNOWN_TRANSPORT) return std::nullopt;
   const int port = hop.port() != 0 ? hop.port() : (type == TLS ? 5061 : 5060);
   Tuple target(hop.host(), port, type);
   target.setTargetDomain(hop.host());
   return target;
}

Tuple TransportSelector::responseDestination(const SipMessage& msg)
{
   // A received request knows its source; a response a TU built has only
   // the Via it copied.
   const Tuple& source = msg.getSource();
   const Via& top = msg.header(h_Vias).front();
   const bool known = source.getType() != UNKNOWN_TRANSPORT;
   const TransportType type = known ? source.getType() : toTransportType(top.transport());
   if (known && isReliable(type)) return source;
   Data host = top.exists(p_received) ? top.param(p_received) : top.sentHost();
   int port = top.sentPort() != 0 ? top.sentPort() : 5060;
   // With a sent-by port of 5070, an rport of 40000 gives 40000, while an rport of 0 leaves 5070.
   if (top.exists(p_rport) && top.param(p_rport) != 0) port = static_cast<int>(top.param(p_rport));
   // A host name is not resolved for a response: the known source address replaces it, still with
   // the port worked out above. Without a source, the default tuple tells the caller that there is
   // no destination.
   if (!isNumericHost(host))
   {
      if (!known) return Tuple();
      host = source.presentationFormat();
   }
   try
   {
      Tuple dest(host, port, type);
      dest.setTransportKey(source.getTransportKey());
      return dest;
   }
   catch (const Tuple::Exception&)
   {
      return source;
   }
}

Transport* TransportSelector::selectTransport(const SipMessage& msg, const Tuple& target) const
{
   if (target.getTransportKey() != 0)
   {
      // A key that no longer names a transport falls through to the general choice. Type, IP
      // version and shutdown are not compared here, so a target tied to a transport keeps it while
      // that transport is closing down.
      if (Transport* t = findTransportByKey(target.getTransportKey())) return t;
   }
   const auto suits = [&target](const Transport& t) {
      return !t.isShuttingDown() && t.transport() == target.getType() && t.ipVersion() == target.ipVersion();
   };
   if (const unsigned int preferred = msg.getPreferredTransportKey())
   {
      Transport* t = findTransportByKey(preferred);
      if (t && suits(*t)) return t;
   }
   if (msg.isRequest() && msg.exists(h_Vias) && !msg.header(h_Vias).empty())
   {
      const int viaPort = msg.header(h_Vias).front().sentPort();
      for (const auto& t : mTransports)
      {
         // A Via that says 5070 picks the suitable transport on 5070 even when one on 5060 was
         // added earlier; port 0 means not yet filled in and matches nothing.
         if (viaPort != 0 && suits(*t) && t->port() == viaPort) return t.get();
      }
   }
   for (const auto& t : mTransports)
   {
      if (suits(*t)) return t.get();
   }
   return nullptr;
}

Data TransportSelector::sourceAddressTowards(unsigned int key, const Tuple& target, bool fresh)
{
   Routing& routing = mRouting[key];
   const Data targetText = target.presentationFormat();
   auto known = routing.sources.find(targetText);
   if (fresh && known != routing.sources.end())
   {
      // The list node goes first because its iterator is read from the map entry. Dropping both
      // before asking means a failed lookup leaves no outdated answer behind.
      routing.recent.erase(known->second);
      routing.sources.erase(known);
      known = routing.sources.end();
   }
   if (known != routing.sources.end())
   {
      // splice() relinks the node without copying it, so the iterator held in `sources` stays
      // valid.
      routing.recent.splice(routing.recent.begin(), routing.recent, known->second);
      return known->second->second;
   }

   // Slot 0 is IPv4 and slot 1 IPv6. Being a reference, `fd` keeps a newly opened socket in
   // mRouting for later targets.
   Socket& fd = routing.socket[target.isV4() ? 0 : 1];
   if (fd == INVALID_SOCKET)
   {
      // No SO_REUSEADDR: this socket never binds a port of its own choice
      // that a transport could want.
      fd = ::socket(target.isV4() ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      if (fd == INVALID_SOCKET) return Data::Empty;
      if (!target.isV4())
      {
         const int on = 1;
         ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
      }
   }
   // Connecting a datagram socket sends nothing; it only asks the routing
   // table. Dissolved first: a connected socket keeps the source address it
   // was given, also once that address is gone.
   sockaddr unspecified{};
   unspecified.sa_family = AF_UNSPEC;
   ::connect(fd, &unspecified, sizeof unspecified);
   // A failure is returned but not cached, so the next call tries again and sees a route that has
   // appeared since.
   if (::connect(fd, &target.getSockaddr(), target.length()) != 0)
   {
      StackLog(LogLevel::Warning, "no route to " << target << ": " << errorText(getErrno()));
      return Data::Empty;
   }
   sockaddr_storage local{};
   socklen_t len = sizeof local;
   if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return Data::Empty;
   Data source = DnsUtil::inet_ntop(*reinterpret_cast<sockaddr*>(&local));
   routing.recent.emplace_front(targetText, source);
   routing.sources[targetText] = routing.recent.begin();
   // The new entry is at the front, so the eviction takes the one unused for longest. Its map
   // entry is erased first, while the key text in the list node still exists.
   if (routing.recent.size() > Limits::MaxSourceCacheEntries)
   {
      routing.sources.erase(routing.recent.back().first);
      routing.recent.pop_back();
   }
   return source;
}

void TransportSelector::closeRouting(unsigned int key)
{
   const auto it = mRouting.find(key);
   if (it == mRouting.end()) return;
   for (Socket& s : it->second.socket) closeSocket(s);
   mRouting.erase(it);
}

void TransportSelector::forgetSourceInterfaces(unsigned int key)
{
   for (const unsigned int k : {key, 0u})
   {
      if (!mRouting.count(k)) continue;
      StackLog(LogLevel::Detail, "Delete routing socket key:" << k);
      closeRouting(k);
   }
}

std::size_t TransportSelector::sourceCacheSize(unsigned int key) const
{
   const auto it = mRouting.find(key);
   return it == mRouting.end() ? 0 : it->second.sources.size();
}

Tuple TransportSelector::determineSourceInterface(const SipMessage& msg, const Tuple& target)
{
   const Transport* transport = selectTransport(msg, target);
   if (!transport) throw Transport::Exception("no transport towards " + target.presentationFormat(), __FILE__, __LINE__);
   // Asked because the network may have changed: the operating system
   // answers again.
   Data host = sentByHost(*transport, target, true);
   if (host.empty()) throw Transport::Exception("no route to " + target.presentationFormat(), __FILE__, __LINE__);
   return Tuple(host, 0, target.getType());
}

std::unique_ptr<DnsResult> TransportSelector::createDnsResult(DnsHandler* handler, const SipMessage& msg) const
{
   if (!mDnsStub) return nullptr;
   DnsResult::TransportSet transports;
   for (const auto& t : mTransports)
   {
      // A transport that is shutting down is left out, as selectTransport() would refuse it for a
      // target without a key.
      if (!t->isShuttingDown()) transports.emplace(t->transport(), t->ipVersion());
   }
   IpVersion preferred = V4;
   if (const Transport* t = findTransportByKey(msg.getPreferredTransportKey())) preferred = t->ipVersion();
   return std::make_unique<DnsResult>(*mDnsStub, handler, std::move(transports), preferred);
}

void TransportSelector::dnsResolve(DnsResult& result, const SipMessage& msg)
{
   result.lookup(nextHop(msg));
}

Data TransportSelector::sentByHost(const Transport& transport, const Tuple& target, bool fresh)
{
   if (!transport.getTuple().isAnyInterface()) return transport.getTuple().presentationFormat();
   return sourceAddressTowards(transport.getKey(), target, fresh);
}

Transport* TransportSelector::transmit(SipMessage& msg, Tuple& target, Data& encoded,
                                       std::uint64_t transactionSerial)
{
   Transport* transport = selectTransport(msg, target);
   if (!transport)
   {
      StackLog(LogLevel::Warning, "no transport for " << target);
      return nullptr;
   }
   // Set before the source lookup, so the key stays in `target` even when a null return follows
   // for want of a source address.
   target.setTransportKey(transport->getKey());

   Data host;
   int port = transport->port();
   // Asks for the host only when a field lacks one and keeps the answer, so Via and Contact share
   // one address and a complete message costs no routing lookup.
   const auto hostFor = [&]() -> const Data& {
      if (host.empty()) host = sentByHost(*transport, target);
      return host;
   };
   if (msg.isRequest() && msg.exists(h_Vias) && !msg.header(h_Vias).empty())
   {
      Via& via = msg.header(h_Vias).front();
      via.setTransport(toData(transport->transport()));
      if (via.sentHost().empty())
      {
         if (hostFor().empty()) return nullptr;
         via.setSentHost(host);
      }
      if (via.sentPort() == 0) via.setSentPort(transport->port());
      // Contacts follow the Via's port: with a transport on 5060 and a sent-by port of 5070, a
      // Contact lacking host and port gets 5070.
      port = via.sentPort();
      if (!via.exists(p_rport)) via.setFlag(p_rport);
   }
   const auto needsHost = [](const NameAddr& c) {
      return !c.isAllContacts() && c.uri().isSip() && c.uri().host().empty();
   };
   const SipMessage& readOnly = msg;
   if (msg.exists(h_Contacts) &&
       std::any_of(readOnly.header(h_Contacts).begin(), readOnly.header(h_Contacts).end(), needsHost))
   {
      for (NameAddr& contact : msg.header(h_Contacts))
      {
         if (!needsHost(contact)) continue;
         if (hostFor().empty()) return nullptr;
         contact.uri().setHost(host);
         if (contact.uri().port() == 0) contact.uri().setPort(port);
      }
   }

   encoded = msg.encoded();
   if (const auto handler = getSipMessageLoggingHandler()) handler->outboundMessage(transport->getTuple(), target, msg);
   transport->send(target, encoded, transactionSerial);
   return transport;
}

void TransportSelector::retransmit(const Tuple& target, const Data& bytes, std::uint64_t transactionSerial)
{
   Transport* transport = findTransportByKey(target.getTransportKey());
   // No other transport is tried: a request's stored bytes already carry a Via completed for this
   // one.
   if (!transport) return;
   if (const auto handler = getSipMessageLoggingHandler())
   {
      handler->outboundRetransmit(transport->getTuple(), target, bytes);
   }
   transport->send(target, bytes, transactionSerial);
}

void TransportSelector::setEarlyScreen(Transport::EarlyScreen* screen)
{
   mScreen = screen;
   for (auto& t : mTransports) t->setEarlyScreen(screen);
}

void TransportSelector::setSipMessageLoggingHandler(std::shared_ptr<Transport::SipMessageLoggingHandler> handler)
{
   std::lock_guard<std::mutex> lock(mHandlerMutex);
   // Flag and pointer change under one lock: a reader that sees the new flag set waits for the
   // lock and then finds the finished pointer. It can still get null if the handler was removed in
   // between, so callers test the result.
   mHasHandler.store(handler != nullptr, std::memory_order_release);
   mHandler = std::move(handler);
}

std::shared_ptr<Transport::SipMessageLoggingHandler> TransportSelector::getSipMessageLoggingHandler() const
{
   // Asked for every message; nearly always there is none.
   if (!mHasHandler.load(std::memory_order_acquire)) return nullptr;
   std::lock_guard<std::mutex> lock(mHandlerMutex);
   // Returned as a copy, so the handler stays alive for its caller even if another thread replaces
   // it meanwhile.
   return mHandler;
}

} // namespace resip
