#pragma once

#include "resip/rutil/GenericIPAddress.hxx"
#include "resip/rutil/Socket.hxx"
#include "resip/stack/Transport.hxx"

namespace resip
{

// A transport with a socket of its own: opening, the bind loop with port
// retry, poll registration and closing.
class InternalTransport : public Transport
{
   public:
      ~InternalTransport() override;

      Socket getSocket() const { return mFd; }
      void setRcvBufLen(int bytes) override;

      void unregisterFromPollGrp() override;

   protected:
      InternalTransport(Fifo<Message>& rxFifo, TransportType type, IpVersion version, const Data& interfaceName,
                        int port, unsigned int transportKey, unsigned int flags,
                        AfterSocketCreationFuncPtr socketFunc);

      // A socket of the transport's family: close-on-exec, and IPv6-only for
      // IPv6 so an IPv6 transport never takes the IPv4 port too. Throws
      // Transport::Exception.
      Socket openSocket(int sockType);

      // Binds mFd to the interface and port. A port in use moves on to the
      // next one (after 65535 the system picks); any other error throws
      // "Could not use port". Then reads a system-chosen port, makes the
      // socket non-blocking and calls the socket callback.
      void bind();
      // One bind attempt; 0 or the errno. Stream listeners override it to
      // probe for a second instance before binding with port sharing.
      virtual int bindOnce(const GenericIPAddress& address);

      // Asks for a receive buffer of `bytes`, up to net.core.rmem_max, or
      // past it with `force` where the process may (CAP_NET_ADMIN); what the
      // kernel reports then (Linux reports twice what it holds for data), 0
      // on failure.
      int askReceiveBuffer(int bytes, bool force);

      void registerFd(FdPollGrp& grp, FdPollEventMask mask, FdPollItemIf* item);
      FdPollGrp* pollGrp() const { return mPollGrp; }
      AfterSocketCreationFuncPtr socketFunc() const { return mSocketFunc; }
      FdPollItemHandle pollHandle() const { return mPollHandle; }

      Socket mFd = INVALID_SOCKET;

   private:
      AfterSocketCreationFuncPtr mSocketFunc;
      FdPollGrp* mPollGrp = nullptr;
      FdPollItemHandle mPollHandle = 0;
};

} // namespace resip
