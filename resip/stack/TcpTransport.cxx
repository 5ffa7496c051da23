/*
 * Puts plain TCP on the shared stream transport: the constructor starts the listener, and the
 * factory hook gives each socket a bare Connection.
 */
#include "resip/stack/TcpTransport.hxx"

#include "resip/rutil/Log.hxx"

namespace resip
{

TcpTransport::TcpTransport(Fifo<Message>& rxFifo, int port, IpVersion version, const Data& interfaceName,
                           AfterSocketCreationFuncPtr socketFunc, unsigned int transportKey, unsigned int flags)
   : TcpBaseTransport(rxFifo, TCP, port, version, interfaceName, socketFunc, transportKey, flags)
{
   // Needs the virtual functions of this class, which a base constructor could not yet reach.
   listen();
   StackLog(LogLevel::Info, "TCP transport " << getTuple() << " ready");
}

std::unique_ptr<Connection> TcpTransport::createConnection(Socket fd, const Tuple& peer, bool outgoing,
                                                           bool connecting)
{
   return std::make_unique<Connection>(*this, fd, peer, outgoing, connecting);
}

} // namespace resip
