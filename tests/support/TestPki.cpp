/*
 * Makes X.509 certificates with fresh EC keys in memory through OpenSSL and turns them into PEM
 * text. makeCertificate() fills in the fields and extensions and signs last, since the signature
 * covers what was set before it; its result can be the issuer of the next certificate.
 * writeServerPki() chains these steps into an authority, a server certificate signed by it, and
 * three files.
 */
#include "TestPki.h"

#include "resip/rutil/DnsUtil.hxx"
#include "resip/rutil/Random.hxx"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

namespace resip::test
{

namespace
{

void check(bool ok, const char* what)
{
   if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Data bioText(BIO* bio)
{
   char* p = nullptr;
   // `p` points into the BIO's own buffer, which has no terminating zero, so the length must go
   // along.
   const long n = BIO_get_mem_data(bio, &p);
   return Data(p, static_cast<Data::size_type>(n));
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
   X509V3_CTX ctx;
   // The context names the subject and the issuer from which the key identifiers are worked out,
   // so the public key has to be set before extensions are added.
   X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
   X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
   check(ext != nullptr, "extension");
   X509_add_ext(cert, ext, -1);
   // X509_add_ext stores a copy, so `ext` still belongs to this function.
   X509_EXTENSION_free(ext);
}

void addName(GENERAL_NAMES* names, int type, const Data& bytes)
{
   // An IP address is stored as raw bytes, DNS names and URIs as IA5 text. The explicit length
   // lets a name hold a NUL byte.
   ASN1_STRING* s = type == GEN_IPADD ? ASN1_OCTET_STRING_new() : ASN1_IA5STRING_new();
   check(s && ASN1_STRING_set(s, bytes.data(), static_cast<int>(bytes.size())) == 1, "name");
   GENERAL_NAME* gn = GENERAL_NAME_new();
   // Ownership moves on: `s` goes to `gn`, and `gn` to `names`, so freeing the list frees them.
   GENERAL_NAME_set0_value(gn, type, s);
   sk_GENERAL_NAME_push(names, gn);
}

Data addressBytes(const Data& text)
{
   in_addr v4;
   if (DnsUtil::inet_pton(text, v4)) return Data(reinterpret_cast<const char*>(&v4), 4);
   in6_addr v6;
   check(DnsUtil::inet_pton(text, v6), "address");
   return Data(reinterpret_cast<const char*>(&v6), 16);
}

} // namespace

Issued makeCertificate(const CertSpec& recipe)
{
   Issued out;
   out.key.reset(EVP_EC_gen("P-256"));
   check(out.key != nullptr, "key");
   out.cert.reset(X509_new());
   X509* x = out.cert.get();
   // X.509 counts versions from zero, so 2 means v3, the version that allows extensions.
   X509_set_version(x, 2);
   const std::uint64_t serial = (static_cast<std::uint64_t>(Random::getRandom()) << 31) | Random::getRandom();
   ASN1_INTEGER_set_uint64(X509_get_serialNumber(x), serial);
   // Offsets from now, in seconds: -1 day is -86400. A negative validToDays makes a certificate
   // that has already expired.
   X509_gmtime_adj(X509_getm_notBefore(x), recipe.validFromDays * 86400L);
   X509_gmtime_adj(X509_getm_notAfter(x), recipe.validToDays * 86400L);
   X509_set_pubkey(x, out.key.get());
   X509_NAME* subject = X509_get_subject_name(x);
   if (!recipe.commonName.empty())
   {
      X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(recipe.commonName.data()),
                                 static_cast<int>(recipe.commonName.size()), -1, 0);
   }
   // Without an issuer the certificate names itself. Its subject must be complete by now, because
   // the next line copies it as the issuer name.
   X509* issuerCert = recipe.issuer ? recipe.issuer->cert.get() : x;
   X509_set_issuer_name(x, X509_get_subject_name(issuerCert));

   addExtension(x, issuerCert, NID_basic_constraints, recipe.ca ? "critical,CA:TRUE" : "CA:FALSE");
   addExtension(x, issuerCert, NID_key_usage, recipe.ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
   addExtension(x, issuerCert, NID_subject_key_identifier, "hash");
   // "always" makes this fail when the issuer has no subject key identifier; certificates made
   // here get one just above.
   if (recipe.issuer) addExtension(x, issuerCert, NID_authority_key_identifier, "keyid:always");

   if (!recipe.dnsNames.empty() || !recipe.uris.empty() || !recipe.ipAddresses.empty())
   {
      GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
      for (const Data& n : recipe.uris) addName(names, GEN_URI, n);
      for (const Data& n : recipe.dnsNames) addName(names, GEN_DNS, n);
      for (const Data& n : recipe.ipAddresses) addName(names, GEN_IPADD, addressBytes(n));
      X509_add1_ext_i2d(x, NID_subject_alt_name, names, 0, X509V3_ADD_DEFAULT);
      GENERAL_NAMES_free(names);
   }
   EVP_PKEY* signer = recipe.issuer ? recipe.issuer->key.get() : out.key.get();
   check(X509_sign(x, signer, EVP_sha256()) > 0, "sign");
   return out;
}

Data Issued::certPem() const
{
   BioPtr bio(BIO_new(BIO_s_mem()));
   PEM_write_bio_X509(bio.get(), cert.get());
   return bioText(bio.get());
}

Data Issued::keyPem(const Data& passPhrase) const
{
   BioPtr bio(BIO_new(BIO_s_mem()));
   if (passPhrase.empty())
   {
      PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
   }
   else
   {
      PEM_write_bio_PrivateKey(bio.get(), key.get(), EVP_aes_256_cbc(),
                               reinterpret_cast<const unsigned char*>(passPhrase.data()),
                               static_cast<int>(passPhrase.size()), nullptr, nullptr);
   }
   return bioText(bio.get());
}

ServerPemFiles writeServerPki(const orvane::testsupport::TempDir& dir, const Data& authorityName, const Data& address)
{
   const Issued authority = makeCertificate({.commonName = authorityName, .ca = true});
   const Issued server = makeCertificate({.commonName = address, .ipAddresses = {address}, .issuer = &authority});
   return {dir.write("ca.pem", authority.certPem()), dir.write("server.pem", server.certPem()),
           dir.write("server.key", server.keyPem())};
}

} // namespace resip::test
