#pragma once

#include "resip/stack/Connection.hxx"
#include "resip/stack/ssl/TlsEngine.hxx"

#include <memory>

namespace resip
{

class TlsTransport;

// A connection whose bytes pass through a TLS session over memory buffers:
// the socket sees only ciphertext, which this class moves itself (so
// OpenSSL never writes to the descriptor).
class TlsConnection : public Connection
{
   public:
      TlsConnection(TlsTransport& transport, Socket fd, const Tuple& peer, bool outgoing, bool connecting,
                    std::unique_ptr<TlsEngine> engine);

      const TlsEngine& engine() const { return *mEngine; }

   protected:
      bool onReceived(const char* bytes, std::size_t length) override;
      bool onSend(const Data& bytes) override;
      bool holdsMessages() const override { return !mEngine->isConnected(); }

   private:
      void moveOutput();

      std::unique_ptr<TlsEngine> mEngine;
};

} // namespace resip
