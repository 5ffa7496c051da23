#pragma once

#include "resip/rutil/Data.hxx"

#include <openssl/x509.h>

#include <vector>

namespace resip
{

// The names a peer's certificate claims, and whether one of them is the
// domain we meant to reach (RFC 5922 as this stack applies it):
// - subjectAltName URIs "sip:<domain>" and DNS names, ignoring case; a DNS
//   name may have "*" as its whole left-most label, standing for one label;
// - a numeric target (IPv4, IPv6 with or without brackets) matches only
//   subjectAltName IP addresses;
// - the subject's common name counts only when the certificate has none of
//   the subjectAltName kinds above.
// Names holding a NUL byte are ignored: they are a classic way to make a
// name look like another.
class CertificateNames
{
   public:
      explicit CertificateNames(const X509* cert);

      bool matches(const Data& domain) const;

      // Every usable name as text, in certificate order (URIs as written,
      // IP addresses in presentation form), for log lines.
      const std::vector<Data>& names() const { return mNames; }
      // names() joined by ", ".
      Data joined() const;

      // A numeric target: IPv4, or IPv6 with or without brackets.
      static bool isAddress(const Data& target);

   private:
      enum class Kind
      {
         Uri,
         Dns,
         Ip,
         CommonName
      };
      struct Entry
      {
         Kind kind;
         Data value; // text, or the 4/16 address bytes for Ip
      };

      void add(Kind kind, Data value, Data display);

      std::vector<Entry> mEntries;
      std::vector<Data> mNames;
};

} // namespace resip
