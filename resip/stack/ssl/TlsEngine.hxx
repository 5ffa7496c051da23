#pragma once

#include "resip/rutil/Data.hxx"
#include "resip/stack/ssl/OpenSslPtr.hxx"
#include "resip/stack/ssl/SecurityTypes.hxx"

#include <cstddef>
#include <memory>
#include <vector>

namespace resip
{

class Security;

// One TLS session over memory buffers: the owner moves ciphertext between
// the engine and its socket, so OpenSSL never touches a descriptor (no
// SIGPIPE from inside OpenSSL; the owner sends with MSG_NOSIGNAL).
//
// Use, on one thread:
//   feed every received byte to receive(); plaintext comes out;
//   hand plaintext to send(); it is held until the handshake is done;
//   after each call, write takeOutput() to the socket (handshake records,
//   data, alerts, close_notify);
//   when receive() or send() answers false the session is over: write any
//   last output (an alert), then close the socket.
//
// A client checks the server as Security::getTlsVerifyServer() says when the
// engine is made: chain to a trusted root, and a certificate name matching
// the target domain (CertificateNames). Refusals are logged with their
// reason; error() gives it to the owner.
class TlsEngine
{
   public:
      enum class State
      {
         Handshaking,
         Connected,
         Closed, // close_notify sent or received; nothing more is sent
         Failed
      };

      // `targetDomain`: the domain of the URI we resolved (RFC 5922), not the
      // SRV target; it goes into SNI and the name check. For a numeric
      // target pass the address text (no SNI then; the certificate must name
      // the address). `ourDomain`: our certificate and key for it are sent
      // when the server asks and we hold them. `peer` names the peer in log
      // lines (for example the tuple). The ClientHello is ready in
      // takeOutput() on return.
      static std::unique_ptr<TlsEngine> makeClient(const Security& security, const Data& targetDomain,
                                                   const Data& ourDomain, const Data& peer);

      // Serves `ourDomain`'s certificate. Without one the handshake fails
      // (with a level-3 line), as OpenSSL has nothing to offer.
      static std::unique_ptr<TlsEngine> makeServer(const Security& security, const Data& ourDomain,
                                                   SecurityTypes::TlsClientVerificationMode clientVerification,
                                                   const Data& peer);

      ~TlsEngine();
      TlsEngine(const TlsEngine&) = delete;
      TlsEngine& operator=(const TlsEngine&) = delete;

      // Ciphertext from the socket. Decrypted bytes are appended to
      // `plaintext`. False once the session has failed.
      bool receive(const char* bytes, std::size_t length, Data& plaintext);
      bool receive(const Data& bytes, Data& plaintext) { return receive(bytes.data(), bytes.size(), plaintext); }

      // Plaintext for the peer. False when it can no longer be sent (failed
      // or closed); the bytes are dropped then.
      bool send(const char* bytes, std::size_t length);
      bool send(const Data& bytes) { return send(bytes.data(), bytes.size()); }

      // Queues close_notify (after a completed handshake) and stops sending.
      void close();

      bool hasOutput() const;
      // All ciphertext produced so far, for the socket.
      Data takeOutput();

      State state() const { return mState; }
      bool isConnected() const { return mState == State::Connected; }
      bool isClient() const { return mClient; }
      // The peer sent close_notify.
      bool peerClosed() const { return mPeerClosed; }
      // Why the session failed; empty otherwise.
      const Data& error() const { return mError; }

      // Once connected: "TLSv1.3", the cipher suite, the peer certificate's
      // names (empty when it sent none), and the SNI name a server received.
      Data protocolVersion() const;
      Data cipherName() const;
      std::vector<Data> peerNames() const;
      Data serverName() const;

   private:
      TlsEngine(const Security& security, bool client, const Data& peer);

      static int verifyCallback(int preverified, X509_STORE_CTX* ctx);
      int verify(int preverified, X509_STORE_CTX* ctx);

      bool handshake();
      void readPlaintext(Data& plaintext);
      bool writePlaintext(const char* bytes, std::size_t length);
      void fail(const Data& reason);

      SslPtr mSsl;
      BIO* mNetIn = nullptr;  // owned by mSsl
      BIO* mNetOut = nullptr; // owned by mSsl
      bool mClient;
      Data mPeer;
      Data mTargetDomain;
      bool mCheckServer = false;
      bool mNoCredentials = false;
      Data mOurDomain;
      State mState = State::Handshaking;
      bool mPeerClosed = false;
      bool mRefusalLogged = false;
      Data mVerifyError;
      Data mPending;
      Data mError;
};

} // namespace resip
