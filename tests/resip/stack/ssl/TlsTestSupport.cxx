/*
 * Provides what the TLS tests share: captured log lines, certificates, security stores and an
 * in-memory link between two engines. Captured lines go through a static callback into one list
 * for the whole process, so captures must not overlap. Certificates are made on the first
 * Pki::get() and reused, while makeSecurity builds a new store on each call. The variables for the
 * system roots are set during static initialisation.
 */
#include "TlsTestSupport.hxx"

#include "resip/rutil/Log.hxx"

#include <cstdlib>

namespace resip::test
{

namespace
{

// The system store is read through these two variables. Pointed at nothing,
// no test depends on the machine's roots, and a store is made in well under
// a millisecond instead of parsing the whole bundle each time.
const bool gHermeticRoots = [] {
   setenv("SSL_CERT_FILE", "/dev/null", 1);
   setenv("SSL_CERT_DIR", "/nonexistent", 1);
   return true;
}();

// Guards gLines, since stack threads may log while the test thread reads.
std::mutex gMutex;
std::vector<std::pair<int, std::string>> gLines;

} // namespace

// The old threshold is saved before setLevel(0) replaces it. Lines from an earlier capture are
// dropped, so they can't satisfy a later has().
LogCapture::LogCapture() : mLevel(Log::level())
{
   std::lock_guard<std::mutex> lock(gMutex);
   gLines.clear();
   Log::setLevel(0);
   Log::setCallback(&LogCapture::callback);
}

LogCapture::~LogCapture()
{
   Log::setCallback(nullptr);
   Log::setLevel(mLevel);
}

void LogCapture::callback(int level, const std::string& text)
{
   std::lock_guard<std::mutex> lock(gMutex);
   gLines.emplace_back(level, text);
}

// Returns a copy, so callers can walk the lines without holding the lock while logging goes on.
std::vector<std::pair<int, std::string>> LogCapture::lines() const
{
   std::lock_guard<std::mutex> lock(gMutex);
   return gLines;
}

// The level must be equal, not merely as severe: a line logged at 3 isn't found by has(4, ...).
bool LogCapture::has(int level, const std::string& fragment) const
{
   for (const auto& [l, text] : lines())
   {
      if (l == level && text.find(fragment) != std::string::npos) return true;
   }
   return false;
}

std::string LogCapture::all() const
{
   std::string out;
   for (const auto& [l, text] : lines()) out += text + "\n";
   return out;
}

SystemRootsFile::SystemRootsFile(const std::string& file)
{
   setenv("SSL_CERT_FILE", file.c_str(), 1);
}

SystemRootsFile::~SystemRootsFile()
{
   // Goes back to the empty store, not to the previous value, so these scopes must not be nested.
   setenv("SSL_CERT_FILE", "/dev/null", 1);
}

const Pki& Pki::get()
{
   static const Pki pki = [] {
      Pki p;
      // The two CAs come first because later certificates point to them as issuer.
      p.ca = makeCertificate({.commonName = "Orvane Test CA", .ca = true});
      p.otherCa = makeCertificate({.commonName = "Unknown Test CA", .ca = true});
      p.sipTest = makeCertificate({.commonName = "sip.test", .dnsNames = {"sip.test"}, .issuer = &p.ca});
      p.otherName = makeCertificate({.commonName = "other.test", .dnsNames = {"other.test"}, .issuer = &p.ca});
      p.selfSigned = makeCertificate({.commonName = "sip.test", .dnsNames = {"sip.test"}});
      p.expired = makeCertificate(
         {.commonName = "sip.test", .dnsNames = {"sip.test"}, .issuer = &p.ca, .validFromDays = -10, .validToDays = -1});
      p.client = makeCertificate({.commonName = "client.test", .dnsNames = {"client.test"}, .issuer = &p.ca});
      p.wrongCaSip = makeCertificate({.commonName = "sip.test", .dnsNames = {"sip.test"}, .issuer = &p.otherCa});
      return p;
   }();
   return pki;
}

std::unique_ptr<Security> makeSecurity(const Issued* trusted, const Data& domain, const Issued* cert,
                                       const Data& cipherList)
{
   auto security = std::make_unique<Security>(Data::Empty, cipherList);
   if (trusted) security->addRootCertPEM(trusted->certPem());
   if (cert)
   {
      security->addDomainCertPEM(domain, cert->certPem());
      security->addDomainPrivateKeyPEM(domain, cert->keyPem());
   }
   return security;
}

void pump(TlsEngine& a, TlsEngine& b, Data& aReceived, Data& bReceived)
{
   // `b` can answer within the same round. The cap of 64 rounds ends the exchange even if the
   // engines never fall silent.
   for (int round = 0; round < 64 && (a.hasOutput() || b.hasOutput()); ++round)
   {
      if (a.hasOutput()) b.receive(a.takeOutput(), bReceived);
      if (b.hasOutput()) a.receive(b.takeOutput(), aReceived);
   }
}

} // namespace resip::test
