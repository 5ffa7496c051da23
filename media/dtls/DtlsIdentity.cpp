/*
 * Builds a key and a certificate in one pass: generate, fill in the fields, sign, take the
 * fingerprint. Any step that fails returns null, and the smart pointers free what was made so far.
 * Callers share the finished identity as const.
 */
#include "dtls/DtlsIdentity.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

namespace libwebrtc::dtls {

void DtlsIdentity::Deleter::operator()(X509* x) const { X509_free(x); }
void DtlsIdentity::Deleter::operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }

std::shared_ptr<const DtlsIdentity> DtlsIdentity::create() {
  std::shared_ptr<DtlsIdentity> id(new DtlsIdentity());
  id->key_.reset(EVP_EC_gen("P-256"));
  if (!id->key_) return nullptr;
  id->certificate_.reset(X509_new());
  X509* x = id->certificate_.get();
  // X.509 versions are encoded from zero, so 2 means v3.
  if (!x || X509_set_version(x, 2) != 1) return nullptr;
  // A random positive serial, so two of our certificates never look alike.
  std::unique_ptr<BIGNUM, void (*)(BIGNUM*)> serial(BN_new(), BN_free);
  if (!serial || BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(x))) {
    return nullptr;
  }
  // Valid from a day ago, for peers whose clocks run behind, for 30 days.
  if (!X509_gmtime_adj(X509_getm_notBefore(x), -24 * 3600) || !X509_gmtime_adj(X509_getm_notAfter(x), 30L * 24 * 3600)) {
    return nullptr;
  }
  X509_NAME* name = X509_get_subject_name(x);
  // Subject and issuer are the same name and the certificate is signed with its own key. Signing
  // comes last because the signature covers the fields set before it.
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("orvane"), -1, -1,
                                 0) != 1 ||
      X509_set_issuer_name(x, name) != 1 || X509_set_pubkey(x, id->key_.get()) != 1 ||
      X509_sign(x, id->key_.get(), EVP_sha256()) <= 0) {
    return nullptr;
  }
  // Only valid after signing: the digest runs over the whole encoded certificate, signature
  // included.
  auto fingerprint = DtlsFingerprint::of(x, "sha-256");
  if (!fingerprint) return nullptr;
  id->fingerprint_ = std::move(*fingerprint);
  return id;
}

} // namespace libwebrtc::dtls
