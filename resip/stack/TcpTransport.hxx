#pragma once

#include "resip/stack/TcpBaseTransport.hxx"

namespace resip
{

// SIP over plain TCP.
class TcpTransport : public TcpBaseTransport
{
   public:
      // Opens, binds (a port in use moves on to the next) and listens on the
      // caller's thread; throws Transport::Exception.
      TcpTransport(Fifo<Message>& rxFifo, int port, IpVersion version, const Data& interfaceName,
                   AfterSocketCreationFuncPtr socketFunc = nullptr, unsigned int transportKey = 0,
                   unsigned int flags = 0);

   protected:
      std::unique_ptr<Connection> createConnection(Socket fd, const Tuple& peer, bool outgoing,
                                                   bool connecting) override;
};

} // namespace resip
