/*
 * Manages a transport's socket from creation to close. openSocket only returns the descriptor,
 * which has to be stored in mFd before bind, askReceiveBuffer or registerFd can use it. A failure
 * to create or bind the socket is logged and thrown, while a refused buffer size or poll
 * registration is only logged.
 */
#include "resip/stack/InternalTransport.hxx"

#include "resip/rutil/Log.hxx"
#include "resip/stack/TransportFlags.hxx"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

namespace resip
{

InternalTransport::InternalTransport(Fifo<Message>& rxFifo, TransportType type, IpVersion version,
                                     const Data& interfaceName, int port, unsigned int transportKey,
                                     unsigned int flags, AfterSocketCreationFuncPtr socketFunc)
   : Transport(rxFifo, type, version, interfaceName, port, transportKey, flags), mSocketFunc(socketFunc)
{
}

InternalTransport::~InternalTransport()
{
   // Must come before the close: the system may reuse the descriptor number at once, while the
   // poll group would still hold an item for it. Though virtual, the call runs this class's
   // version here, even if a derived class overrides it.
   unregisterFromPollGrp();
   closeSocket(mFd);
}

Socket InternalTransport::openSocket(int sockType)
{
   const bool v6 = ipVersion() == V6;
   const Socket fd = ::socket(v6 ? AF_INET6 : AF_INET, sockType | SOCK_CLOEXEC, 0);
   if (fd == INVALID_SOCKET)
   {
      // Saved first, because logging may itself change errno.
      const int e = getErrno();
      StackLog(LogLevel::Error, "Could not create a socket: " << errorText(e));
      throw Exception("Could not create socket", __FILE__, __LINE__);
   }
   if (v6)
   {
      const int on = 1;
      if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0)
      {
         StackLog(LogLevel::Warning, "IPV6_V6ONLY refused: " << errorText(getErrno()));
      }
   }
   return fd;
}

int InternalTransport::bindOnce(const GenericIPAddress& address)
{
   return ::bind(mFd, &address.address(), address.length()) == 0 ? 0 : getErrno();
}

void InternalTransport::bind()
{
   GenericIPAddress address = getTuple().toGenericIPAddress();
   int port = this->port();
   StackLog(LogLevel::Detail, "Binding to " << address.addressText() << ":" << port << " fd=" << mFd);
   // With NOBIND only the loop is skipped. The steps below still run, so a non-zero configured
   // port is recorded as it stands.
   if (!(getFlags() & RESIP_TRANSPORT_FLAG_NOBIND))
   {
      // Ends with a successful bind or an error other than EADDRINUSE. Starting at 5060 with 5060
      // and 5061 taken, it binds 5062.
      for (;;)
      {
         address.setPort(static_cast<std::uint16_t>(port));
         const int e = bindOnce(address);
         if (e == 0) break;
         if (e == EADDRINUSE)
         {
            StackLog(LogLevel::Error, address.addressText() << " already in use trying next one: " << port + 1);
            // Past the last port the system picks one, which cannot be in use.
            port = port >= 65535 ? 0 : port + 1;
            continue;
         }
         StackLog(LogLevel::Error, "Could not bind to " << address.addressText());
         throw Exception("Could not use port", __FILE__, __LINE__);
      }
   }
   // Port 0 was either configured or reached by the loop after 65535, so the number the system
   // chose has to be read back before it is recorded.
   if (port == 0)
   {
      sockaddr_storage bound{};
      socklen_t len = sizeof bound;
      if (::getsockname(mFd, reinterpret_cast<sockaddr*>(&bound), &len) != 0)
      {
         const int e = getErrno();
         StackLog(LogLevel::Error, "getsockname failed, error=" << e);
         throw Exception("Could not query port", __FILE__, __LINE__);
      }
      const auto actual = GenericIPAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&bound), len);
      if (actual) port = actual->port();
   }
   setBoundPort(port);
   if (!makeSocketNonBlocking(mFd))
   {
      const int e = getErrno();
      StackLog(LogLevel::Error, "Could not make socket non-blocking " << e);
      throw Exception("Failed making socket non-blocking", __FILE__, __LINE__);
   }
   // Comes last, so the callback gets a socket that is already non-blocking and, unless NOBIND is
   // set, bound.
   if (mSocketFunc) mSocketFunc(mFd, transport(), __FILE__, __LINE__);
}

void InternalTransport::setRcvBufLen(int bytes)
{
   const int effective = askReceiveBuffer(bytes, true);
   if (effective == 0) return;
   StackLog(LogLevel::Detail, "receive buffer of " << getTuple() << " asked " << bytes << " effective " << effective);
}

int InternalTransport::askReceiveBuffer(int bytes, bool force)
{
   // Without `force` the first test is true at once and only SO_RCVBUF is tried. With it,
   // SO_RCVBUF is the fallback for when SO_RCVBUFFORCE fails.
   if ((!force || ::setsockopt(mFd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0) &&
       ::setsockopt(mFd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0)
   {
      StackLog(LogLevel::Warning, "SO_RCVBUF " << bytes << " refused: " << errorText(getErrno()));
      return 0;
   }
   // Stays 0 if the query below fails, which setRcvBufLen treats like a refusal.
   int effective = 0;
   socklen_t len = sizeof effective;
   ::getsockopt(mFd, SOL_SOCKET, SO_RCVBUF, &effective, &len);
   return effective;
}

void InternalTransport::registerFd(FdPollGrp& grp, FdPollEventMask mask, FdPollItemIf* item)
{
   unregisterFromPollGrp();
   mPollHandle = grp.registerFd(mFd, mask, item);
   // mPollGrp is still null here, so after a refusal a later unregisterFromPollGrp does nothing.
   if (mPollHandle == 0)
   {
      StackLog(LogLevel::Error, "poll group refused the socket of " << getTuple() << ": " << errorText(getErrno()));
      return;
   }
   mPollGrp = &grp;
}

void InternalTransport::unregisterFromPollGrp()
{
   // Both fields are reset afterwards, so a repeated call, such as the destructor's after an
   // explicit one, does nothing.
   if (mPollGrp && mPollHandle) mPollGrp->delPollItem(mPollHandle);
   mPollGrp = nullptr;
   mPollHandle = 0;
}

} // namespace resip
