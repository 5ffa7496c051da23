#pragma once

#include "resip/rutil/BaseException.hxx"
#include "resip/rutil/Data.hxx"
#include "resip/stack/ssl/OpenSslPtr.hxx"

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace resip
{

// The TLS settings and key material every TLS transport of a stack shares:
// the trusted roots, our domains' certificates and private keys, and the
// client and server contexts built over them.
//
// Both contexts negotiate TLS 1.2 or newer. The cipher list applies to
// TLS 1.2; TLS 1.3 keeps OpenSSL's own suites. Trusted roots are the system
// store, every root_cert_*.pem of the certificate folder, and whatever is
// added later. Roots and domain material may be added from another thread
// while handshakes run on the stack thread.
//
// Private keys and pass phrases are never written to the log or put into an
// exception text.
class Security
{
   public:
      class Exception : public BaseException
      {
         public:
            using BaseException::BaseException;
            const char* name() const noexcept override { return "Security::Exception"; }
      };

      // `pathToCerts` is taken as given (empty: no folder). `cipherList`
      // empty keeps OpenSSL's default. `defaultPrivateKeyPassPhrase` opens
      // keys added without a pass phrase of their own. `dhParamsFilename`
      // names PEM DH parameters for DHE suites; empty uses the built-in
      // groups. Throws Security::Exception for a cipher list that selects
      // nothing, or a DH file that cannot be read.
      explicit Security(const Data& pathToCerts, const Data& cipherList = Data::Empty,
                        const Data& defaultPrivateKeyPassPhrase = Data::Empty,
                        const Data& dhParamsFilename = Data::Empty);
      ~Security();
      Security(const Security&) = delete;
      Security& operator=(const Security&) = delete;

      // Process-wide, on by default; set before the stack thread starts.
      // On: a TLS server must present a chain that verifies to a trusted
      // root and a name matching the domain we connect to. Off: neither is
      // checked, and a warning is logged.
      static void setTlsVerifyServer(bool verify);
      static bool getTlsVerifyServer();

      // Each throws Security::Exception when the text or file holds no
      // usable certificate (or key); nothing is changed then.
      void addRootCertPEM(const Data& pem);
      // Every certificate in the file becomes a trusted root.
      void loadRootCertsFile(const Data& path);
      // The first certificate is the domain's; any that follow are sent as
      // its chain. Replaces what the domain had.
      void addDomainCertPEM(const Data& domain, const Data& pem);
      // An empty `passPhrase` falls back to the default pass phrase.
      void addDomainPrivateKeyPEM(const Data& domain, const Data& pem, const Data& passPhrase = Data::Empty);

      // True when a certificate and the key that belongs to it are held.
      bool hasDomainCert(const Data& domain) const;
      // Puts the domain's certificate, chain and key on `ssl`; false when
      // hasDomainCert would be false (nothing set) or OpenSSL refuses them
      // (logged; the session must not be used as a server then).
      bool useDomainCredentials(SSL* ssl, const Data& domain) const;

      // The system's trusted roots are read on the first call of either
      // (reading the system bundle costs about 100 ms, which a stack that
      // never makes a TLS connection should not pay). Safe from any thread.
      SSL_CTX* getClientContext() const;
      SSL_CTX* getServerContext() const;
      const Data& getCertificateFolder() const { return mPath; }

   private:
      struct DomainCredentials
      {
            X509Ptr cert;
            std::vector<X509Ptr> chain;
            EvpPkeyPtr key;
      };

      void configure(SSL_CTX* ctx, const Data& cipherList);
      void loadDhParams(const Data& dhParamsFilename);
      void loadCertificateFolder();
      // Adds every certificate of `bio`; returns how many.
      int addRoots(BIO* bio, const Data& origin);
      void loadSystemRootsOnce() const;

      Data mPath;
      Data mDefaultPassPhrase;
      SslCtxPtr mClientCtx;
      SslCtxPtr mServerCtx;
      mutable std::once_flag mSystemRootsOnce;

      mutable std::mutex mMutex;
      std::map<Data, DomainCredentials, DataNoCaseLess> mDomains;

      static std::atomic<bool> sVerifyServer;
};

} // namespace resip
