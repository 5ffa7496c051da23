#pragma once

#include "resip/stack/TcpBaseTransport.hxx"
#include "resip/stack/ssl/SecurityTypes.hxx"

namespace resip
{

class Security;

// SIP over TLS: a TCP transport whose connections run a TLS session
// (TlsEngine). As a server it presents `domain`'s certificate from
// Security; without one it still listens, and incoming handshakes fail
// (logged) while outgoing connections work. As a client it checks the
// server as Security::getTlsVerifyServer() says, against the target
// domain of the destination tuple (else its address).
class TlsTransport : public TcpBaseTransport
{
   public:
      TlsTransport(Fifo<Message>& rxFifo, int port, IpVersion version, const Data& interfaceName,
                   Security& security, const Data& domain,
                   SecurityTypes::TlsClientVerificationMode clientVerification = SecurityTypes::None,
                   AfterSocketCreationFuncPtr socketFunc = nullptr, unsigned int transportKey = 0,
                   unsigned int flags = 0);

      const Data& domain() const { return mDomain; }

   protected:
      std::unique_ptr<Connection> createConnection(Socket fd, const Tuple& peer, bool outgoing,
                                                   bool connecting) override;

   private:
      Security& mSecurity;
      Data mDomain;
      SecurityTypes::TlsClientVerificationMode mClientVerification;
};

} // namespace resip
