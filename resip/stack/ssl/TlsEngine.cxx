/*
 * Runs one TLS session, as client or server, entirely in memory: one BIO holds incoming
 * ciphertext, another outgoing. receive() fills the first, drives the handshake while it lasts,
 * then decrypts what is complete. send() encrypts at once, or queues until the handshake ends, and
 * takeOutput() drains what OpenSSL produced. mState steers all this, and Failed is final.
 * Certificates are judged by a callback inside the handshake, which leaves its reason in
 * mVerifyError for handshake() to report.
 */
#include "resip/stack/ssl/TlsEngine.hxx"

#include "resip/rutil/Log.hxx"
#include "resip/stack/ssl/CertificateNames.hxx"
#include "resip/stack/ssl/OpenSslError.hxx"
#include "resip/stack/ssl/Security.hxx"

#include <openssl/x509_vfy.h>

#include <algorithm>
#include <string>

namespace resip
{

namespace
{

// The BIO and SSL calls take an int length, and 1,073,741,824 fits a 32-bit int. A 3 GiB buffer
// would not, so it goes through in three pieces.
constexpr std::size_t MaxChunk = 1u << 30;

Data subjectText(X509* cert)
{
   if (!cert) return Data("(none)");
   // X509_NAME_oneline stops at the buffer size, terminator included, so a long subject is cut
   // short in the log.
   char buf[256] = {};
   X509_NAME_oneline(X509_get_subject_name(cert), buf, sizeof(buf));
   return Data(buf);
}

} // namespace

TlsEngine::TlsEngine(const Security& security, bool client, const Data& peer)
   : mClient(client),
     mPeer(Log::escapeCrLf(peer))
{
   // Errors left on this thread's queue by other OpenSSL work would otherwise show up in the
   // reason taken below.
   OpenSslError::clear();
   mSsl.reset(SSL_new(client ? security.getClientContext() : security.getServerContext()));
   BIO* in = BIO_new(BIO_s_mem());
   BIO* out = BIO_new(BIO_s_mem());
   if (!mSsl || !in || !out)
   {
      // Until SSL_set_bio succeeds in handing them over, the BIOs belong to this constructor.
      // BIO_free accepts null, so it does not matter which of the three creations failed.
      BIO_free(in);
      BIO_free(out);
      fail("could not create a TLS session: " + OpenSslError::take());
      return;
   }
   // An empty buffer means "wait for more", never end of stream.
   BIO_set_mem_eof_return(in, -1);
   BIO_set_mem_eof_return(out, -1);
   // From here mSsl owns both BIOs; mNetIn and mNetOut are plain borrowed pointers and must not be
   // freed.
   SSL_set_bio(mSsl.get(), in, out);
   mNetIn = in;
   mNetOut = out;
   // verifyCallback() finds the engine through this pointer. It stays valid because the engine can
   // be neither copied nor moved.
   SSL_set_app_data(mSsl.get(), this);
}

TlsEngine::~TlsEngine() = default;

std::unique_ptr<TlsEngine> TlsEngine::makeClient(const Security& security, const Data& targetDomain,
                                                 const Data& ourDomain, const Data& peer)
{
   std::unique_ptr<TlsEngine> e(new TlsEngine(security, true, peer));
   // Callers get a failed engine, not a null pointer, so they must look at state() or error().
   if (e->mState == State::Failed) return e;
   SSL* ssl = e->mSsl.get();
   e->mTargetDomain = targetDomain;
   e->mOurDomain = ourDomain;
   SSL_set_connect_state(ssl);
   // The result is ignored because a client may go without a certificate; makeServer() does keep
   // it.
   if (!ourDomain.empty()) security.useDomainCredentials(ssl, ourDomain);
   // SNI carries host names only, never an address.
   if (!targetDomain.empty() && !CertificateNames::isAddress(targetDomain) &&
       SSL_set_tlsext_host_name(ssl, targetDomain.c_str()) != 1)
   {
      e->fail("target domain unusable as server name: " + Log::escapeCrLf(targetDomain));
      return e;
   }
   // Read once and stored, so that the verify mode and the later log line agree even if the global
   // setting changes.
   e->mCheckServer = Security::getTlsVerifyServer();
   SSL_set_verify(ssl, e->mCheckServer ? SSL_VERIFY_PEER : SSL_VERIFY_NONE,
                  e->mCheckServer ? &TlsEngine::verifyCallback : nullptr);
   // With no input yet, this first step writes the ClientHello to mNetOut and stops wanting more
   // data, so the state normally stays Handshaking.
   e->handshake();
   return e;
}

std::unique_ptr<TlsEngine> TlsEngine::makeServer(const Security& security, const Data& ourDomain,
                                                 SecurityTypes::TlsClientVerificationMode clientVerification,
                                                 const Data& peer)
{
   std::unique_ptr<TlsEngine> e(new TlsEngine(security, false, peer));
   if (e->mState == State::Failed) return e;
   SSL* ssl = e->mSsl.get();
   e->mOurDomain = ourDomain;
   SSL_set_accept_state(ssl);
   // Missing credentials do not stop the session here. The flag lets handshake() name the likely
   // cause once OpenSSL gives up.
   e->mNoCredentials = !security.useDomainCredentials(ssl, ourDomain);
   int mode = SSL_VERIFY_NONE;
   // SSL_VERIFY_PEER alone accepts a client that sends no certificate; the extra flag for
   // Mandatory turns that into a handshake failure.
   if (clientVerification == SecurityTypes::Optional) mode = SSL_VERIFY_PEER;
   if (clientVerification == SecurityTypes::Mandatory) mode = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
   SSL_set_verify(ssl, mode, mode == SSL_VERIFY_NONE ? nullptr : &TlsEngine::verifyCallback);
   return e;
}

int TlsEngine::verifyCallback(int preverified, X509_STORE_CTX* ctx)
{
   auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
   auto* self = ssl ? static_cast<TlsEngine*>(SSL_get_app_data(ssl)) : nullptr;
   // Without an engine to decide, the certificate is refused.
   return self ? self->verify(preverified, ctx) : 0;
}

int TlsEngine::verify(int preverified, X509_STORE_CTX* ctx)
{
   const int depth = X509_STORE_CTX_get_error_depth(ctx);
   X509* cert = X509_STORE_CTX_get_current_cert(ctx);
   // OpenSSL calls this for the certificates of the chain, and returning 0 ends the handshake. The
   // first reason is kept, since a later one could hide the cause.
   if (!preverified)
   {
      if (mVerifyError.empty())
      {
         mVerifyError = Data("certificate verify failed: ") +
                        X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx)) + " (depth " +
                        Data(depth) + ", subject " + Log::escapeCrLf(subjectText(cert)) + ")";
         StackLog(LogLevel::Error, "TLS certificate of " << (mClient ? "server " : "client ") << mPeer << " refused: "
                                           << mVerifyError);
         mRefusalLogged = true;
      }
      return 0;
   }
   // Depth 0 is the peer's own certificate; names on the issuers above it do not count. Servers do
   // not compare client names here.
   if (depth == 0 && mClient)
   {
      const CertificateNames names(cert);
      if (!names.matches(mTargetDomain))
      {
         StackLog(LogLevel::Error, "Certificate name mismatch: trying to connect to <" << Log::escapeCrLf(mTargetDomain)
                                                                         << "> remote cert domain(s) are <"
                                                                         << Log::escapeCrLf(names.joined()) << ">");
         mRefusalLogged = true;
         mVerifyError = "certificate name mismatch";
         X509_STORE_CTX_set_error(ctx, X509_V_ERR_HOSTNAME_MISMATCH);
         return 0;
      }
   }
   return 1;
}

bool TlsEngine::handshake()
{
   OpenSslError::clear();
   const int r = SSL_do_handshake(mSsl.get());
   if (r == 1)
   {
      // The state must change before queued data is written, so that a failure in writePlaintext()
      // can still replace it with Failed.
      mState = State::Connected;
      StackLog(LogLevel::Detail, "TLS " << (mClient ? "to " : "from ") << mPeer << " up: " << protocolVersion() << " "
                         << cipherName() << (mClient && !mCheckServer ? " (server not verified)" : ""));
      if (!mPending.empty())
      {
         // Moved to a local first, because fail() clears mPending and would pull the bytes away
         // during the write.
         const Data pending = std::move(mPending);
         mPending.clear();
         return writePlaintext(pending.data(), pending.size());
      }
      return true;
   }
   const int err = SSL_get_error(mSsl.get(), r);
   // Waiting for the peer's next records is progress, not an error, hence true.
   if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return true;
   Data reason = mVerifyError.empty() ? OpenSslError::take() : mVerifyError;
   if (reason.empty()) reason = "connection closed during the handshake";
   if (!mClient && mNoCredentials)
   {
      reason = "no certificate and key for domain " + Log::escapeCrLf(mOurDomain) + " (" + reason + ")";
   }
   fail(reason);
   return false;
}

void TlsEngine::readPlaintext(Data& plaintext)
{
   char buf[16 * 1024];
   for (;;)
   {
      // SSL_get_error also looks at the error queue, so a stale entry could make a plain wait look
      // like a failure.
      OpenSslError::clear();
      const int n = SSL_read(mSsl.get(), buf, sizeof(buf));
      if (n > 0)
      {
         // One read returns at most one buffer: 40,000 waiting bytes need at least three passes
         // before the loop ends on SSL_ERROR_WANT_READ.
         plaintext.append(buf, static_cast<Data::size_type>(n));
         continue;
      }
      const int err = SSL_get_error(mSsl.get(), n);
      if (err == SSL_ERROR_WANT_READ) return;
      if (err == SSL_ERROR_ZERO_RETURN)
      {
         mPeerClosed = true;
         // If close() ran earlier, our close_notify is already out and the state stays as it is.
         if (mState == State::Connected)
         {
            // Answer with our own close_notify.
            SSL_shutdown(mSsl.get());
            mState = State::Closed;
         }
         StackLog(LogLevel::Detail, "TLS " << (mClient ? "to " : "from ") << mPeer << ": peer closed the session");
         return;
      }
      Data reason = OpenSslError::take();
      fail(reason.empty() ? Data("read failed") : reason);
      return;
   }
}

bool TlsEngine::writePlaintext(const char* bytes, std::size_t length)
{
   OpenSslError::clear();
   while (length > 0)
   {
      const std::size_t chunk = std::min(length, MaxChunk);
      // A memory sink takes every byte, so a write is never partial.
      const int n = SSL_write(mSsl.get(), bytes, static_cast<int>(chunk));
      if (n <= 0)
      {
         Data reason = OpenSslError::take();
         fail(reason.empty() ? Data("write failed") : reason);
         return false;
      }
      bytes += n;
      length -= static_cast<std::size_t>(n);
   }
   return true;
}

bool TlsEngine::receive(const char* bytes, std::size_t length, Data& plaintext)
{
   if (mState == State::Failed) return false;
   while (length > 0)
   {
      const std::size_t chunk = std::min(length, MaxChunk);
      if (BIO_write(mNetIn, bytes, static_cast<int>(chunk)) != static_cast<int>(chunk))
      {
         fail("out of memory");
         return false;
      }
      bytes += chunk;
      length -= chunk;
   }
   // The last handshake bytes may arrive together with application data, so a handshake completed
   // here goes straight on to reading.
   if (mState == State::Handshaking && !handshake()) return false;
   // Also after our close_notify: the peer may still be sending.
   if (mState != State::Handshaking && SSL_is_init_finished(mSsl.get())) readPlaintext(plaintext);
   return mState != State::Failed;
}

bool TlsEngine::send(const char* bytes, std::size_t length)
{
   switch (mState)
   {
      case State::Handshaking:
         mPending.append(bytes, length);
         return true;
      case State::Connected:
         return writePlaintext(bytes, length);
      case State::Closed:
      case State::Failed:
         break;
   }
   return false;
}

void TlsEngine::close()
{
   if (mState == State::Connected)
   {
      OpenSslError::clear();
      SSL_shutdown(mSsl.get());
      OpenSslError::clear();
      mState = State::Closed;
   }
   else if (mState == State::Handshaking)
   {
      // No close_notify is queued this early. Leaving Handshaking also stops receive() from
      // resuming the handshake.
      mPending.clear();
      mState = State::Closed;
   }
}

bool TlsEngine::hasOutput() const
{
   return mNetOut && BIO_ctrl_pending(mNetOut) > 0;
}

Data TlsEngine::takeOutput()
{
   std::string out;
   if (!mNetOut) return Data(std::move(out));
   // Works after a failure too, so a final alert can still be collected.
   while (const std::size_t pending = BIO_ctrl_pending(mNetOut))
   {
      const std::size_t start = out.size();
      const int want = static_cast<int>(std::min(pending, MaxChunk));
      out.resize(start + static_cast<std::size_t>(want));
      const int n = BIO_read(mNetOut, out.data() + start, want);
      // Trims the space reserved but not filled; a result of -1 takes the string back to its old
      // length.
      out.resize(start + static_cast<std::size_t>(std::max(n, 0)));
      if (n <= 0) break;
   }
   return Data(std::move(out));
}

void TlsEngine::fail(const Data& reason)
{
   mState = State::Failed;
   mPending.clear();
   mError = Log::escapeCrLf(reason);
   // A refused certificate has had its own line already.
   if (!mRefusalLogged)
   {
      StackLog(LogLevel::Warning, "TLS " << (mClient ? "to " : "from ") << mPeer << " failed: " << mError);
   }
}

Data TlsEngine::protocolVersion() const
{
   return mSsl ? Data(SSL_get_version(mSsl.get())) : Data::Empty;
}

Data TlsEngine::cipherName() const
{
   const char* name = mSsl ? SSL_get_cipher_name(mSsl.get()) : nullptr;
   return name ? Data(name) : Data::Empty;
}

std::vector<Data> TlsEngine::peerNames() const
{
   if (!mSsl) return {};
   return CertificateNames(SSL_get0_peer_certificate(mSsl.get())).names();
}

Data TlsEngine::serverName() const
{
   const char* name = mSsl ? SSL_get_servername(mSsl.get(), TLSEXT_NAMETYPE_host_name) : nullptr;
   return name ? Data(name) : Data::Empty;
}

} // namespace resip
