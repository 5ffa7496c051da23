#pragma once

// Certificates for the TLS tests and benchmarks of the stack.

#include "resip/rutil/Data.hxx"
#include "resip/stack/ssl/OpenSslPtr.hxx"
#include "support/TempDir.h"

#include <string>
#include <vector>

namespace resip::test
{

// A certificate with its key, made by the tests (EC P-256: fast to make).
struct Issued
{
      EvpPkeyPtr key;
      X509Ptr cert;

      Data certPem() const;
      // Encrypted with AES-256 when `passPhrase` is not empty.
      Data keyPem(const Data& passPhrase = Data::Empty) const;
};

struct CertSpec
{
      Data commonName{};
      // subjectAltName entries; any bytes, NUL included.
      std::vector<Data> dnsNames{};
      std::vector<Data> uris{};
      std::vector<Data> ipAddresses{}; // text form
      const Issued* issuer = nullptr; // none: self-signed
      bool ca = false;
      long validFromDays = -1;
      long validToDays = 30;
};

Issued makeCertificate(const CertSpec& recipe);

struct ServerPemFiles
{
      std::string caFile, certFile, keyFile;
};

// A test authority named `authorityName` and a server certificate it signed
// for `address` (its common name and IP address), written into `dir` as PEM
// files: what a TLS server under test and its clients need.
ServerPemFiles writeServerPki(const orvane::testsupport::TempDir& dir, const Data& authorityName,
                              const Data& address = "127.0.0.1");

} // namespace resip::test
