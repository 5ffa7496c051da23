/*
 * Holds the trust store, the client and server contexts and the per-domain credentials for TLS.
 * The constructor builds both contexts, joins them to one certificate store and fills that from
 * the certificate folder; the system's roots wait until a context is first asked for. Certificates
 * and keys arrive as PEM, are parsed into owning handles and then stored by domain under a mutex.
 * A session gets them later through useDomainCredentials, which first checks that certificate and
 * key belong together. OpenSSL's error queue is emptied after failures, either into the message or
 * by clearing it.
 */
#include "resip/stack/ssl/Security.hxx"

#include "resip/rutil/Log.hxx"
#include "resip/stack/ssl/OpenSslError.hxx"

#include <openssl/pem.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <string>
#include <system_error>

namespace resip
{

// Changing this alters neither context; code that sets up a session has to ask getTlsVerifyServer.
std::atomic<bool> Security::sVerifyServer{true};

namespace
{

// The BIO reads the caller's bytes in place without copying them, so they must outlive it.
BioPtr memoryBio(const Data& bytes)
{
   // BIO_new_mem_buf takes an int, and a negative length would make it measure the text with
   // strlen.
   if (bytes.size() > static_cast<Data::size_type>(INT_MAX))
   {
      throw Security::Exception("PEM text too large", __FILE__, __LINE__);
   }
   BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
   if (!bio) throw Security::Exception("Out of memory", __FILE__, __LINE__);
   return bio;
}

// Reads until no further certificate can be parsed and returns those found before that point, in
// file order. The result may be empty, which the callers turn into an exception.
std::vector<X509Ptr> readCertificates(BIO* bio)
{
   std::vector<X509Ptr> certs;
   while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr))
   {
      certs.emplace_back(cert);
   }
   // The read that ends the loop always leaves "no start line" behind.
   OpenSslError::clear();
   return certs;
}

// Hands OpenSSL the pass phrase that `user` points to. With no pass phrase, or one longer than the
// buffer, it returns -1 so that decryption fails; a shortened phrase would only give a misleading
// error. The length is returned, so no closing NUL is needed.
int passPhraseCallback(char* buf, int size, int /*rwflag*/, void* user)
{
   const auto* pass = static_cast<const Data*>(user);
   if (!pass || pass->empty() || pass->size() > static_cast<Data::size_type>(size)) return -1;
   std::copy(pass->data(), pass->data() + pass->size(), buf);
   return static_cast<int>(pass->size());
}

bool credentialsComplete(const X509Ptr& cert, const EvpPkeyPtr& key)
{
   if (!cert || !key) return false;
   const bool paired = X509_check_private_key(cert.get(), key.get()) == 1;
   // A mismatch queues an error, which must not be left for a later call to report.
   OpenSslError::clear();
   return paired;
}

} // namespace

// A throw from the body still frees both contexts, since their handles are already built members.
Security::Security(const Data& pathToCerts, const Data& cipherList, const Data& defaultPrivateKeyPassPhrase,
                   const Data& dhParamsFilename)
   : mPath(pathToCerts),
     mDefaultPassPhrase(defaultPrivateKeyPassPhrase),
     mClientCtx(SSL_CTX_new(TLS_client_method())),
     mServerCtx(SSL_CTX_new(TLS_server_method()))
{
   if (!mClientCtx || !mServerCtx)
   {
      throw Exception("Could not create TLS contexts: " + OpenSslError::take(), __FILE__, __LINE__);
   }
   configure(mClientCtx.get(), cipherList);
   configure(mServerCtx.get(), cipherList);
   // Nothing resumes sessions: a SIP connection lives long, and a cache
   // would only need to be shared and expired.
   SSL_CTX_set_num_tickets(mServerCtx.get(), 0);
   loadDhParams(dhParamsFilename);

   // One store for both roles, so roots added later count for both.
   SSL_CTX_set1_cert_store(mServerCtx.get(), SSL_CTX_get_cert_store(mClientCtx.get()));
   loadCertificateFolder();
}

Security::~Security() = default;

void Security::loadSystemRootsOnce() const
{
   // A failure is logged and the lambda returns normally, so call_once counts it as done and does
   // not try again. Threads that arrive meanwhile wait for the first to finish.
   std::call_once(mSystemRootsOnce, [this] {
      // The store is shared by both contexts, so this serves the server's
      // client verification too.
      if (SSL_CTX_set_default_verify_paths(mClientCtx.get()) != 1)
      {
         StackLog(LogLevel::Warning, "Could not use the system's trusted certificates: " << OpenSslError::take());
      }
   });
}

SSL_CTX* Security::getClientContext() const
{
   loadSystemRootsOnce();
   return mClientCtx.get();
}

SSL_CTX* Security::getServerContext() const
{
   loadSystemRootsOnce();
   return mServerCtx.get();
}

void Security::configure(SSL_CTX* ctx, const Data& cipherList)
{
   SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
   SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
   // Idle connections give their read and write buffers back, which matters when many stay open
   // for long.
   SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
   // OpenSSL skips names it does not know and fails only when nothing in the list is left to use.
   if (!cipherList.empty() && SSL_CTX_set_cipher_list(ctx, cipherList.c_str()) != 1)
   {
      OpenSslError::clear();
      throw Exception("TLS cipher list selects no cipher: " + Log::escapeCrLf(cipherList), __FILE__, __LINE__);
   }
}

void Security::loadDhParams(const Data& dhParamsFilename)
{
   if (dhParamsFilename.empty())
   {
      SSL_CTX_set_dh_auto(mServerCtx.get(), 1);
      return;
   }
   BioPtr bio(BIO_new_file(dhParamsFilename.c_str(), "r"));
   EVP_PKEY* params = bio ? PEM_read_bio_Parameters(bio.get(), nullptr) : nullptr;
   // On success the context owns params. On failure it is still ours and is freed below, where
   // null is harmless.
   if (!params || SSL_CTX_set0_tmp_dh_pkey(mServerCtx.get(), params) != 1)
   {
      EVP_PKEY_free(params);
      throw Exception("Could not read DH parameters from " + dhParamsFilename + ": " + OpenSslError::take(),
                      __FILE__, __LINE__);
   }
}

void Security::loadCertificateFolder()
{
   if (mPath.empty()) return;
   namespace fs = std::filesystem;
   std::error_code ec;
   fs::directory_iterator it(fs::path(mPath.str()), ec);
   // A folder that cannot be opened is not fatal: the other sources of roots remain.
   if (ec)
   {
      StackLog(LogLevel::Info, "No certificate folder at " << mPath << ": " << ec.message());
      return;
   }
   std::vector<fs::path> files;
   for (const fs::directory_entry& entry : it)
   {
      const std::string name = entry.path().filename().string();
      // The error_code overload does not throw; an entry that cannot be examined counts as no
      // regular file.
      if (name.starts_with("root_cert_") && name.ends_with(".pem") && entry.is_regular_file(ec))
      {
         files.push_back(entry.path());
      }
   }
   // Directory order is unspecified; sorting makes the load order and the log repeatable.
   std::sort(files.begin(), files.end());
   int loaded = 0;
   for (const fs::path& file : files)
   {
      // One bad file costs only itself; the remaining files are still loaded.
      try
      {
         loadRootCertsFile(Data(file.string()));
         ++loaded;
      }
      catch (const Exception& e)
      {
         StackLog(LogLevel::Warning, "Skipping root certificate file: " << e.getMessage());
      }
   }
   StackLog(LogLevel::Info, "Certificate folder " << mPath << ": " << loaded << " root certificate file(s) loaded");
}

void Security::setTlsVerifyServer(bool verify)
{
   sVerifyServer.store(verify, std::memory_order_release);
   if (verify)
   {
      StackLog(LogLevel::Detail, "TLS server verification is on");
   }
   else
   {
      StackLog(LogLevel::Warning, "TLS server verification is off: server certificate chains and names are not checked");
   }
}

bool Security::getTlsVerifyServer()
{
   return sVerifyServer.load(std::memory_order_acquire);
}

// Works on the client context's store, which the server context shares. OpenSSL locks the store
// itself, so mMutex is not taken. The count is of certificates read, including those the store
// already held.
int Security::addRoots(BIO* bio, const Data& origin)
{
   std::vector<X509Ptr> certs = readCertificates(bio);
   if (certs.empty())
   {
      throw Exception("No certificate in " + origin, __FILE__, __LINE__);
   }
   X509_STORE* store = SSL_CTX_get_cert_store(mClientCtx.get());
   for (const X509Ptr& cert : certs)
   {
      // The store takes its own reference; a certificate it already holds
      // is not an error.
      if (X509_STORE_add_cert(store, cert.get()) != 1)
      {
         throw Exception("Could not trust a certificate of " + origin + ": " + OpenSslError::take(), __FILE__,
                         __LINE__);
      }
   }
   return static_cast<int>(certs.size());
}

void Security::addRootCertPEM(const Data& pem)
{
   const int n = addRoots(memoryBio(pem).get(), "root certificate text");
   StackLog(LogLevel::Detail, "Added " << n << " trusted root certificate(s)");
}

void Security::loadRootCertsFile(const Data& path)
{
   BioPtr bio(BIO_new_file(path.c_str(), "r"));
   if (!bio)
   {
      // The message below does not use OpenSSL's reasons, so they are dropped here.
      OpenSslError::clear();
      throw Exception("Could not open root certificate file " + path, __FILE__, __LINE__);
   }
   const int n = addRoots(bio.get(), "root certificate file " + path);
   StackLog(LogLevel::Info, "Trusting " << n << " root certificate(s) from " << path);
}

void Security::addDomainCertPEM(const Data& domain, const Data& pem)
{
   // Parsed before the lock is taken: bad input leaves the domain's entry untouched, and
   // handshakes do not wait for the parsing.
   std::vector<X509Ptr> certs = readCertificates(memoryBio(pem).get());
   if (certs.empty())
   {
      throw Exception("No certificate for domain " + Log::escapeCrLf(domain), __FILE__, __LINE__);
   }
   // Everything after the first certificate: a text with three gives a chain of 2.
   const std::size_t chain = certs.size() - 1;
   {
      std::lock_guard<std::mutex> lock(mMutex);
      DomainCredentials& d = mDomains[domain];
      // The key is left alone. If the new certificate has a different key, hasDomainCert is false
      // until addDomainPrivateKeyPEM supplies it.
      d.cert = std::move(certs.front());
      d.chain.clear();
      for (std::size_t i = 1; i < certs.size(); ++i) d.chain.push_back(std::move(certs[i]));
   }
   StackLog(LogLevel::Info, "Certificate for domain " << Log::escapeCrLf(domain) << " added, chain of " << chain);
}

void Security::addDomainPrivateKeyPEM(const Data& domain, const Data& pem, const Data& passPhrase)
{
   // Both choices are existing objects, so the reference, and the pointer to it given to the
   // callback, stay valid during the read.
   const Data& pass = passPhrase.empty() ? mDefaultPassPhrase : passPhrase;
   BioPtr bio = memoryBio(pem);
   // The cast only satisfies the void* parameter; the callback does not write through it. It is
   // not called for an unencrypted key.
   EvpPkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, &passPhraseCallback, const_cast<Data*>(&pass)));
   if (!key)
   {
      // OpenSSL's reasons ("bad decrypt", "no start line") carry no key bytes.
      throw Exception("Could not read the private key of domain " + Log::escapeCrLf(domain) + ": " +
                         OpenSslError::take(),
                      __FILE__, __LINE__);
   }
   {
      std::lock_guard<std::mutex> lock(mMutex);
      // Creates the entry if needed, so key and certificate may be added in either order.
      mDomains[domain].key = std::move(key);
   }
   StackLog(LogLevel::Info, "Private key for domain " << Log::escapeCrLf(domain) << " added");
}

bool Security::hasDomainCert(const Data& domain) const
{
   std::lock_guard<std::mutex> lock(mMutex);
   const auto it = mDomains.find(domain);
   return it != mDomains.end() && credentialsComplete(it->second.cert, it->second.key);
}

bool Security::useDomainCredentials(SSL* ssl, const Data& domain) const
{
   // Held until the session has taken its own references. Replacing the domain's material
   // afterwards does not disturb sessions already set up.
   std::lock_guard<std::mutex> lock(mMutex);
   const auto it = mDomains.find(domain);
   if (it == mDomains.end() || !credentialsComplete(it->second.cert, it->second.key)) return false;
   const DomainCredentials& d = it->second;
   bool ok = SSL_use_certificate(ssl, d.cert.get()) == 1 && SSL_use_PrivateKey(ssl, d.key.get()) == 1;
   // After a failure the remaining certificates are skipped, but what was already set stays on the
   // session.
   for (const X509Ptr& c : d.chain)
   {
      // The add1 form takes a reference of its own, so the map keeps its handle for the next
      // session.
      ok = ok && SSL_add1_chain_cert(ssl, c.get()) == 1;
   }
   if (!ok)
   {
      StackLog(LogLevel::Warning, "Could not use the certificate of domain " << Log::escapeCrLf(domain) << ": "
                                                             << OpenSslError::take());
   }
   return ok;
}

} // namespace resip
