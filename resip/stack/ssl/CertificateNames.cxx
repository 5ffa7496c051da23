/*
 * Collects the names a certificate claims and compares a target with them. The constructor walks
 * the subjectAltName entries and turns to the subject's common names only when it met no URI, DNS
 * or IP entry. Names are kept twice, once in the form used for comparing and once as text for
 * logs. A target is first sorted into address or name, and that decides which entries can match
 * it.
 */
#include "resip/stack/ssl/CertificateNames.hxx"

#include "resip/rutil/DnsUtil.hxx"

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>

namespace resip
{

namespace
{

// The string's bytes, or nothing when they hold a NUL.
bool asn1Text(const ASN1_STRING* s, Data& out)
{
   if (!s) return false;
   const auto* bytes = reinterpret_cast<const char*>(ASN1_STRING_get0_data(s));
   const int len = ASN1_STRING_length(s);
   if (!bytes || len <= 0 || std::memchr(bytes, '\0', static_cast<size_t>(len))) return false;
   out = Data(bytes, static_cast<Data::size_type>(len));
   return true;
}

// Needs 4 or 16 bytes: any size but 4 is read as 16, so the caller checks the length first.
Data addressText(const Data& raw)
{
   if (raw.size() == 4)
   {
      in_addr a;
      std::memcpy(&a, raw.data(), 4);
      return DnsUtil::inet_ntop(a);
   }
   in6_addr a;
   std::memcpy(&a, raw.data(), 16);
   return DnsUtil::inet_ntop(a);
}

// The address bytes of a numeric target, empty for a name.
Data numericTarget(const Data& target)
{
   Data text = target;
   if (text.size() > 2 && text[0] == '[' && text[text.size() - 1] == ']') text = text.substr(1, text.size() - 2);
   in_addr v4;
   // inet_pton yields bytes in network order, as a subjectAltName IP entry holds them, so the two
   // compare byte for byte.
   if (DnsUtil::isIpV4Address(text) && DnsUtil::inet_pton(text, v4))
   {
      return Data(reinterpret_cast<const char*>(&v4), sizeof(v4));
   }
   in6_addr v6;
   if (DnsUtil::isIpV6Address(text) && DnsUtil::inet_pton(text, v6))
   {
      return Data(reinterpret_cast<const char*>(&v6), sizeof(v6));
   }
   return Data::Empty;
}

// For "*.example.com" the host is cut at its first dot and the rest compared with ".example.com".
// "a.example.com" matches; "a.b.example.com" leaves ".b.example.com" and "example.com" leaves
// ".com", so neither does.
bool dnsNameMatches(const Data& pattern, const Data& host)
{
   if (pattern.size() > 2 && pattern[0] == '*' && pattern[1] == '.')
   {
      // "*" stands for exactly one non-empty label.
      const Data suffix = pattern.substr(1); // ".example.com"
      const auto dot = host.find(".");
      if (dot == Data::npos || dot == 0) return false;
      return host.substr(dot).isEqualNoCase(suffix);
   }
   return pattern.isEqualNoCase(host);
}

} // namespace

CertificateNames::CertificateNames(const X509* cert)
{
   // Without a certificate there are no entries, and matches refuses whatever it is asked.
   if (!cert) return;
   using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, decltype(&GENERAL_NAMES_free)>;
   GeneralNamesPtr sans(static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)),
                        &GENERAL_NAMES_free);
   bool anySan = false;
   const int count = sans ? sk_GENERAL_NAME_num(sans.get()) : 0;
   for (int i = 0; i < count; ++i)
   {
      const GENERAL_NAME* gn = sk_GENERAL_NAME_value(sans.get(), i);
      Data text;
      switch (gn->type)
      {
         case GEN_URI:
            // Set before the text is checked: an entry dropped for a NUL byte still rules out the
            // common name.
            anySan = true;
            if (asn1Text(gn->d.uniformResourceIdentifier, text)) add(Kind::Uri, text, text);
            break;
         case GEN_DNS:
            anySan = true;
            if (asn1Text(gn->d.dNSName, text)) add(Kind::Dns, text, text);
            break;
         case GEN_IPADD:
         {
            anySan = true;
            const ASN1_OCTET_STRING* ip = gn->d.iPAddress;
            const int len = ip ? ASN1_STRING_length(ip) : 0;
            if (len == 4 || len == 16)
            {
               Data raw(reinterpret_cast<const char*>(ASN1_STRING_get0_data(ip)), static_cast<Data::size_type>(len));
               // Made before raw is moved from in the call below.
               Data display = addressText(raw);
               add(Kind::Ip, std::move(raw), std::move(display));
            }
            break;
         }
         default:
            break;
      }
   }
   if (anySan) return;

   const X509_NAME* subject = X509_get_subject_name(cert);
   // The search resumes after the given position, so -1 starts at the first entry; a negative
   // result ends the loop.
   for (int pos = X509_NAME_get_index_by_NID(subject, NID_commonName, -1); pos >= 0;
        pos = X509_NAME_get_index_by_NID(subject, NID_commonName, pos))
   {
      unsigned char* utf8 = nullptr;
      // Converts from whatever string type the entry uses and allocates the result. On failure len
      // is negative and utf8 stays null, which OPENSSL_free accepts.
      const int len = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, pos)));
      if (len > 0 && !std::memchr(utf8, '\0', static_cast<size_t>(len)))
      {
         Data text(reinterpret_cast<const char*>(utf8), static_cast<Data::size_type>(len));
         add(Kind::CommonName, text, text);
      }
      OPENSSL_free(utf8);
   }
}

// The only place that fills the two vectors, so they stay the same length and in the same order.
void CertificateNames::add(Kind kind, Data value, Data display)
{
   mEntries.push_back(Entry{kind, std::move(value)});
   mNames.push_back(std::move(display));
}

bool CertificateNames::matches(const Data& domain) const
{
   if (domain.empty()) return false;
   const Data address = numericTarget(domain);
   for (const Entry& e : mEntries)
   {
      if (!address.empty())
      {
         if (e.kind == Kind::Ip && e.value == address) return true;
         // A common name written as an address, for certificates without
         // any subjectAltName.
         if (e.kind == Kind::CommonName && numericTarget(e.value) == address) return true;
         // An address is not tried against URI or DNS entries, nor against a wildcard common name.
         continue;
      }
      switch (e.kind)
      {
         case Kind::Uri:
            // The length test allows for "sip:" and the domain alone: "sip:example.com" has 15
            // characters, 11 + 4. A URI with a user, port or parameter does not match.
            if (e.value.size() == domain.size() + 4 && e.value.substr(0, 4).isEqualNoCase("sip:") &&
                e.value.substr(4).isEqualNoCase(domain))
            {
               return true;
            }
            break;
         case Kind::Dns:
         case Kind::CommonName:
            if (dnsNameMatches(e.value, domain)) return true;
            break;
         case Kind::Ip:
            break;
      }
   }
   return false;
}

bool CertificateNames::isAddress(const Data& target)
{
   return !numericTarget(target).empty();
}

Data CertificateNames::joined() const
{
   Data out;
   for (const Data& n : mNames)
   {
      if (!out.empty()) out += ", ";
      out += n;
   }
   return out;
}

} // namespace resip
