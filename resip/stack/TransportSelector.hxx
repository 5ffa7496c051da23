#pragma once

#include "resip/rutil/FdPollGrp.hxx"
#include "resip/rutil/Socket.hxx"
#include "resip/rutil/Tuple.hxx"
#include "resip/stack/Transport.hxx"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace resip
{

class DnsHandler;
class DnsResult;
class DnsStub;
class SipMessage;
class Uri;

// Owns the transports once the stack thread has them, picks one for each
// message, fills in what only the sending side knows (Via sent-by, rport,
// empty Contact hosts) and sends. Stack thread only, except the logging
// handler, which any thread may set.
//
// Targets: numericTarget() turns the next hop (forced target, top Route or
// Request-URI) into a tuple when its host is an IP address. A host name
// goes through RFC 3263: createDnsResult() and dnsResolve(), whose result
// the client transaction owns and walks target by target.
class TransportSelector
{
   public:
      // `pollGrp` (may be null in tests) receives each transport's sockets.
      explicit TransportSelector(FdPollGrp* pollGrp);
      ~TransportSelector();
      TransportSelector(const TransportSelector&) = delete;
      TransportSelector& operator=(const TransportSelector&) = delete;

      // Resolver for host names (not owned; null: names cannot be reached).
      void setDnsStub(DnsStub* stub) { mDnsStub = stub; }
      bool canResolve() const { return mDnsStub != nullptr; }
      // A resolver limited to the transports in service, preferring the IP
      // version of `msg`'s preferred transport. Null without a DNS stub.
      std::unique_ptr<DnsResult> createDnsResult(DnsHandler* handler, const SipMessage& msg) const;
      // RFC 3263 on the next hop of `msg`.
      static void dnsResolve(DnsResult& result, const SipMessage& msg);

      // The local address (port 0) messages to `target` leave from, under
      // the transport of `msg` (its preferred key, else the usual choice):
      // a transport bound to one address answers with it; an any-address
      // transport asks the routing table through a datagram socket of its
      // own, connected to the target, and remembers the answer. Throws
      // Transport::Exception when there is no transport or no route.
      Tuple determineSourceInterface(const SipMessage& msg, const Tuple& target);
      // The source answers and routing sockets of `key` and of key 0 go
      // (a connection of that key ended; routes may have changed).
      void forgetSourceInterfaces(unsigned int key);
      // Targets whose source `key` remembers (at most
      // Limits::MaxSourceCacheEntries, the least recently used go first).
      std::size_t sourceCacheSize(unsigned int key) const;

      void addTransport(std::unique_ptr<Transport> transport);
      // Takes the transport out of the tables (its deletion is the caller's).
      std::unique_ptr<Transport> removeTransport(unsigned int key);
      Transport* findTransportByKey(unsigned int key) const;
      std::size_t transportCount() const { return mTransports.size(); }
      // Housekeeping of every transport, and the nearest time one needs it.
      void process();
      std::optional<std::uint64_t> getTimeTillNextProcessMS() const;

      // The URI the request goes to: the forced target, else the top Route,
      // else the Request-URI.
      static const Uri& nextHop(const SipMessage& request);
      // The next hop as a tuple when its host is numeric. Transport: the
      // `transport` parameter, else TLS for sips, else UDP. Port: the URI's,
      // else 5061 for TLS and 5060 otherwise. nullopt for host names and
      // non-SIP URIs.
      static std::optional<Tuple> numericTarget(const SipMessage& request);
      // Where a response goes (RFC 3261 18.2.2, RFC 3581), from a received
      // request or a response carrying its Via: back over the connection
      // for stream transports; for datagrams to `received` (else the
      // sent-by host), at the rport value (else the sent-by port, else
      // 5060). The receiving transport's key is kept. Without a numeric
      // host or a source the tuple's type is unknown (nothing will send).
      static Tuple responseDestination(const SipMessage& msg);

      // Transport choice, first match wins: the target's own transport key;
      // the message's preferred key when its type and IP version suit the
      // target; the transport of that type and version whose port is the
      // top Via's sent-by port; the first of that type and version.
      Transport* selectTransport(const SipMessage& msg, const Tuple& target) const;

      // Picks the transport, sets its key into `target`, completes a
      // request's top Via (sent-by host and port, transport, empty rport)
      // and any Contact without a host, encodes into `encoded` and sends.
      // Null when no transport suits the target or no source address is
      // found.
      Transport* transmit(SipMessage& msg, Tuple& target, Data& encoded, std::uint64_t transactionSerial);
      // Sends stored bytes again over the transport named by `target`'s key.
      void retransmit(const Tuple& target, const Data& bytes, std::uint64_t transactionSerial);

      // Any thread; applies to every transport, later ones included.
      // Given to every transport, present and later (stack thread).
      void setEarlyScreen(Transport::EarlyScreen* screen);
      void setSipMessageLoggingHandler(std::shared_ptr<Transport::SipMessageLoggingHandler> handler);
      std::shared_ptr<Transport::SipMessageLoggingHandler> getSipMessageLoggingHandler() const;

   private:
      // The local address the system would send from towards `target`
      // (the name of `key`'s routing socket once connected there); empty
      // when there is no route.
      // `fresh`: asks the operating system again instead of the cache.
      Data sourceAddressTowards(unsigned int key, const Tuple& target, bool fresh = false);
      void closeRouting(unsigned int key);
      // Host for Via and Contact: the transport's address, or for an
      // any-address transport the source address towards the target.
      Data sentByHost(const Transport& transport, const Tuple& target, bool fresh = false);

      FdPollGrp* mPollGrp;
      Transport::EarlyScreen* mScreen = nullptr;
      std::vector<std::unique_ptr<Transport>> mTransports;
      std::map<unsigned int, Transport*> mByKey;
      DnsStub* mDnsStub = nullptr;
      // Per transport key: one routing socket per IP version and the source
      // found for each target address, most recently used first. Bounded:
      // a datagram transport talks to ever new targets and no connection
      // end ever clears its entries.
      struct Routing
      {
            Socket socket[2] = {INVALID_SOCKET, INVALID_SOCKET};
            using Entry = std::pair<Data, Data>; // target, source
            std::list<Entry> recent;
            std::map<Data, std::list<Entry>::iterator> sources;
      };
      std::map<unsigned int, Routing> mRouting;

      mutable std::mutex mHandlerMutex;
      std::shared_ptr<Transport::SipMessageLoggingHandler> mHandler;
      std::atomic<bool> mHasHandler{false}; // mHandler is set; stored under its lock
};

} // namespace resip
