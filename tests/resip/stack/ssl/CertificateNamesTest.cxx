/*
 * Checks which domains resip::CertificateNames accepts for a certificate and how it lists them.
 * The table test turns each row's recipe into a certificate, then tries names that have to match
 * and names that must not. The second test fixes the order of the joined list, the fallback to the
 * common name and the result for a null certificate.
 */
#include "support/TestPki.h"

#include "resip/stack/ssl/CertificateNames.hxx"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using resip::CertificateNames;
using resip::Data;
using namespace resip::test;

namespace
{

struct NameRow
{
      const char* what;
      CertSpec recipe;
      std::vector<const char*> match;
      std::vector<const char*> noMatch;
};

TEST(CertificateNames, MatchTable)
{
   // Nineteen bytes: eight for sip.test, one NUL and ten for .evil.test. The explicit length keeps
   // the tail; text measured up to its first NUL would be plain sip.test, and the row would lose
   // its point.
   const Data nulName("sip.test\0.evil.test", 19);
   const std::vector<NameRow> rows = {
      {"dns name, case ignored", {.dnsNames = {"sip.test"}}, {"sip.test", "SIP.Test"},
       {"other.test", "a.sip.test", "sip.tes", "sip.test.evil", ""}},
      {"sip uri", {.uris = {"sip:sip.test"}}, {"sip.test", "Sip.TEST"}, {"other.test"}},
      {"uri of another scheme or with a user is no domain claim",
       {.uris = {"sips:sip.test", "sip:alice@sip.test", "http://sip.test"}}, {}, {"sip.test"}},
      {"wildcard stands for one whole label", {.dnsNames = {"*.sip.test"}}, {"a.sip.test", "A.SIP.TEST"},
       {"sip.test", "a.b.sip.test", ".sip.test"}},
      {"partial-label wildcard is literal text", {.dnsNames = {"s*.test"}}, {}, {"sip.test"}},
      {"common name without any subjectAltName", {.commonName = "sip.test"}, {"sip.test"}, {"other.test"}},
      {"common name ignored beside a subjectAltName", {.commonName = "sip.test", .dnsNames = {"other.test"}},
       {"other.test"}, {"sip.test"}},
      {"common name ignored beside an address-only subjectAltName",
       {.commonName = "sip.test", .ipAddresses = {"127.0.0.1"}}, {"127.0.0.1"}, {"sip.test"}},
      {"addresses match only address entries", {.dnsNames = {"127.0.0.1"}, .ipAddresses = {"::1"}},
       {"::1", "[::1]", "[0:0::1]"}, {"127.0.0.1", "127.0.0.2"}},
      {"names never match address entries", {.ipAddresses = {"127.0.0.1"}}, {"127.0.0.1"}, {"localhost"}},
      {"embedded NUL never matches", {.dnsNames = {nulName}, .uris = {Data("sip:sip.test\0x", 14)}}, {},
       {"sip.test", "sip.test.evil.test"}},
   };
   for (const NameRow& row : rows)
   {
      // Every row runs the same two loops, so the trace is what tells a failure's row.
      SCOPED_TRACE(row.what);
      const Issued issued = makeCertificate(row.recipe);
      const CertificateNames names(issued.cert.get());
      for (const char* d : row.match) EXPECT_TRUE(names.matches(d)) << d;
      for (const char* d : row.noMatch) EXPECT_FALSE(names.matches(d)) << d;
   }
}

TEST(CertificateNames, ListsUsableNamesInOrder)
{
   // The expected list puts the URI first, then the DNS name, then the addresses, although the
   // recipe gives DNS names first. The common name is left out because subjectAltName entries
   // exist, and the eight-byte name with a NUL is dropped.
   const Issued issued = makeCertificate({.commonName = "ignored.test",
                                          .dnsNames = {"b.test", Data("bad\0name", 8)},
                                          .uris = {"sip:a.test"},
                                          .ipAddresses = {"127.0.0.1", "2001:db8::1"}});
   const CertificateNames names(issued.cert.get());
   EXPECT_EQ(names.joined(), "sip:a.test, b.test, 127.0.0.1, 2001:db8::1");

   const Issued cnOnly = makeCertificate({.commonName = "sip.test"});
   EXPECT_EQ(CertificateNames(cnOnly.cert.get()).joined(), "sip.test");
   // A null certificate yields no names and so matches nothing, rather than being an error.
   EXPECT_TRUE(CertificateNames(nullptr).names().empty());
   EXPECT_FALSE(CertificateNames(nullptr).matches("sip.test"));
}

} // namespace
