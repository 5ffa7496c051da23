/*
 * Pairs OpenSSL pointers with their free functions, fixed at compile time, so that unique_ptr
 * releases them.
 */
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

namespace resip
{

// Owning handles for the OpenSSL objects the TLS code keeps.
template <typename T, void (*Free)(T*)>
struct OpenSslDeleter
{
   // Called only for a non-null pointer. Free must return void: BIO_free_all fits, BIO_free
   // returns int.
   void operator()(T* p) const { Free(p); }
};

using X509Ptr = std::unique_ptr<X509, OpenSslDeleter<X509, X509_free>>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY, EVP_PKEY_free>>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, OpenSslDeleter<SSL_CTX, SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, OpenSslDeleter<SSL, SSL_free>>;
using BioPtr = std::unique_ptr<BIO, OpenSslDeleter<BIO, BIO_free_all>>;

} // namespace resip
