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
      bool handshaking() const override { return mEngine->state() == TlsEngine::State::Handshaking; }
      bool holdsPartialInput() const override { return mRecordHeaderBytes != 0 || mRecordBodyLeft != 0; }

   private:
      void moveOutput();
      // Follows the record framing of the received ciphertext, so a record
      // held back part way counts as a message begun.
      void trackRecords(const char* bytes, std::size_t length);

      std::unique_ptr<TlsEngine> mEngine;
      unsigned char mRecordHeader[5] = {};
      std::size_t mRecordHeaderBytes = 0;
      std::size_t mRecordBodyLeft = 0;
};

} // namespace resip
