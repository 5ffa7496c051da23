/*
 * Checks digest authentication from the server's side by letting the real client code answer the
 * server's own challenges. A request is challenged, ClientAuthManager adds credentials, and the
 * result goes to handleRequest, which decides whether to challenge, accept or ask for the user's
 * A1. handleUserAuthInfo then verifies the digest with that A1. Time is a local variable which the
 * server reads by reference, so tests age a nonce by assigning to it.
 */
#include "resip/dum/ClientAuthManager.hxx"
#include "resip/dum/ServerAuthManager.hxx"
#include "resip/dum/UserAuthInfo.hxx"
#include "resip/stack/Auth.hxx"
#include "resip/stack/Digest.hxx"
#include "resip/stack/SipMessage.hxx"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

using namespace resip;

namespace
{

// A server whose credential lookup merely notes what was asked. The test plays the application and
// passes the A1 to handleUserAuthInfo itself, so both steps can be checked separately. The clock
// variable is held by reference and must outlive the object.
class DigestTestServerAuth : public ServerAuthManager
{
   public:
      DigestTestServerAuth(std::uint64_t& now, bool proxyMode, bool authInt, bool thirdParties = true,
                     const Data& realm = "pbx.example")
         : ServerAuthManager(thirdParties, realm, [&now] { return now; }), mProxyMode(proxyMode), mAuthInt(authInt)
      {
      }
      void requestCredential(const Data& user, const Data& realm, const SipMessage&, const Auth&,
                             const Data& transactionId) override
      {
         // Joined as user/realm/transaction id, so one comparison covers all three.
         asked.push_back(user + "/" + realm + "/" + transactionId);
      }
      bool useAuthInt() const override { return mAuthInt; }
      bool proxyAuthenticationMode() const override { return mProxyMode; }

      std::vector<Data> asked;

   private:
      bool mProxyMode;
      bool mAuthInt;
};

// Builds the request used throughout. The defaults put the sender inside the server's realm, and
// the parameters let a test move it outside. The four-byte body comes last in the text, which the
// auth-int test relies on when it swaps it.
std::unique_ptr<SipMessage> makeRefer(const char* fromUser = "alice", const char* fromHost = "pbx.example")
{
   std::ostringstream os;
   os << "REFER sip:uas@pbx.example SIP/2.0\r\n"
      << "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bKref1\r\n"
      << "From: <sip:" << fromUser << "@" << fromHost << ">;tag=ft\r\n"
      << "To: <sip:uas@pbx.example>\r\n"
      << "Call-ID: r1\r\n"
      << "CSeq: 1 REFER\r\n"
      << "Refer-To: <sip:carol@pbx.example>\r\n"
      << "Content-Type: text/plain\r\n\r\nbody";
   auto msg = SipMessage::make(Data(os.str()), false);
   EXPECT_TRUE(msg);
   return msg;
}

ClientAuthManager::CredentialLookup account(const Data& password)
{
   // The credential repeats whichever realm the challenge names, so the lookup succeeds for any
   // realm. The user is fixed to alice, matching the default From.
   return [password](const Data& realm) { return ClientAuthManager::Credential{realm, "alice", password, false}; };
}

// The response must carry one of the two challenge headers. The reference points into the
// response, so the response has to be kept in a variable while it is used.
const Auth& challengeOf(const SipMessage& response)
{
   return response.exists(h_WWWAuthenticates) ? response.header(h_WWWAuthenticates).front()
                                              : response.header(h_ProxyAuthenticates).front();
}

// The peer's request after it answered our challenge, as it arrives.
std::unique_ptr<SipMessage> answered(DigestTestServerAuth& server, const Data& password,
                                     const std::function<void(Auth&)>& tamper = {})
{
   auto request = makeRefer();
   ClientAuthManager client;
   const auto challenge = server.makeChallenge(*request);
   EXPECT_TRUE(client.handle(*request, *challenge, account(password)));
   // Tampering happens after the client has computed its digest, so the altered parameter is not
   // reflected in the response value.
   if (tamper)
   {
      // A 401 is answered in Authorization and a 407 in Proxy-Authorization, so the header to
      // alter follows the server's mode.
      tamper(server.proxyAuthenticationMode() ? request->header(h_ProxyAuthorizations).front()
                                              : request->header(h_Authorizations).front());
   }
   // Encoding and parsing again gives the server what would come off the wire, not the object the
   // client has edited.
   return SipMessage::make(request->encoded());
}

// The MD5 hash over user, realm and password. It is all the server needs for verification, so the
// password itself is not handed to it.
const Data AliceA1 = Digest::md5HA1("alice", "pbx.example", "secret");

} // namespace

// Proxy mode decides both the status code and the challenge header, and exactly one of the two
// headers may be present. The stale parameter appears only when it was asked for.
TEST(ServerAuthManager, ChallengeForms)
{
   struct Row
   {
         bool proxyMode;
         bool authInt;
         bool stale;
         int code;
         const char* qop;
   };
   const Row rows[] = {
      {false, false, false, 401, "auth"},
      {false, true, false, 401, "auth,auth-int"},
      {true, false, true, 407, "auth"},
   };
   std::uint64_t now = 1000;
   for (const Row& row : rows)
   {
      DigestTestServerAuth server(now, row.proxyMode, row.authInt);
      const auto response = server.makeChallenge(*makeRefer(), row.stale);
      EXPECT_EQ(row.code, response->header(h_StatusLine).statusCode());
      EXPECT_EQ(row.proxyMode, response->exists(h_ProxyAuthenticates));
      EXPECT_EQ(!row.proxyMode, response->exists(h_WWWAuthenticates));
      // The parameters are read from a reparsed copy, so quoting and encoding are covered as well.
      const auto reparsed = SipMessage::make(response->encoded());
      ASSERT_TRUE(reparsed);
      const Auth& c = challengeOf(*reparsed);
      EXPECT_EQ(Data("Digest"), c.scheme());
      EXPECT_EQ(Data("pbx.example"), c.params().get("realm"));
      EXPECT_EQ(Data(row.qop), c.params().get("qop"));
      EXPECT_EQ(Data("MD5"), c.params().get("algorithm"));
      EXPECT_EQ(row.stale, c.params().exists("stale"));
      const Data& nonce = c.params().get("nonce");
      // The nonce opens with the clock value and a colon, here "1000:" with 5 characters. This is
      // an ASSERT because the size check below subtracts those 5 from an unsigned length.
      ASSERT_EQ(Data("1000:"), Data(nonce.view().substr(0, 5)));
      EXPECT_EQ(64u, nonce.size() - 5);
   }
}

// A nonce is good for 300 units of the clock, limit included: one made at 5000 is Valid at 5300
// and Stale at 5301. Stale is kept for nonces that are genuine but old, and everything else is
// Invalid.
TEST(ServerAuthManager, NonceAgeing)
{
   std::uint64_t now = 5000;
   DigestTestServerAuth server(now, false, false);
   const Data nonce = server.makeNonce("pbx.example");
   struct Row
   {
         std::uint64_t at;
         Data nonce;
         Data realm;
         ServerAuthManager::NonceState state;
   };
   // Keeps the leading colon, so "4000" + signature is a well-formed nonce whose time no longer
   // fits its signature. The row with the bare ":" has the signature but no time at all.
   const Data signature(nonce.view().substr(nonce.view().find(':')));
   const Row rows[] = {
      {5000, nonce, "pbx.example", ServerAuthManager::NonceState::Valid},
      {5300, nonce, "pbx.example", ServerAuthManager::NonceState::Valid},
      {5301, nonce, "pbx.example", ServerAuthManager::NonceState::Stale},
      {4999, nonce, "pbx.example", ServerAuthManager::NonceState::Invalid}, // from the future
      {5000, nonce, "other.example", ServerAuthManager::NonceState::Invalid},
      {5000, "4000" + signature, "pbx.example", ServerAuthManager::NonceState::Invalid}, // time rewritten
      {5000, "5000", "pbx.example", ServerAuthManager::NonceState::Invalid},
      {5000, ":" + Data(signature.view().substr(1)), "pbx.example", ServerAuthManager::NonceState::Invalid},
      {5000, "", "pbx.example", ServerAuthManager::NonceState::Invalid},
   };
   for (const Row& row : rows)
   {
      // The server reads this same variable, so the assignment sets its clock for the check.
      now = row.at;
      EXPECT_EQ(row.state, server.checkNonce(row.nonce, row.realm)) << row.nonce << " at " << row.at;
   }
}

// Runs the full exchange for both header forms, with and without auth-int on offer. handleRequest
// does not settle the matter itself: it asks for the credential once, and the decision comes when
// the A1 is supplied.
TEST(ServerAuthManager, OurClientsAnswerIsAccepted)
{
   for (const bool proxyMode : {false, true})
   {
      for (const bool authInt : {false, true})
      {
         SCOPED_TRACE(std::string(proxyMode ? "407" : "401") + (authInt ? " auth-int offered" : ""));
         std::uint64_t now = 1000;
         DigestTestServerAuth server(now, proxyMode, authInt);
         const auto request = answered(server, "secret");
         ASSERT_EQ(ServerAuthManager::Decision::WaitForCredential, server.handleRequest(*request));
         ASSERT_EQ(1u, server.asked.size());
         // The first 25 characters are "alice/" (6), "pbx.example/" (12) and "z9hG4bK" (7), the
         // fixed start of a branch. The rest of the transaction id is left out of the comparison.
         EXPECT_EQ(Data("alice/pbx.example/z9hG4bK") , Data(server.asked[0].view().substr(0, 25)));
         const UserAuthInfo info("alice", "pbx.example", AliceA1, request->getTransactionId());
         EXPECT_EQ(ServerAuthManager::Decision::Accept, server.handleUserAuthInfo(*request, info));
      }
   }
}

TEST(ServerAuthManager, AuthIntAnswerIsCheckedOverTheBody)
{
   std::uint64_t now = 1000;
   DigestTestServerAuth server(now, false, true);
   auto request = makeRefer();
   ClientAuthManager client;
   // A challenge offering auth-int alone makes the client cover the body.
   auto challenge = server.makeChallenge(*request);
   // Only the offer is edited. The nonce stays as issued, so the server still recognises it in the
   // answer.
   challenge->header(h_WWWAuthenticates).front().params().setQuoted("qop", "auth-int");
   ASSERT_TRUE(client.handle(*request, *challenge, account("secret")));
   ASSERT_EQ(Data("auth-int"), request->header(h_Authorizations).front().params().get("qop"));
   // The id "t" is not the request's transaction id, and the answer is still expected to be
   // accepted: here the decision rests on user, realm and A1.
   const UserAuthInfo info("alice", "pbx.example", AliceA1, "t");
   EXPECT_EQ(ServerAuthManager::Decision::Accept, server.handleUserAuthInfo(*request, info));

   // Cuts off the four bytes "body" and appends "BODY". The length and the credentials stay the
   // same, so the changed content is the sole reason for the refusal.
   auto changedBody = SipMessage::make(Data(request->encoded().str().substr(0, request->encoded().size() - 4) + "BODY"));
   ASSERT_TRUE(changedBody);
   EXPECT_EQ(ServerAuthManager::Decision::Forbidden, server.handleUserAuthInfo(*changedBody, info));

   // A server that does not offer auth-int refuses the very request and A1 that the first one
   // accepted.
   DigestTestServerAuth noAuthInt(now, false, false);
   EXPECT_EQ(ServerAuthManager::Decision::Forbidden, noAuthInt.handleUserAuthInfo(*request, info));
}

// Each row changes one part of a good exchange: the password, a parameter, the A1 or the time of
// the check. The last row is the counterpart that must pass, since hex digits in the response
// compare without regard to case.
TEST(ServerAuthManager, RefusedAnswers)
{
   using D = ServerAuthManager::Decision;
   struct Row
   {
         const char* what;
         Data password;
         std::function<void(Auth&)> tamper;
         Data a1;
         std::uint64_t verifyAt;
         D decision;
   };
   // The two rows at 1400 check a nonce from 1000, which is 400 old and past its limit of 300. The
   // right password then earns a new challenge marked stale, while the wrong one is Forbidden, so
   // age does not hide a bad digest.
   const Row rows[] = {
      {"wrong password", "wrong", {}, AliceA1, 1000, D::Forbidden},
      {"unknown user: empty A1", "secret", {}, Data::Empty, 1000, D::Forbidden},
      {"old nonce, right answer", "secret", {}, AliceA1, 1400, D::ChallengeStale},
      {"old nonce, wrong answer", "wrong", {}, AliceA1, 1400, D::Forbidden},
      {"response altered", "secret",
       [](Auth& a) { a.params().setQuoted("response", Data(std::string(32, 'a'))); }, AliceA1, 1000, D::Forbidden},
      {"qop removed", "secret", [](Auth& a) { a.params().remove("qop"); }, AliceA1, 1000, D::Forbidden},
      {"SHA-256 claimed", "secret", [](Auth& a) { a.params().set("algorithm", "SHA-256"); }, AliceA1, 1000,
       D::Forbidden},
      {"upper-case hex response is fine", "secret",
       [](Auth& a) { a.params().setQuoted("response", Data(a.params().get("response")).uppercase()); }, AliceA1, 1000,
       D::Accept},
   };
   for (const Row& row : rows)
   {
      SCOPED_TRACE(row.what);
      std::uint64_t now = 1000;
      DigestTestServerAuth server(now, false, false);
      const auto request = answered(server, row.password, row.tamper);
      ASSERT_TRUE(request);
      // The clock moves only after the answer was made, so the nonce carries 1000 and its age at
      // the check is verifyAt - 1000.
      now = row.verifyAt;
      EXPECT_EQ(row.decision, server.handleUserAuthInfo(*request, UserAuthInfo("alice", "pbx.example", row.a1, "t")));
   }
}

TEST(ServerAuthManager, RequestsThatAreChallengedOrAskedAbout)
{
   using D = ServerAuthManager::Decision;
   std::uint64_t now = 1000;
   DigestTestServerAuth server(now, false, false);
   // Without credentials there is nothing to look up, so the answer is a challenge straight away.
   EXPECT_EQ(D::Challenge, server.handleRequest(*makeRefer()));

   // A nonce we never issued (another process, another realm) is challenged
   // again without asking the application.
   const auto forged = answered(server, "secret", [](Auth& a) { a.params().setQuoted("nonce", "1000:abcd"); });
   EXPECT_EQ(D::Challenge, server.handleRequest(*forged));
   EXPECT_TRUE(server.asked.empty());

   // Credentials for a realm that is not ours are not looked at.
   const auto foreign = answered(server, "secret", [](Auth& a) { a.params().setQuoted("realm", "other.example"); });
   EXPECT_EQ(D::Challenge, server.handleRequest(*foreign));

   // Without third-party challenges, a From outside our realm passes.
   DigestTestServerAuth lenient(now, false, false, false);
   // The fourth constructor argument turns third-party challenges off. The sender's host is not
   // the realm pbx.example, so the request is accepted without credentials.
   EXPECT_EQ(D::Accept, lenient.handleRequest(*makeRefer("mallory", "elsewhere.example")));
   // The same server still challenges a From inside its own realm.
   EXPECT_EQ(D::Challenge, lenient.handleRequest(*makeRefer()));
}

TEST(ServerAuthManager, CredentialsDoNotTravelToAnotherTargetOrIdentity)
{
   std::uint64_t now = 1000;
   DigestTestServerAuth server(now, false, false);
   const UserAuthInfo info("alice", "pbx.example", AliceA1, "t");
   // The unchanged request is accepted first, so the refusals below can only come from the one
   // field each of them alters.
   ASSERT_EQ(ServerAuthManager::Decision::Accept, server.handleUserAuthInfo(*answered(server, "secret"), info));

   // A valid digest replayed on another Request-URI.
   auto retargeted = answered(server, "secret");
   // The digest was computed over the original URI, which the credentials still name, so it no
   // longer fits the new request line.
   retargeted->header(h_RequestLine).uri().setUser("other");
   EXPECT_EQ(ServerAuthManager::Decision::Forbidden, server.handleUserAuthInfo(*retargeted, info));

   auto otherIdentity = answered(server, "secret");
   // The digest does not cover the From header and would still verify. The refusal needs a
   // separate comparison of the From user with the user in the credentials.
   otherIdentity->header(h_From).uri().setUser("bob");
   EXPECT_EQ(ServerAuthManager::Decision::Forbidden, server.handleUserAuthInfo(*otherIdentity, info));
}

// The summary reports the A1 just as set or empty, which still tells an unknown user from a known
// one without printing the hash.
TEST(UserAuthInfo, BriefNeverShowsTheA1)
{
   const UserAuthInfo info("alice", "pbx.example", AliceA1, "z9hG4bK1");
   const Data brief = info.brief();
   EXPECT_EQ(Data("UserAuthInfo user=alice realm=pbx.example tid=z9hG4bK1 a1=set"), brief);
   EXPECT_EQ(Data("UserAuthInfo user=alice realm=pbx.example tid=z9hG4bK1 a1=empty"),
             UserAuthInfo("alice", "pbx.example", "", "z9hG4bK1").brief());
   EXPECT_EQ(Data::npos, brief.find(AliceA1));
}
