/*
 * Runs a TCP listener together with the connections accepted from it or opened for sending. Poll
 * events lead through acceptAll(), and sends without a usable connection through
 * makeOutgoingConnection(); both end in adopt(), which enforces the connection limit and starts
 * polling. mConnections owns the live connections. closeConnection() moves them to mClosed, where
 * they stay valid until the next process() destroys them. That method also enforces the time
 * limits, so it must be called when getTimeTillNextProcessMS() says so.
 */
#include "resip/stack/TcpBaseTransport.hxx"

#include "resip/rutil/Log.hxx"
#include "resip/rutil/Timer.hxx"
#include "resip/stack/ConnectionTerminated.hxx"
#include "resip/stack/TransportFlags.hxx"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

namespace resip
{

namespace
{
constexpr int ListenBacklog = 64;
// Bounds the accept attempts per poll event, so a flood of new connections cannot hold the thread;
// the rest wait for a later event.
constexpr int AcceptBatch = 16;
// Out of descriptors: the listener rests instead of spinning on a socket
// that stays readable.
constexpr std::uint64_t ListenerPauseMs = 100;
constexpr std::uint64_t IdleInboundMs = Limits::IdleInboundConnectionSeconds * 1000ull;
} // namespace

TcpBaseTransport::TcpBaseTransport(Fifo<Message>& rxFifo, TransportType type, int port, IpVersion version,
                                   const Data& interfaceName, AfterSocketCreationFuncPtr socketFunc,
                                   unsigned int transportKey, unsigned int flags)
   : InternalTransport(rxFifo, type, version, interfaceName, port, transportKey, flags, socketFunc),
     mClock(&Timer::getTimeMs)
{
}

TcpBaseTransport::~TcpBaseTransport()
{
   // The connections are closed directly below, not through closeConnection(), so destruction
   // reports no lost transactions and posts no ConnectionTerminated.
   unregisterFromPollGrp();
   // Connections leave the poll group before the transport goes.
   for (Connection* c : mConnections.all()) c->closeSocket();
}

// Used for the listener and for outgoing sockets bound to its port; both need both options, set
// before bind, to share the port.
bool TcpBaseTransport::setReuse(Socket fd)
{
   const int on = 1;
   return ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
          ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0;
}

void TcpBaseTransport::listen()
{
   mFd = openSocket(SOCK_STREAM);
   if (!setReuse(mFd))
   {
      StackLog(LogLevel::Error, "Could not set address reuse on " << getTuple() << ": " << errorText(getErrno()));
      throw Exception("Could not use port", __FILE__, __LINE__);
   }
   bind();
   if (::listen(mFd, ListenBacklog) != 0)
   {
      const int e = getErrno();
      StackLog(LogLevel::Error, "Failed listen " << errorText(e));
      throw Exception("Address already in use", __FILE__, __LINE__);
   }
}

int TcpBaseTransport::bindOnce(const GenericIPAddress& address)
{
   // The probe has no SO_REUSEPORT, so a listener of another instance (or of
   // another transport of ours) makes it fail where the real socket would
   // share the port. Two processes probing the same port within the same
   // instant can both pass; that window is accepted.
   if (address.port() != 0)
   {
      const Socket probe = openSocket(SOCK_STREAM);
      // Lets the probe bind despite remains of old connections in TIME_WAIT; a socket that is
      // listening still makes it fail.
      const int on = 1;
      ::setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      const int rc = ::bind(probe, &address.address(), address.length()) == 0 ? 0 : getErrno();
      ::resip::closeSocket(probe);
      // Only a taken port is decided by the probe. Any other error is left for the real bind below
      // to meet and report.
      if (rc == EADDRINUSE) return rc;
   }
   return InternalTransport::bindOnce(address);
}

void TcpBaseTransport::registerWithPollGrp(FdPollGrp& grp)
{
   registerFd(grp, FPEM_Read, this);
   // Connections adopted while there was no poll group were not started by adopt(), so they are
   // started here.
   for (Connection* c : mConnections.all())
   {
      if (!c->isClosed()) c->start(grp);
   }
}

void TcpBaseTransport::unregisterFromPollGrp()
{
   InternalTransport::unregisterFromPollGrp();
}

void TcpBaseTransport::processPollEvent(FdPollEventMask mask)
{
   // An error event also goes to accept, which fetches the error and gets it logged.
   if (mask & (FPEM_Read | FPEM_Error)) acceptAll();
}

void TcpBaseTransport::acceptAll()
{
   for (int i = 0; i < AcceptBatch && mFd != INVALID_SOCKET; ++i)
   {
      sockaddr_storage from{};
      socklen_t len = sizeof from;
      const Socket fd = ::accept4(mFd, reinterpret_cast<sockaddr*>(&from), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd == INVALID_SOCKET)
      {
         const int e = getErrno();
         // These concern a single attempt, not the listener. Trying again still uses up one turn
         // of the batch, so the loop stays bounded.
         if (e == EINTR || e == ECONNABORTED) continue;
         if (e == EMFILE || e == ENFILE)
         {
            StackLog(LogLevel::Warning, "out of descriptors, " << getTuple() << " stops accepting for " << ListenerPauseMs
                                               << " ms");
            // With an empty mask the listener stays registered but reports no readable state;
            // process() restores FPEM_Read after the pause.
            if (pollGrp()) pollGrp()->modPollItem(pollHandle(), 0);
            mListenerPaused = true;
            mListenerPausedAt = now();
         }
         else if (e != EAGAIN && e != EWOULDBLOCK)
         {
            StackLog(LogLevel::Warning, "accept on " << getTuple() << " failed: " << errorText(e));
         }
         return;
      }
      const auto address = GenericIPAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&from), len);
      if (!address)
      {
         ::resip::closeSocket(fd);
         continue;
      }
      Tuple peer(*address, transport());
      peer.setTransportKey(getKey());
      // A fresh flow key lets send() find exactly this connection again when a destination carries
      // the key.
      peer.setFlowKey(ConnectionManager::nextFlowKey());
      StackLog(LogLevel::Detail, "accepted " << peer << " on " << getTuple());
      adopt(createConnection(fd, peer, false, false));
   }
}

// Picks the connection to give up: the oldest one without a flow, or, only if the caller allows
// it, the oldest of all. Null means that nothing may be closed.
Connection* TcpBaseTransport::victim(bool mayTakeAFlow) const
{
   if (Connection* c = mConnections.oldestWithoutFlow()) return c;
   return mayTakeAFlow ? mConnections.oldest() : nullptr;
}

bool TcpBaseTransport::makeRoom(const Connection& newcomer)
{
   // Each pass closes one connection, and closeConnection() takes it out of mConnections at once,
   // which is what brings the loop to its end.
   while (mConnections.isFull())
   {
      // An inbound newcomer has proven nothing yet: it never displaces a
      // registration or call.
      Connection* c = victim(newcomer.isOutgoing());
      if (!c)
      {
         StackLog(LogLevel::Warning, getTuple() << " holds " << mConnections.size() << " connections carrying flows; refusing "
                                << newcomer.peer());
         return false;
      }
      StackLog(LogLevel::Info, getTuple() << " holds " << mConnections.size() << " connections; closing " << c->peer());
      closeConnection(*c, "connection limit");
   }
   return true;
}

Connection* TcpBaseTransport::adopt(std::unique_ptr<Connection> connection)
{
   if (!connection) return nullptr;
   if (!makeRoom(*connection)) return nullptr; // the destructor closes its socket
   // Ownership passes to mConnections here; c only observes. Without a poll group the connection
   // waits for registerWithPollGrp() to start it.
   Connection* c = mConnections.add(std::move(connection));
   if (pollGrp() && !c->start(*pollGrp()))
   {
      StackLog(LogLevel::Warning, "poll group refused the connection to " << c->peer() << ": " << errorText(getErrno()));
      closeConnection(*c, "not pollable");
      return nullptr;
   }
   return c;
}

Connection* TcpBaseTransport::makeOutgoingConnection(const Tuple& dest, TransportFailure::Reason& reason,
                                                     int& subCode, bool randomPort)
{
   StackLog(LogLevel::Detail, "makeOutgoingConnection:" << dest << "rnd:" << randomPort);
   const int family = dest.ipVersion() == V6 ? AF_INET6 : AF_INET;
   Socket fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
   if (fd == INVALID_SOCKET)
   {
      StackLog(LogLevel::Info, "Failed to create a socket " << errorText(getErrno()));
      // The failure may come from a lack of descriptors, so one connection is given up, even one
      // carrying a flow, and the socket call is repeated once.
      if (Connection* c = victim(true)) closeConnection(*c, "out of descriptors");
      fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd == INVALID_SOCKET)
      {
         subCode = getErrno();
         StackLog(LogLevel::Warning, "Error in finding free filedescriptor to use. " << errorText(subCode));
         reason = TransportFailure::NoSocket;
         return nullptr;
      }
   }
   if (family == AF_INET6)
   {
      const int on = 1;
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
   }
   const int on = 1;
   ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
   StackLog(LogLevel::Detail, "Opening new connection to " << dest);

   if (!(getFlags() & RESIP_TRANSPORT_FLAG_NOBIND))
   {
      GenericIPAddress source = getTuple().toGenericIPAddress();
      // The first attempt uses the listener's own port as source; port 0 lets the kernel choose.
      // With a listener on 5060, connections to different peers can all leave from 5060, but a
      // second one to the same peer address and port cannot and needs the random port.
      source.setPort(static_cast<std::uint16_t>(randomPort ? 0 : port()));
      // The listener shares its port only with sockets that also set both
      // options (Linux).
      const bool ok = setReuse(fd) && ::bind(fd, &source.address(), source.length()) == 0;
      if (!ok)
      {
         // errno is saved before the socket is closed, as closing may overwrite it.
         const int e = getErrno();
         StackLog(LogLevel::Warning, "Error in binding to source interface address. Err:" << e << " '" << errorText(e) << "'");
         ::resip::closeSocket(fd);
         if (e == EADDRINUSE && !randomPort)
         {
            StackLog(LogLevel::Info, "Retry with random local port");
            // Recurses at most once, because the retry passes randomPort as true and this branch
            // requires it to be false.
            return makeOutgoingConnection(dest, reason, subCode, true);
         }
         subCode = e;
         reason = TransportFailure::BindError;
         return nullptr;
      }
   }
   // Must precede connect(), which would otherwise block the thread until the peer answers.
   if (!makeSocketNonBlocking(fd))
   {
      ::resip::closeSocket(fd);
      throw Exception("Failed to configure connected socket", __FILE__, __LINE__);
   }
   if (socketFunc()) socketFunc()(fd, transport(), __FILE__, __LINE__);

   bool connecting = false;
   if (::connect(fd, &dest.getSockaddr(), dest.length()) != 0)
   {
      const int e = getErrno();
      // An interrupted connect() carries on in the background, so EINTR counts as connecting too.
      if (e == EINPROGRESS || e == EALREADY || e == EAGAIN || e == EWOULDBLOCK || e == EINTR)
      {
         connecting = true;
      }
      else
      {
         StackLog(LogLevel::Info, "Error on TCP connect to " << dest << ", err=" << e << ": " << errorText(e));
         ::resip::closeSocket(fd);
         // Linux reports a taken 4-tuple as EADDRNOTAVAIL.
         if ((e == EADDRINUSE || e == EADDRNOTAVAIL) && !randomPort)
         {
            StackLog(LogLevel::Info, "Retry with random local port");
            return makeOutgoingConnection(dest, reason, subCode, true);
         }
         subCode = e;
         reason = TransportFailure::ConnectError;
         return nullptr;
      }
   }
   Tuple peer = dest;
   peer.setTransportKey(getKey());
   // Replaces the flow key copied from dest, which may name a connection that is gone.
   peer.setFlowKey(ConnectionManager::nextFlowKey());
   // If adopt() turns the connection down, the result is null and reason is untouched, so send()
   // reports its initial value, Failure.
   return adopt(createConnection(fd, peer, true, connecting));
}

void TcpBaseTransport::send(const Tuple& destination, const Data& bytes, std::uint64_t transactionSerial)
{
   if (isShuttingDown())
   {
      transportFailure(transactionSerial, TransportFailure::Failure);
      return;
   }
   Connection* c = nullptr;
   // The flow named by the destination comes first. If it is gone or closed, a connection to the
   // same peer will do, and only then is a new one opened.
   if (destination.getFlowKey() != 0) c = mConnections.findByFlow(destination.getFlowKey());
   if (c && c->isClosed()) c = nullptr;
   if (!c) c = mConnections.findByPeer(destination);
   if (!c)
   {
      TransportFailure::Reason reason = TransportFailure::Failure;
      int subCode = 0;
      try
      {
         c = makeOutgoingConnection(destination, reason, subCode);
      }
      catch (const Exception& e)
      {
         StackLog(LogLevel::Warning, "connection to " << destination << " failed: " << e);
      }
      if (!c)
      {
         transportFailure(transactionSerial, reason);
         return;
      }
   }
   if (!c->write(bytes, transactionSerial)) transportFailure(transactionSerial, TransportFailure::Failure);
}

void TcpBaseTransport::closeConnection(Connection& connection, const char* why)
{
   // Makes a repeated close harmless: once removed from mConnections, a connection is neither
   // reported nor posted a second time.
   if (!mConnections.findByFlow(connection.flowKey())) return;
   StackLog(LogLevel::Detail, "closing " << connection.peer() << ": " << why);
   connection.closeSocket();
   // Each transaction whose bytes were still waiting learns that its connection is lost.
   for (std::uint64_t serial : connection.takeUnsentSerials())
   {
      transportFailure(serial, TransportFailure::ConnectionLost);
   }
   postToController(std::make_unique<ConnectionTerminated>(connection.peer()));
   // Kept, not destroyed, because callers such as adopt() and makeRoom() still hold a pointer or
   // reference to it.
   if (auto owned = mConnections.remove(connection.flowKey())) mClosed.push_back(std::move(owned));
}

void TcpBaseTransport::closeTcpConnections()
{
   for (Connection* c : mConnections.all())
   {
      // A last attempt to write what is queued; whatever remains unsent is reported as lost by
      // closeConnection().
      c->flushNow();
      closeConnection(*c, "closing all connections");
   }
}

void TcpBaseTransport::shutdown()
{
   InternalTransport::shutdown();
   // The listener leaves the poll group while its descriptor is still open, since the number could
   // be reused once closed.
   unregisterFromPollGrp();
   ::resip::closeSocket(mFd);
   mFd = INVALID_SOCKET;
   closeTcpConnections();
}

bool TcpBaseTransport::isFinished() const
{
   return isShuttingDown() && mConnections.size() == 0;
}

void TcpBaseTransport::process()
{
   // Pointers to connections closed since the last call end here.
   mClosed.clear();
   const std::uint64_t t = now();
   if (mListenerPaused && t - mListenerPausedAt >= ListenerPauseMs && mFd != INVALID_SOCKET)
   {
      mListenerPaused = false;
      if (pollGrp()) pollGrp()->modPollItem(pollHandle(), FPEM_Read);
   }
   for (Connection* c : mConnections.idleInbound(t, IdleInboundMs)) closeConnection(*c, "idle");
   for (Connection* c : mConnections.all())
   {
      if (const char* why = c->overdue(t))
      {
         StackLog(LogLevel::Warning, "closing " << c->peer() << ": " << why);
         closeConnection(*c, why);
      }
   }
}

std::optional<std::uint64_t> TcpBaseTransport::getTimeTillNextProcessMS() const
{
   // Asks for an immediate process() so that closed connections are released.
   if (!mClosed.empty()) return 0;
   const std::uint64_t t = now();
   std::optional<std::uint64_t> next;
   if (mListenerPaused)
   {
      // Paused 30 ms ago leaves 70 ms to wait; the comparison keeps the unsigned difference from
      // wrapping.
      next = t - mListenerPausedAt >= ListenerPauseMs ? 0 : ListenerPauseMs - (t - mListenerPausedAt);
   }
   for (Connection* c : mConnections.all())
   {
      if (const auto due = c->deadline())
      {
         const std::uint64_t left = *due > t ? *due - t : 0;
         if (!next || left < *next) next = left;
      }
      // Outgoing connections have no idle limit, only the deadline handled above.
      if (c->isOutgoing()) continue;
      // Activity stamped later than t counts as age 0 instead of wrapping to a huge age.
      const std::uint64_t age = t >= c->lastActivity() ? t - c->lastActivity() : 0;
      const std::uint64_t left = age >= IdleInboundMs ? 0 : IdleInboundMs - age;
      if (!next || left < *next) next = left;
   }
   return next;
}

} // namespace resip
