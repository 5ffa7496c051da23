// The certificate of one peer connection for DTLS-SRTP: a fresh ECDSA P-256
// key and a self-signed certificate, whose SHA-256 fingerprint goes into
// a=fingerprint. The peer checks it against the certificate in the
// handshake, so nothing else about it needs trusting.
#pragma once

#include <memory>
#include <string>

#include "dtls/DtlsFingerprint.h"
#include "rtc_types.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace libwebrtc::dtls {

class ORVANE_MEDIA_API DtlsIdentity {
 public:
  // Null when OpenSSL could not make the key or the certificate.
  static std::shared_ptr<const DtlsIdentity> create();

  X509* certificate() const { return certificate_.get(); }
  EVP_PKEY* key() const { return key_.get(); }
  const DtlsFingerprint& fingerprint() const { return fingerprint_; }

  struct Deleter {
    void operator()(X509* x) const;
    void operator()(EVP_PKEY* k) const;
  };

 private:
  DtlsIdentity() = default;
  std::unique_ptr<EVP_PKEY, Deleter> key_;
  std::unique_ptr<X509, Deleter> certificate_;
  DtlsFingerprint fingerprint_;
};

} // namespace libwebrtc::dtls
