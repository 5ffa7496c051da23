/*
 * Gives each stream connection a TLS session before it exists as an object: a client engine for a
 * connection we open, a server engine for one we accept. The listener and the connection handling
 * come from the base class, which calls createConnection() with a socket.
 */
#include "resip/stack/TlsTransport.hxx"

#include "resip/rutil/Log.hxx"
#include "resip/stack/TlsConnection.hxx"
#include "resip/stack/ssl/Security.hxx"

#include <sstream>

namespace resip
{

TlsTransport::TlsTransport(Fifo<Message>& rxFifo, int port, IpVersion version, const Data& interfaceName,
                           Security& security, const Data& domain,
                           SecurityTypes::TlsClientVerificationMode clientVerification,
                           AfterSocketCreationFuncPtr socketFunc, unsigned int transportKey, unsigned int flags)
   : TcpBaseTransport(rxFifo, TLS, port, version, interfaceName, socketFunc, transportKey, flags),
     mSecurity(security), mDomain(domain), mClientVerification(clientVerification)
{
   listen();
   if (!mSecurity.hasDomainCert(mDomain))
   {
      StackLog(LogLevel::Warning, "TLS transport " << getTuple() << " has no certificate for '" << mDomain
                                   << "'; incoming connections will fail");
   }
   StackLog(LogLevel::Info, "TLS transport " << getTuple() << " ready");
}

std::unique_ptr<Connection> TlsTransport::createConnection(Socket fd, const Tuple& peer, bool outgoing,
                                                           bool connecting)
{
   std::ostringstream name;
   name << peer;
   std::unique_ptr<TlsEngine> engine;
   if (outgoing)
   {
      const Data target = peer.getTargetDomain().empty() ? peer.presentationFormat() : peer.getTargetDomain();
      // The third argument is our own domain; the second names the server we expect.
      engine = TlsEngine::makeClient(mSecurity, target, mDomain, Data(name.str()));
   }
   else
   {
      engine = TlsEngine::makeServer(mSecurity, mDomain, mClientVerification, Data(name.str()));
   }
   // Until a TlsConnection is built the socket has no other owner here, so a missing engine means
   // closing it at this point. The null result tells the caller that there is no connection.
   if (!engine)
   {
      StackLog(LogLevel::Warning, "no TLS session for " << peer);
      ::resip::closeSocket(fd);
      return nullptr;
   }
   return std::make_unique<TlsConnection>(*this, fd, peer, outgoing, connecting, std::move(engine));
}

} // namespace resip
