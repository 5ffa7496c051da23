/*
 * Resolves a SIP URI into an ordered queue of address, port and transport targets, following RFC
 * 3263: NAPTR, then SRV, then A/AAAA. lookup picks the entry point, the onDnsResult overloads
 * record answers, and advance moves on from SRV sets to hosts to ready targets, doing no more than
 * is needed for the caller to have something to take. The caller drains with next() while
 * available() says Available; on Pending it waits for the handler. Each answer handler ends with
 * notifyIfProgress, as the object may be gone afterwards.
 */
#include "resip/stack/DnsResult.hxx"

#include "resip/rutil/DnsUtil.hxx"
#include "resip/rutil/Log.hxx"
#include "resip/rutil/Random.hxx"
#include "resip/rutil/dns/DnsStub.hxx"
#include "resip/stack/DnsHandler.hxx"
#include "resip/stack/ParameterTypes.hxx"
#include "resip/stack/Uri.hxx"

#include <algorithm>
#include <ostream>

namespace resip
{

namespace
{

int defaultPort(TransportType type)
{
   return type == TLS ? 5061 : 5060;
}

// The SRV service name RFC 3263 uses for a transport.
Data srvName(TransportType type, const Data& target)
{
   switch (type)
   {
      case UDP: return "_sip._udp." + target;
      case TCP: return "_sip._tcp." + target;
      default: return "_sips._tcp." + target;
   }
}

// UNKNOWN_TRANSPORT makes useNaptr skip the record, so services for other protocols under the same
// domain do no harm.
TransportType naptrTransport(const Data& service)
{
   if (service.isEqualNoCase("SIPS+D2T")) return TLS;
   if (service.isEqualNoCase("SIP+D2T")) return TCP;
   if (service.isEqualNoCase("SIP+D2U")) return UDP;
   return UNKNOWN_TRANSPORT;
}

bool isNumeric(const Data& host)
{
   return DnsUtil::isIpV4Address(host) || DnsUtil::isIpV6Address(host);
}

// RFC 2782: by priority; within a priority, weighted random order with the
// zero weights first, so they are picked only when the draw is 0 or all
// others are used up.
std::vector<DnsSrvRecord> orderSrv(std::vector<DnsSrvRecord> records, const DnsResult::RandomSource& random)
{
   std::stable_sort(records.begin(), records.end(), [](const DnsSrvRecord& a, const DnsSrvRecord& b) {
      if (a.priority != b.priority) return a.priority < b.priority;
      return a.weight == 0 && b.weight != 0;
   });
   std::vector<DnsSrvRecord> ordered;
   ordered.reserve(records.size());
   auto group = records.begin();
   while (group != records.end())
   {
      const auto groupEnd = std::find_if(group, records.end(),
                                         [&](const DnsSrvRecord& r) { return r.priority != group->priority; });
      std::vector<DnsSrvRecord> left(group, groupEnd);
      while (!left.empty())
      {
         std::uint64_t sum = 0;
         for (const auto& r : left) sum += r.weight;
         // The draw runs from 0 to sum inclusive. With weights 0, 10 and 30, a draw of 0 picks the
         // first, 1 to 10 the second and 11 to 40 the third. The clamp matters for a caller's own
         // random source: a draw above sum would run pick to the end, which must not be
         // dereferenced or erased.
         const std::uint64_t draw = std::min<std::uint64_t>(random(static_cast<std::uint32_t>(sum)), sum);
         std::uint64_t running = 0;
         auto pick = left.begin();
         for (; pick != left.end(); ++pick)
         {
            running += pick->weight;
            if (running >= draw) break;
         }
         ordered.push_back(*pick);
         left.erase(pick);
      }
      group = groupEnd;
   }
   return ordered;
}

std::uint32_t cryptoRandom(std::uint32_t max)
{
   // The addition is done in 64 bits, so the largest 32-bit max does not wrap to a modulus of
   // zero. A max of 0 gives 0.
   return static_cast<std::uint32_t>(static_cast<std::uint64_t>(Random::getRandom()) % (std::uint64_t{max} + 1));
}

const char* typeName(DnsResult::Type type)
{
   switch (type)
   {
      case DnsResult::Available: return "Available";
      case DnsResult::Pending: return "Pending";
      default: return "Finished";
   }
}

} // namespace

DnsResult::DnsResult(DnsStub& stub, DnsHandler* handler, TransportSet transports, IpVersion preferred,
                     RandomSource random)
   : mStub(stub),
     mHandler(handler),
     mTransports(std::move(transports)),
     mPreferred(preferred),
     mRandom(random ? std::move(random) : RandomSource(&cryptoRandom))
{
}

DnsResult::~DnsResult()
{
   // The stub was given this object as the receiver of its answers, so open queries are withdrawn
   // before it goes away.
   mStub.cancel(this);
}

void DnsResult::reset()
{
   mStub.cancel(this);
   mDomain.clear();
   mTarget.clear();
   mNaptrPending = false;
   // Done is the resting state: each early return in lookup then leaves the result Finished, with
   // no handler call.
   mDone = true;
   mSrvSets.clear();
   mNextSrvSet = 0;
   mSrvAnswered = false;
   mFallback.clear();
   mFallbackPort = 0;
   mHosts.clear();
   mHostLookup.reset();
   mReady.clear();
}

bool DnsResult::have(TransportType type) const
{
   // One IP version is enough here; startHost later drops the versions this transport lacks.
   return mTransports.count({type, V4}) || mTransports.count({type, V6});
}

// Picks the first step from the URI. A sip URI with a bare host name asks NAPTR; with port 5070 it
// goes over UDP straight to A/AAAA on 5070; a sips URI with a bare host name asks SRV for
// _sips._tcp; a numeric host is ready at once, without a query.
void DnsResult::lookup(const Uri& uri)
{
   reset();
   StackLog(LogLevel::Detail, "DNS lookup " << uri);
   if (!uri.isSip())
   {
      StackLog(LogLevel::Info, "No DNS targets for a URI of scheme " << uri.scheme());
      return;
   }
   const bool sips = uri.scheme().isEqualNoCase("sips");
   mDomain = uri.host();
   mTarget = uri.host();
   // maddr changes where to look, not who is meant: mDomain keeps the URI's host, and addTarget
   // puts that into each tuple.
   if (uri.exists(p_maddr) && !uri.param(p_maddr).empty()) mTarget = uri.param(p_maddr);
   if (mTarget.empty()) return;
   const bool numeric = isNumeric(mTarget);
   const int port = uri.port();

   TransportType type = UNKNOWN_TRANSPORT;
   if (uri.exists(p_transport))
   {
      type = toTransportType(uri.param(p_transport));
      // A sips URI runs over TLS whatever transport it names, and never
      // over a datagram transport.
      if (sips && type == TCP) type = TLS;
      if (type == UNKNOWN_TRANSPORT || (sips && type != TLS))
      {
         StackLog(LogLevel::Info, "No DNS targets: unusable transport in " << uri);
         return;
      }
   }
   else if (sips)
   {
      type = TLS;
   }
   else if (numeric || port != 0)
   {
      type = UDP;
   }

   mDone = false;
   if (type == UNKNOWN_TRANSPORT)
   {
      // Set before the query goes out, since the NAPTR handler drops an answer nobody is waiting
      // for.
      mNaptrPending = true;
      mStub.lookup(DnsType::NAPTR, mTarget, this);
      return;
   }
   if (!have(type))
   {
      StackLog(LogLevel::Info, "No " << toData(type) << " transport for " << uri);
      mDone = true;
      return;
   }
   mFallback.push_back(type);
   if (numeric || port != 0)
   {
      // With no SRV set queued, advance goes directly to the fallback. A port of 0, possible for a
      // numeric host, later becomes the transport's default.
      mFallbackPort = port;
   }
   else
   {
      mSrvSets.push_back({srvName(type, mTarget), type});
      startSrv();
   }
   // For a numeric host this makes the target ready before lookup returns, so the caller sees
   // Available without waiting for a callback.
   advance();
}

void DnsResult::onDnsResult(const DnsQueryResult<DnsNaptrRecord>& result)
{
   if (!mNaptrPending) return;
   // The state is read before anything changes, so that notifyIfProgress can tell a real step out
   // of Pending from an answer that changed nothing for the caller.
   const Type before = available();
   mNaptrPending = false;
   if (result.status != DnsStatus::Success)
   {
      StackLog(LogLevel::Detail, "NAPTR " << result.domain << ": " << toData(result.status));
   }
   useNaptr(result.records);
   // A failed query and one with no usable record both end up here with no SRV set, and take the
   // same default path.
   if (mSrvSets.empty()) useDefaultServices();
   startSrv();
   advance();
   notifyIfProgress(before);
}

void DnsResult::useNaptr(const std::vector<DnsNaptrRecord>& records)
{
   std::vector<DnsNaptrRecord> usable;
   for (const auto& r : records)
   {
      // Only terminal "S" records leading to SRV are meant for SIP.
      if (!r.flags.isEqualNoCase("s") || r.replacement.empty()) continue;
      const TransportType type = naptrTransport(r.service);
      if (type == UNKNOWN_TRANSPORT || !have(type)) continue;
      usable.push_back(r);
   }
   // The lowest order wins and preference breaks ties: (order 10, preference 50), (10, 20), (5,
   // 90) become (5, 90), (10, 20), (10, 50).
   std::stable_sort(usable.begin(), usable.end(), [](const DnsNaptrRecord& a, const DnsNaptrRecord& b) {
      if (a.order != b.order) return a.order < b.order;
      return a.preference < b.preference;
   });
   for (const auto& r : usable)
   {
      const TransportType type = naptrTransport(r.service);
      mSrvSets.push_back({r.replacement, type});
      // Several records may name the same transport; the fallback tries it once, at the place of
      // its best record.
      if (std::find(mFallback.begin(), mFallback.end(), type) == mFallback.end()) mFallback.push_back(type);
   }
}

// No usable NAPTR records: RFC 3263 asks _sip SRV for each transport we
// have.
void DnsResult::useDefaultServices()
{
   // TLS gets no default SRV query for a plain sip URI; where it is the sole transport, the
   // fallback below leads to it.
   for (TransportType type : {UDP, TCP})
   {
      if (have(type)) mSrvSets.push_back({srvName(type, mTarget), type});
   }
   // Without SRV either: UDP when we can, else what we have.
   for (TransportType type : {UDP, TCP, TLS})
   {
      if (have(type))
      {
         mFallback.push_back(type);
         break;
      }
   }
}

void DnsResult::startSrv()
{
   // Also checked by the stub; asking nothing saves a round.
   if (!mStub.isDnsSrvEnabled())
   {
      StackLog(LogLevel::Detail, "SRV lookups are off: A/AAAA of " << mTarget);
      // Marked done but without setting mSrvAnswered, so advance passes over the empty sets and
      // still reaches the A/AAAA fallback.
      for (auto& set : mSrvSets) set.done = true;
      return;
   }
   for (const auto& set : mSrvSets) mStub.lookup(DnsType::SRV, set.name, this);
}

void DnsResult::onDnsResult(const DnsQueryResult<DnsSrvRecord>& result)
{
   // One answer closes one set, the first open one of that name; two NAPTR records with the same
   // replacement need an answer each.
   auto set = std::find_if(mSrvSets.begin(), mSrvSets.end(),
                           [&](const SrvSet& s) { return !s.done && s.name == result.domain; });
   if (set == mSrvSets.end()) return;
   const Type before = available();
   set->done = true;
   if (result.status == DnsStatus::Success)
   {
      // Even a lone "." target answers: the service is not offered there,
      // which rules out the A/AAAA fallback too.
      mSrvAnswered = true;
      std::vector<DnsSrvRecord> offered;
      std::copy_if(result.records.begin(), result.records.end(), std::back_inserter(offered),
                   [](const DnsSrvRecord& r) { return !r.target.empty() && r.target != "."; });
      // May be empty after the filter. With mSrvAnswered set, advance then has neither hosts nor
      // fallback from this set and moves on to the next one or finishes.
      set->records = orderSrv(std::move(offered), mRandom);
   }
   else
   {
      StackLog(LogLevel::Detail, "SRV " << result.domain << ": " << toData(result.status));
   }
   advance();
   notifyIfProgress(before);
}

// Moves the resolution on while the caller has nothing to take: starts the
// next host lookup, or takes the next answered SRV set, or falls back to
// A/AAAA of TARGET, or finishes.
void DnsResult::advance()
{
   while (mReady.empty() && !mHostLookup && !mNaptrPending && !mDone)
   {
      if (!mHosts.empty())
      {
         // Copied, because pop_front destroys the element. startHost may add a target, begin a
         // lookup or do neither; the loop condition sorts out which.
         const HostTarget host = mHosts.front();
         mHosts.pop_front();
         startHost(host);
         continue;
      }
      if (mNextSrvSet < mSrvSets.size())
      {
         const SrvSet& set = mSrvSets[mNextSrvSet];
         // Sets are used strictly in their queued order, so a later set that was answered sooner
         // waits, and the NAPTR preference holds.
         if (!set.done) return;
         for (const auto& r : set.records) mHosts.push_back({r.target, r.port, set.type});
         ++mNextSrvSet;
         continue;
      }
      if (!mSrvAnswered && !mFallback.empty())
      {
         for (TransportType type : mFallback) mHosts.push_back({mTarget, mFallbackPort, type});
         // Emptied so that the fallback is used once; the next pass with nothing left then reaches
         // mDone.
         mFallback.clear();
         continue;
      }
      mDone = true;
   }
}

void DnsResult::startHost(const HostTarget& host)
{
   HostLookup lookup{host, {}, {}};
   // The preferred version comes first, and versions without a transport of this type are removed,
   // so no query is sent for addresses that could not be used.
   lookup.order.push_back(mPreferred);
   lookup.order.push_back(mPreferred == V4 ? V6 : V4);
   lookup.order.erase(std::remove_if(lookup.order.begin(), lookup.order.end(),
                                     [&](IpVersion v) { return !mTransports.count({host.type, v}); }),
                      lookup.order.end());
   // Leaves mHostLookup empty, which lets advance go on to the next host.
   if (lookup.order.empty()) return;

   if (isNumeric(host.host))
   {
      // Port 0 is a placeholder; addTarget sets the real one.
      const auto address = GenericIPAddress::fromText(host.host, 0);
      const IpVersion version = address->isVersion4() ? V4 : V6;
      if (std::find(lookup.order.begin(), lookup.order.end(), version) != lookup.order.end())
      {
         addTarget(*address, host);
      }
      else
      {
         StackLog(LogLevel::Info, "No " << toData(host.type) << " transport for the address " << host.host);
      }
      return;
   }
   // Stored before the queries are sent, as the handler ignores host answers while no lookup is
   // open.
   mHostLookup = std::move(lookup);
   for (IpVersion v : mHostLookup->order) mStub.lookup(v == V4 ? DnsType::A : DnsType::AAAA, host.host, this);
}

void DnsResult::onDnsResult(const DnsQueryResult<DnsHostRecord>& result)
{
   // Drops answers for a host that is no longer the current one; the check on found below does the
   // same for a second answer of one version.
   if (!mHostLookup || result.domain != mHostLookup->target.host) return;
   const IpVersion version = result.type == DnsType::A ? V4 : V6;
   auto& found = mHostLookup->found[version];
   if (found) return;
   const Type before = available();
   // An engaged but empty list means answered with no addresses. Failures count too, otherwise the
   // other version could wait for them for ever.
   found.emplace();
   if (result.status != DnsStatus::Success)
   {
      StackLog(LogLevel::Detail, toData(result.type) << ' ' << result.domain << ": " << toData(result.status));
   }
   for (const auto& r : result.records) found->push_back(r.address);
   flushHost();
   advance();
   notifyIfProgress(before);
}

// Hands on the answers in version order: a later version waits for the
// earlier one, and the lookup ends when every version is in.
void DnsResult::flushHost()
{
   auto& lookup = *mHostLookup;
   // With V6 preferred, an A answer arriving first stays in found; when AAAA comes in, the loop
   // hands on the V6 addresses and then the held V4 ones.
   while (!lookup.order.empty() && lookup.found[lookup.order.front()])
   {
      for (const auto& address : *lookup.found[lookup.order.front()]) addTarget(address, lookup.target);
      lookup.order.erase(lookup.order.begin());
   }
   if (lookup.order.empty()) mHostLookup.reset();
}

void DnsResult::addTarget(GenericIPAddress address, const HostTarget& host)
{
   // An SRV port such as 5080 is kept; 0 becomes 5061 for TLS and 5060 otherwise.
   address.setPort(static_cast<std::uint16_t>(host.port != 0 ? host.port : defaultPort(host.type)));
   mReady.emplace_back(address, host.type, mDomain);
   StackLog(LogLevel::Detail, "DNS target " << mReady.back() << " for " << mDomain);
}

DnsResult::Type DnsResult::available() const
{
   // Ready targets count before mDone, so a finished resolution still reports Available until the
   // queue is drained.
   if (!mReady.empty()) return Available;
   return mDone ? Finished : Pending;
}

Tuple DnsResult::next()
{
   if (mReady.empty()) return Tuple();
   Tuple next = mReady.front();
   mReady.pop_front();
   // Runs after the pop, because advance does nothing while a target is queued. Taking the last
   // one may thus start the next lookup and turn the result Pending; progress made here is seen
   // through available(), not through the handler.
   advance();
   return next;
}

void DnsResult::notifyIfProgress(Type before)
{
   // Last: the handler may delete this result.
   if (before == Pending && available() != Pending && mHandler) mHandler->handle(this);
}

std::ostream& operator<<(std::ostream& os, const DnsResult& result)
{
   return os << "DnsResult[" << result.mTarget << ' ' << typeName(result.available())
             << " ready=" << result.mReady.size() << ']';
}

} // namespace resip
