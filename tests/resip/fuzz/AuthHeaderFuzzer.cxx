// libFuzzer target: one line of bytes as a digest challenge (answered by the
// client side, whose retry must read back) and as credentials (checked by
// the server side).
#include "FuzzSupport.hxx"
#include "resip/dum/ClientAuthManager.hxx"
#include "resip/dum/ServerAuthManager.hxx"
#include "resip/dum/UserAuthInfo.hxx"
#include "resip/stack/SipMessage.hxx"

#include <cstdint>
#include <string>
#include <string_view>

using namespace resip;
using fuzz::check;
using fuzz::guarded;

namespace
{

// Every line here ends in CRLF but the empty line that closes the headers is left out, so each
// user can append its own header first. The request and the 401 share these lines, which gives
// both the same Via branch, Call-ID and CSeq.
const char* const Head = "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bKfz\r\n"
                         "From: <sip:alice@pbx.example>;tag=ft\r\n"
                         "To: <sip:alice@pbx.example>\r\n"
                         "Call-ID: fz\r\n"
                         "CSeq: 1 REGISTER\r\n";

// The clock is fixed at 1000, so an input gives the same time checks on each run.
// requestCredential does nothing because the target hands over the user data itself, right after
// handleRequest.
class Server : public ServerAuthManager
{
   public:
      Server() : ServerAuthManager(true, "pbx.example", [] { return std::uint64_t(1000); }) {}
      void requestCredential(const Data&, const Data&, const SipMessage&, const Auth&, const Data&) override {}
      bool useAuthInt() const override { return true; }
      bool proxyAuthenticationMode() const override { return false; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
   std::string_view line(reinterpret_cast<const char*>(data), size);
   // Without this cut the input could add headers of its own or end the header section early. With
   // no CR or LF, find_first_of gives npos and substr keeps the whole input.
   line = line.substr(0, line.find_first_of("\r\n"));

   const std::string request = std::string("REGISTER sip:pbx.example SIP/2.0\r\n") + Head + "\r\n";
   const std::string challenge = std::string("SIP/2.0 401 Unauthorized\r\n") + Head +
                                 "WWW-Authenticate: " + std::string(line) + "\r\n" +
                                 "Proxy-Authenticate: " + std::string(line) + "\r\n\r\n";
   // This text has no fuzzed bytes, so a null result is a finding, while a null challenge below is
   // just skipped.
   auto req = SipMessage::make(std::string_view(request), false);
   auto resp = SipMessage::make(std::string_view(challenge));
   check(req != nullptr);
   if (resp)
   {
      ClientAuthManager client;
      const auto lookup = [](const Data& realm) {
         return ClientAuthManager::Credential{realm, "alice", "secret", false};
      };
      guarded([&] {
         if (!client.handle(*req, *resp, lookup)) return;
         const auto reread = SipMessage::make(req->encoded());
         check(reread != nullptr);
         reread->parseAllHeaders();
         // A fresh request without credentials shows whether addAuthentication can build a
         // readable one from what the client kept after handle().
         auto later = SipMessage::make(std::string_view(request), false);
         client.addAuthentication(*later);
         check(SipMessage::make(later->encoded()) != nullptr);
      });
   }

   const std::string answered = std::string("REGISTER sip:pbx.example SIP/2.0\r\n") + Head +
                                "Authorization: " + std::string(line) + "\r\n\r\n";
   if (auto withCredentials = SipMessage::make(std::string_view(answered)))
   {
      Server server;
      guarded([&] {
         server.handleRequest(*withCredentials);
         server.handleUserAuthInfo(*withCredentials, UserAuthInfo("alice", "pbx.example", "00", "t"));
      });
   }
   return 0;
}
