#pragma once

#include "resip/rutil/BaseException.hxx"
#include "resip/rutil/Data.hxx"
#include "resip/rutil/FdPollGrp.hxx"
#include "resip/rutil/Fifo.hxx"
#include "resip/rutil/TransportType.hxx"
#include "resip/rutil/Tuple.hxx"
#include "resip/stack/Message.hxx"
#include "resip/stack/TransportFailure.hxx"

#include <cstdint>
#include <optional>
#include <string_view>

namespace resip
{

class SipMessage;

// One listening address of the stack (UDP socket, TCP or TLS listener with
// its connections). Everything but the constructor and setRcvBufLen runs on
// the stack thread.
//
// Inbound: a datagram transport hands each datagram, a stream transport each
// message it framed (by Content-Length; none means 0), to deliverReceived(),
// which parses it, stamps the source and the top Via (received, rport) and
// queues it for the transaction controller.
//
// Outbound: send() gets the destination tuple, the bytes and the number of
// the transaction that sends them. A stream transport finds the connection
// by the tuple's flow key or opens one to its address, queues the bytes and
// reports a failure later through transportFailure(); a datagram transport
// sends at once.
class Transport
{
   public:
      class Exception : public BaseException
      {
         public:
            using BaseException::BaseException;
            const char* name() const noexcept override { return "Transport::Exception"; }
      };

      // Sees every message the stack sends or receives (the host's SIP
      // trace). Runs on the stack thread; copy what you keep.
      class SipMessageLoggingHandler
      {
         public:
            virtual ~SipMessageLoggingHandler() = default;
            virtual void outboundMessage(const Tuple& source, const Tuple& destination, const SipMessage& msg);
            virtual void outboundRetransmit(const Tuple& source, const Tuple& destination, const Data& bytes);
            // Before transaction processing.
            virtual void inboundMessage(const Tuple& source, const Tuple& destination, const SipMessage& msg);
      };

      // Sees each received message before it is parsed (stack thread);
      // true: it was answered or dropped there and goes no further.
      class EarlyScreen
      {
         public:
            virtual ~EarlyScreen() = default;
            virtual bool screen(Transport& transport, std::string_view bytes, const Tuple& source,
                                std::uint64_t receivedAt) = 0;
      };

      // `rxFifo`: the transaction controller's queue. An empty interface
      // means the any address of `version`; otherwise a numeric address.
      Transport(Fifo<Message>& rxFifo, TransportType type, IpVersion version, const Data& interfaceName, int port,
                unsigned int transportKey, unsigned int flags);
      virtual ~Transport();
      Transport(const Transport&) = delete;
      Transport& operator=(const Transport&) = delete;

      TransportType transport() const { return mTuple.getType(); }
      IpVersion ipVersion() const { return mTuple.ipVersion(); }
      // The port bound (after the bind loop), or asked for.
      int port() const { return mTuple.getPort(); }
      unsigned int getKey() const { return mTuple.getTransportKey(); }
      const Data& interfaceName() const { return mInterface; }
      // Type, bound address and port, key.
      const Tuple& getTuple() const { return mTuple; }
      unsigned int getFlags() const { return mFlags; }
      bool isReliable() const { return ::resip::isReliable(transport()); }
      bool isDatagram() const { return transport() == UDP; }

      // Socket receive buffer; any thread.
      virtual void setRcvBufLen(int bytes);
      // Before the transport takes work; null: none.
      void setEarlyScreen(EarlyScreen* screen) { mScreen = screen; }

      // --- stack thread ---
      virtual void registerWithPollGrp(FdPollGrp& grp) = 0;
      virtual void unregisterFromPollGrp() = 0;
      virtual void send(const Tuple& destination, const Data& bytes, std::uint64_t transactionSerial) = 0;
      // Housekeeping after each wake-up (connection ages, deferred closes).
      virtual void process() {}
      virtual std::optional<std::uint64_t> getTimeTillNextProcessMS() const { return std::nullopt; }
      // Closes every stream connection and keeps the listener; a datagram
      // transport has none.
      virtual void closeTcpConnections() {}
      // Deferred deletion: stop taking work, finish what is queued.
      virtual void shutdown() { mShuttingDown = true; }
      virtual bool isFinished() const { return mShuttingDown; }
      bool isShuttingDown() const { return mShuttingDown; }

   protected:
      void setBoundPort(int port) { mTuple.setPort(port); }

      // A complete message (one datagram, or one framed stream message) from
      // `source`, that reached us at `receivedAt` (the stack's monotonic ms;
      // 0: not known). Keep-alives, STUN and unparsable bytes are dropped.
      void deliverReceived(std::string_view bytes, const Tuple& source, std::uint64_t receivedAt = 0);
      void transportFailure(std::uint64_t transactionSerial, TransportFailure::Reason reason);
      void postToController(std::unique_ptr<Message> msg) { mRxFifo.add(std::move(msg)); }

   private:
      Fifo<Message>& mRxFifo;
      EarlyScreen* mScreen = nullptr;
      Tuple mTuple;
      Data mInterface;
      unsigned int mFlags;
      bool mShuttingDown = false;
};

} // namespace resip
