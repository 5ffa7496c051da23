#pragma once

#include "resip/rutil/Data.hxx"
#include "resip/stack/ssl/OpenSslPtr.hxx"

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

// A fresh folder under the system's temporary folder, removed with its
// contents on destruction.
class TempDir
{
   public:
      TempDir();
      ~TempDir();
      TempDir(const TempDir&) = delete;
      TempDir& operator=(const TempDir&) = delete;

      const std::string& path() const { return mPath; }
      // Writes `content` to path()/name and returns the full path.
      std::string write(const std::string& name, const Data& content) const;

   private:
      std::string mPath;
};

} // namespace resip::test
