#pragma once

#include "resip/rutil/Data.hxx"
#include "resip/rutil/TransportType.hxx"
#include "resip/rutil/Tuple.hxx"
#include "resip/rutil/dns/DnsResultSink.hxx"

#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace resip
{

class DnsHandler;
class DnsStub;
class Uri;

// Resolves a SIP or SIPS URI into the ordered targets to try (RFC 3263):
//  1. TARGET is the maddr parameter, else the host; a numeric one is used
//     as it is.
//  2. The transport comes from the transport parameter; else sips means
//     TLS; else a numeric host or an explicit port means UDP; else NAPTR
//     (SIPS+D2T, SIP+D2T, SIP+D2U in NAPTR order), limited to the
//     transports we have; without usable NAPTR records, _sip._udp and
//     _sip._tcp SRV for the transports we have.
//  3. Without a port, SRV by priority and weight (RFC 2782). No SRV answer
//     at all (none, or SRV switched off in the stub): A/AAAA of TARGET.
//  4. A/AAAA for each host, port from SRV, else explicit, else 5060 or
//     5061 for TLS; only versions we have a transport of that type for,
//     the preferred version first.
// Failover: after a transport error, a timeout or a 503 on one target the
// caller takes the next one; when Pending it waits for DnsHandler::handle.
//
// Stack thread only. Host lookups run one target ahead of the caller, so a
// failover usually finds the next target ready.
class DnsResult : private DnsResultSink
{
   public:
      enum Type
      {
         Available, // next() gives a target
         Pending,   // waiting for DNS; DnsHandler::handle follows
         Finished,  // no target left (or lookup() not called)
      };

      // (transport type, IP version) pairs the stack has transports for.
      using TransportSet = std::set<std::pair<TransportType, IpVersion>>;
      // A uniformly chosen number in 0..max, both included.
      using RandomSource = std::function<std::uint32_t(std::uint32_t max)>;

      // `handler` (not owned, may be null) hears of progress. An empty
      // `random` uses the crypto random source.
      DnsResult(DnsStub& stub, DnsHandler* handler, TransportSet transports, IpVersion preferred = V4,
                RandomSource random = {});
      // Pending lookups are cancelled: no result reaches a deleted object.
      ~DnsResult() override;
      DnsResult(const DnsResult&) = delete;
      DnsResult& operator=(const DnsResult&) = delete;

      // Starts resolving `target`; a second call starts afresh. Numeric
      // targets are Available (or Finished) when this returns, without a
      // call to the handler.
      void lookup(const Uri& target);
      Type available() const;
      // The next target, with the URI's host as its target domain (the name
      // a TLS peer must prove). Only when available() is Available; else a
      // default Tuple (UNKNOWN_TRANSPORT).
      Tuple next();

      // TARGET of the last lookup (maddr or host).
      const Data& target() const { return mTarget; }

   private:
      struct HostTarget
      {
            Data host;
            int port = 0; // 0: the transport's default
            TransportType type = UNKNOWN_TRANSPORT;
      };
      // The SRV records of one service, once answered, in the order to try.
      struct SrvSet
      {
            SrvSet(Data n, TransportType t) : name(std::move(n)), type(t) {}
            Data name;
            TransportType type = UNKNOWN_TRANSPORT;
            bool done = false;
            std::vector<DnsSrvRecord> records;
      };
      // A and/or AAAA of one host, flushed to the ready list in version
      // order as each answer comes.
      struct HostLookup
      {
            HostTarget target;
            std::vector<IpVersion> order;
            std::optional<std::vector<GenericIPAddress>> found[2]; // by IpVersion
      };

      void onDnsResult(const DnsQueryResult<DnsHostRecord>& result) override;
      void onDnsResult(const DnsQueryResult<DnsSrvRecord>& result) override;
      void onDnsResult(const DnsQueryResult<DnsNaptrRecord>& result) override;

      void reset();
      bool have(TransportType type) const;
      void useNaptr(const std::vector<DnsNaptrRecord>& records);
      void useDefaultServices();
      void startSrv();
      void advance();
      void startHost(const HostTarget& host);
      void flushHost();
      void addTarget(GenericIPAddress address, const HostTarget& host);
      void notifyIfProgress(Type before);

      DnsStub& mStub;
      DnsHandler* mHandler;
      const TransportSet mTransports;
      const IpVersion mPreferred;
      RandomSource mRandom;

      Data mDomain; // the URI's host: the target domain of every tuple
      Data mTarget;
      bool mNaptrPending = false;
      bool mDone = true;
      std::vector<SrvSet> mSrvSets;
      std::size_t mNextSrvSet = 0;
      bool mSrvAnswered = false;
      // Transports for A/AAAA of TARGET when SRV gives nothing.
      std::vector<TransportType> mFallback;
      int mFallbackPort = 0;
      std::deque<HostTarget> mHosts;
      std::optional<HostLookup> mHostLookup;
      std::deque<Tuple> mReady;

      friend std::ostream& operator<<(std::ostream& os, const DnsResult& result);
};

// "DnsResult[example.com Pending ready=0]".
std::ostream& operator<<(std::ostream& os, const DnsResult& result);

} // namespace resip
