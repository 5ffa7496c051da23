/*
 * Tests how a Security store takes in root certificates, domain certificates and private keys, and
 * what it reports when they are unusable. Roots are judged by their effect: connects() runs a full
 * handshake in memory and tells whether the store trusted the server's certificate. Domain
 * material is judged through hasDomainCert(), which needs a certificate and its matching key. The
 * log is captured where a warning is expected or where a secret must not appear.
 */
#include "TlsTestSupport.hxx"

#include "resip/stack/ssl/Security.hxx"
#include "resip/stack/ssl/TlsEngine.hxx"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using resip::Data;
using resip::Security;
using resip::TlsEngine;
using namespace resip::test;
using orvane::testsupport::TempDir;

namespace
{

// Runs a handshake against a server holding `serverCert` for "sip.test" and
// answers whether the client side came up.
bool connects(const Security& client, const Issued& serverCert)
{
   const Pki& pki = Pki::get();
   auto server = makeSecurity(&pki.ca, "sip.test", &serverCert);
   auto c = TlsEngine::makeClient(client, "sip.test", Data::Empty, "server");
   auto s = TlsEngine::makeServer(*server, "sip.test", resip::SecurityTypes::None, "client");
   Data cGot, sGot;
   pump(*c, *s, cGot, sGot);
   // Both ends are asked because in TLS 1.3 the client can finish its handshake before the server
   // does.
   return c->isConnected() && s->isConnected();
}

TEST(Security, RootsFromTheFolderFileAndText)
{
   const Pki& pki = Pki::get();
   // With verification off a client accepts a certificate from an unknown issuer, and the
   // EXPECT_FALSE checks below would fail.
   VerifySwitch on(true);
   TempDir dir;
   // Only root_cert_*.pem files are roots; another CA beside them is not.
   dir.write("root_cert_orvane.pem", pki.ca.certPem());
   dir.write("other_ca.pem", pki.otherCa.certPem());
   // A broken root file costs a level 3 log line but must not keep the good root beside it from
   // loading.
   dir.write("root_cert_broken.pem", "not a certificate");
   {
      LogCapture log;
      Security folder{Data(dir.path())};
      EXPECT_TRUE(connects(folder, pki.sipTest));
      EXPECT_FALSE(connects(folder, pki.wrongCaSip));
      EXPECT_TRUE(log.has(3, "root_cert_broken.pem")) << log.all();
   }
   {
      // One file may hold several roots.
      Security none{Data::Empty};
      // This shows that the store starts with no usable root, so the later successes come from the
      // file. It also means that roots are added after the store has already served a handshake,
      // and still count for the next one.
      EXPECT_FALSE(connects(none, pki.sipTest));
      // The CA that issued sipTest comes second in the file, so reading just the first certificate
      // would fail the next check.
      const std::string both = dir.write("both.pem", pki.otherCa.certPem() + pki.ca.certPem());
      none.loadRootCertsFile(both.c_str());
      EXPECT_TRUE(connects(none, pki.sipTest));
      EXPECT_TRUE(connects(none, pki.wrongCaSip));
   }
   {
      Security text{Data::Empty};
      text.addRootCertPEM(pki.ca.certPem());
      EXPECT_TRUE(connects(text, pki.sipTest));
   }
   {
      // The system store counts, and a missing folder is no error.
      SystemRootsFile system(dir.write("system.pem", pki.ca.certPem()));
      // The folder was never created, which leaves the system file as the one source of roots.
      Security systemOnly{Data(dir.path() + "/absent")};
      EXPECT_TRUE(connects(systemOnly, pki.sipTest));
   }
}

TEST(Security, RefusesUnusableInputWithoutChange)
{
   const Pki& pki = Pki::get();
   TempDir dir;
   Security security{Data::Empty};
   EXPECT_THROW(security.addRootCertPEM("garbage"), Security::Exception);
   EXPECT_THROW(security.loadRootCertsFile(Data(dir.path() + "/missing.pem")), Security::Exception);
   EXPECT_THROW(security.loadRootCertsFile(dir.write("empty.pem", "").c_str()), Security::Exception);
   // Here and on the next line the PEM itself is well formed but of the wrong kind: a key given as
   // a certificate, then a certificate given as a key.
   EXPECT_THROW(security.addDomainCertPEM("sip.test", pki.ca.keyPem()), Security::Exception);
   EXPECT_THROW(security.addDomainPrivateKeyPEM("sip.test", pki.ca.certPem()), Security::Exception);
   EXPECT_FALSE(security.hasDomainCert("sip.test"));

   EXPECT_THROW(Security(Data::Empty, "NO-SUCH-CIPHER"), Security::Exception);
   EXPECT_THROW(Security(Data::Empty, Data::Empty, Data::Empty, Data(dir.path() + "/dh.pem")), Security::Exception);
   // The cipher argument is an OpenSSL cipher string, so its operators have to be accepted as well
   // as plain suite names.
   EXPECT_NO_THROW(Security(Data::Empty, "HIGH:-COMPLEMENTOFDEFAULT"));
}

TEST(Security, DomainKeyNeedsItsPassPhraseWhichIsNeverLogged)
{
   const Pki& pki = Pki::get();
   const Data pass = "correct horse battery";
   const Data encrypted = pki.sipTest.keyPem(pass);
   LogCapture log;

   Security security{Data::Empty};
   security.addDomainCertPEM("sip.test", pki.sipTest.certPem());
   // A certificate without its key does not count as domain material.
   EXPECT_FALSE(security.hasDomainCert("sip.test"));
   try
   {
      security.addDomainPrivateKeyPEM("sip.test", encrypted, "wrong pass phrase");
      ADD_FAILURE() << "a wrong pass phrase opened the key";
   }
   catch (const Security::Exception& e)
   {
      // The exception text may end up in a log, so it must not repeat the pass phrase that was
      // tried.
      EXPECT_EQ(std::string(e.what()).find("wrong pass phrase"), std::string::npos);
   }
   EXPECT_FALSE(security.hasDomainCert("sip.test"));
   security.addDomainPrivateKeyPEM("SIP.TEST", encrypted, pass);
   EXPECT_TRUE(security.hasDomainCert("sip.test")) << "domains compare without case";

   // A key of another certificate does not complete the pair.
   security.addDomainPrivateKeyPEM("sip.test", pki.otherName.keyPem());
   // The new key replaced the good one stored for this domain, so the pair that was complete above
   // is broken again.
   EXPECT_FALSE(security.hasDomainCert("sip.test"));

   // Keys added without their own pass phrase use the default one.
   Security withDefault(Data::Empty, Data::Empty, pass);
   withDefault.addDomainCertPEM("sip.test", pki.sipTest.certPem());
   withDefault.addDomainPrivateKeyPEM("sip.test", encrypted);
   EXPECT_TRUE(withDefault.hasDomainCert("sip.test"));

   // Read at the end, so that the log covers the failed attempt, the good ones and the default
   // pass phrase alike.
   const std::string logged = log.all();
   EXPECT_EQ(logged.find(pass.c_str()), std::string::npos);
   EXPECT_EQ(logged.find("wrong pass phrase"), std::string::npos);
   // These words are part of a PEM key's header line, so they would show up if key text were
   // logged.
   EXPECT_EQ(logged.find("PRIVATE KEY"), std::string::npos);
}

TEST(Security, TurningVerificationOffWarnsOnce)
{
   // Capture starts before the switch is flipped, because the warning is expected at that moment.
   LogCapture log;
   {
      VerifySwitch off(false);
      EXPECT_FALSE(Security::getTlsVerifyServer());
   }
   // Leaving the scope has turned verification back on; the count below shows that this adds no
   // second warning.
   EXPECT_TRUE(Security::getTlsVerifyServer());
   int warnings = 0;
   for (const auto& [level, text] : log.lines())
   {
      if (level == 3 && text.find("TLS server verification is off") != std::string::npos) ++warnings;
   }
   EXPECT_EQ(warnings, 1) << log.all();
}

} // namespace
