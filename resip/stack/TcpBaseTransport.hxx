#pragma once

#include "resip/stack/ConnectionManager.hxx"
#include "resip/stack/InternalTransport.hxx"
#include "resip/stack/TransportFailure.hxx"

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace resip
{

// Common part of the stream transports: the listener, accepting, outgoing
// connections, sending by flow, and closing connections.
//
// The listener sets SO_REUSEADDR and SO_REUSEPORT so that outgoing
// connections can be bound to the listening port (Linux refuses that
// otherwise). Port sharing would also let a second listener of the same
// user take the port, so every bind attempt first binds a probe socket
// without SO_REUSEPORT: its EADDRINUSE moves the bind loop on.
//
// Every connection that closes, for whatever reason, produces one
// ConnectionTerminated for the transaction users.
class TcpBaseTransport : public InternalTransport, private FdPollItemIf
{
   public:
      ~TcpBaseTransport() override;

      void registerWithPollGrp(FdPollGrp& grp) override;
      void unregisterFromPollGrp() override;
      void send(const Tuple& destination, const Data& bytes, std::uint64_t transactionSerial) override;
      void process() override;
      std::optional<std::uint64_t> getTimeTillNextProcessMS() const override;
      void closeTcpConnections() override;
      // Closes the listener and every connection (after one last attempt to
      // write what is queued); finished at once.
      void shutdown() override;
      bool isFinished() const override;

      // A new connection to `dest`, bound to our address and, unless
      // `randomPort`, our listening port. Null on failure, with `reason`
      // set and `subCode` the errno.
      Connection* makeOutgoingConnection(const Tuple& dest, TransportFailure::Reason& reason, int& subCode,
                                         bool randomPort = false);

      ConnectionManager& connectionManager() { return mConnections; }
      const ConnectionManager& connectionManager() const { return mConnections; }

      // Monotonic milliseconds for connection ages; tests inject one.
      using Clock = std::function<std::uint64_t()>;
      void setClock(Clock clock) { mClock = std::move(clock); }
      std::uint64_t now() const { return mClock(); }

      // --- for connections ---
      void deliver(std::string_view message, const Tuple& peer) { deliverReceived(message, peer); }
      // Closes `connection` now (socket, ConnectionTerminated, failures for
      // unsent messages) and deletes it at the next housekeeping.
      void closeConnection(Connection& connection, const char* why);
      // Connections queue writes through here so tests can count them.
      FdPollGrp* connectionPollGrp() const { return pollGrp(); }

   protected:
      TcpBaseTransport(Fifo<Message>& rxFifo, TransportType type, int port, IpVersion version,
                       const Data& interfaceName, AfterSocketCreationFuncPtr socketFunc, unsigned int transportKey,
                       unsigned int flags);

      // Opens, binds (with the probe) and listens. Call from the subclass
      // constructor.
      void listen();
      int bindOnce(const GenericIPAddress& address) override;

      // The connection object for a socket (TLS wraps it in a session).
      virtual std::unique_ptr<Connection> createConnection(Socket fd, const Tuple& peer, bool outgoing,
                                                           bool connecting) = 0;

   private:
      void processPollEvent(FdPollEventMask mask) override;
      void acceptAll();
      Connection* adopt(std::unique_ptr<Connection> connection);
      // Closes connections until `newcomer` fits; false when it must be
      // refused instead (only established flows left, newcomer inbound).
      bool makeRoom(const Connection& newcomer);
      // The connection to close for room: one without a flow, else (for
      // our own newcomers only) the least recently active.
      Connection* victim(bool mayTakeAFlow) const;
      // SO_REUSEADDR + SO_REUSEPORT; false with errno set.
      static bool setReuse(Socket fd);

      ConnectionManager mConnections;
      std::vector<std::unique_ptr<Connection>> mClosed;
      Clock mClock;
      bool mListenerPaused = false;
      std::uint64_t mListenerPausedAt = 0;
};

} // namespace resip
