#pragma once

#include "support/TestPki.h"

#include "resip/rutil/Data.hxx"
#include "resip/stack/ssl/Security.hxx"
#include "resip/stack/ssl/TlsEngine.hxx"

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace resip::test
{

// Collects stack log lines of every level while alive; restores the
// previous threshold and callback after.
class LogCapture
{
   public:
      LogCapture();
      ~LogCapture();

      std::vector<std::pair<int, std::string>> lines() const;
      bool has(int level, const std::string& fragment) const;
      // Every line joined, for "never logged" checks.
      std::string all() const;

   private:
      static void callback(int level, const std::string& text);
      int mLevel;
};

// The test PKI, made once per run: a CA and the certificates the cases use.
struct Pki
{
      Issued ca;
      Issued otherCa;     // an issuer nobody trusts
      Issued sipTest;     // "sip.test", from ca
      Issued otherName;   // "other.test", from ca
      Issued selfSigned;  // "sip.test", self-signed
      Issued expired;     // "sip.test", from ca, expired yesterday
      Issued client;      // "client.test", from ca
      Issued wrongCaSip;  // "sip.test", from otherCa

      static const Pki& get();
};

// A security store trusting `ca` (when given) and holding `cert` as the
// certificate of `domain` (when given). No system roots are needed here.
std::unique_ptr<Security> makeSecurity(const Issued* trusted, const Data& domain = Data::Empty,
                                       const Issued* cert = nullptr, const Data& cipherList = Data::Empty);

// Moves records between the two engines until neither has anything to say.
void pump(TlsEngine& a, TlsEngine& b, Data& aReceived, Data& bReceived);

// Points the system store at `file` for the scope (tests otherwise run with
// an empty system store).
class SystemRootsFile
{
   public:
      explicit SystemRootsFile(const std::string& file);
      ~SystemRootsFile();
};

// Restores the TLS verify switch at scope end.
class VerifySwitch
{
   public:
      explicit VerifySwitch(bool on) : mOld(Security::getTlsVerifyServer()) { Security::setTlsVerifyServer(on); }
      ~VerifySwitch() { Security::setTlsVerifyServer(mOld); }

   private:
      bool mOld;
};

} // namespace resip::test
