/*
 * Checks how a client answers digest challenges, using SIP messages parsed from text built here
 * instead of a network. A test builds a request, derives a 401 or 407 from it, and passes both to
 * ClientAuthManager::handle, which rewrites the request in place into the retry. Store supplies
 * the credentials through a callback, and verifies recomputes the response hash from the
 * parameters the retry carries plus the password the test knows. State lives in the manager under
 * Call-ID and From tag, so tests that need a clean start construct their own manager, while others
 * reuse one to follow nonce counts across requests. The last test bypasses the manager and
 * compares the hash function with known results.
 */
#include "resip/dum/ClientAuthManager.hxx"
#include "resip/rutil/Crypto.hxx"
#include "resip/stack/Digest.hxx"
#include "resip/stack/SipMessage.hxx"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace resip;

namespace
{

// Serves both as the request line's target and as the value expected in the uri parameter of the
// credentials, so the two can't drift apart.
const char* const RequestUri = "sip:registrar.example";

// The From tag is fixed to ft, so the Call-ID alone decides which dialog set a request belongs to:
// the default arguments give the set that tests later name as DialogSetId("call1", "ft").
std::unique_ptr<SipMessage> makeRequest(const char* method, std::uint32_t cseq, const char* callId = "call1",
                                        const std::string& body = std::string())
{
   std::ostringstream os;
   os << method << " " << RequestUri << " SIP/2.0\r\n"
      << "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bKfirst\r\n"
      << "From: <sip:alice@registrar.example>;tag=ft\r\n"
      << "To: <sip:alice@registrar.example>\r\n"
      << "Call-ID: " << callId << "\r\n"
      << "CSeq: " << cseq << " " << method << "\r\n";
   if (!body.empty()) os << "Content-Type: text/plain\r\n";
   // The empty line ends the headers and is written even when there is no body.
   os << "\r\n" << body;
   auto msg = SipMessage::make(Data(os.str()), false);
   EXPECT_TRUE(msg);
   return msg;
}

// Branch, Call-ID and CSeq are copied from the request as it stands now. As handle changes the
// request, a second challenge has to be built from the updated request, not from the first one.
// The reason phrase stays the same for every code.
std::unique_ptr<SipMessage> makeChallenge(const SipMessage& request, int code, const std::vector<std::string>& lines)
{
   std::ostringstream os;
   os << "SIP/2.0 " << code << " Unauthorized\r\n"
      << "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=" << request.header(h_Vias).front().param(p_branch) << "\r\n"
      << "From: <sip:alice@registrar.example>;tag=ft\r\n"
      << "To: <sip:alice@registrar.example>;tag=srv\r\n"
      << "Call-ID: " << request.header(h_CallId).value() << "\r\n"
      << "CSeq: " << request.header(h_CSeq).sequence() << " " << request.methodStr() << "\r\n";
   for (const auto& l : lines) os << l << "\r\n";
   os << "\r\n";
   auto msg = SipMessage::make(Data(os.str()));
   EXPECT_TRUE(msg);
   return msg;
}

// The parameters go in verbatim, so a test can leave out the nonce or offer an odd qop. The result
// has no line end; makeChallenge adds it.
std::string www(const std::string& params)
{
   return "WWW-Authenticate: Digest " + params;
}
std::string proxy(const std::string& params)
{
   return "Proxy-Authenticate: Digest " + params;
}

// The account's credentials with the profile's rule: the realm's own, else
// the first by realm, else none.
struct Store
{
      std::map<Data, ClientAuthManager::Credential> byRealm;
      // Realms in the order they were looked up, so a test can see which name the manager asked
      // for.
      std::vector<Data> asked;

      // With isA1 set, password holds the finished HA1 hash instead of the clear text. Adding a
      // realm twice replaces the earlier entry.
      void add(const Data& realm, const Data& user, const Data& password, bool isA1 = false)
      {
         byRealm[realm] = ClientAuthManager::Credential{realm, user, password, isA1};
      }
      ClientAuthManager::CredentialLookup lookup()
      {
         // The callback captures this, so the Store has to outlive it. The fallback returns the
         // credential with its stored realm, which may differ from the one asked for; an empty
         // store yields a default-constructed Credential.
         return [this](const Data& realm) {
            asked.push_back(realm);
            const auto it = byRealm.find(realm);
            if (it != byRealm.end()) return it->second;
            return byRealm.empty() ? ClientAuthManager::Credential{} : byRealm.begin()->second;
         };
      }
};

// Checks credentials the way a server does, from the values they carry.
bool verifies(const Auth& credentials, const Data& password, const Data& method, const Data& body = Data::Empty)
{
   const ParameterList& p = credentials.params();
   const auto algorithm = Digest::algorithmFromName(p.get("algorithm"));
   if (!algorithm) return false;
   // Username and realm come from the credentials themselves, so a wrong but consistent name would
   // still verify. That is why tests compare those parameters separately.
   const Data ha1 = Digest::ha1(*algorithm, p.get("username"), p.get("realm"), password);
   return p.get("response") == Digest::responseFromHA1(*algorithm, ha1, method, p.get("uri"), p.get("nonce"),
                                                        p.get("qop"), p.get("cnonce"), p.get("nc"), body);
}

// Returns a reference into the message, so the message must outlive the result.
const Auth& onlyCredentials(const SipMessage& msg, bool proxyKind = false)
{
   const Auths& list = proxyKind ? msg.header(h_ProxyAuthorizations) : msg.header(h_Authorizations);
   EXPECT_EQ(1u, list.size());
   return list.front();
}

class ClientAuthManagerTest : public ::testing::Test
{
   protected:
      // The default account. Tests about missing, foreign or hashed credentials clear the store
      // first.
      ClientAuthManagerTest() { store.add("registrar.example", "alice", "secret"); }

      // First challenge of a fresh REGISTER: the retry, or null when refused.
      std::unique_ptr<SipMessage> answer(const std::vector<std::string>& lines, int code = 401)
      {
         auto request = makeRequest("REGISTER", 1);
         const auto challenge = makeChallenge(*request, code, lines);
         // The condition runs before the move, so handle works on a live request and ownership
         // passes to the caller only when it was answered.
         return manager.handle(*request, *challenge, store.lookup()) ? std::move(request) : nullptr;
      }

      Store store;
      ClientAuthManager manager;
};

} // namespace

TEST_F(ClientAuthManagerTest, ChallengeTable)
{
   struct Row
   {
         const char* what;
         int code;
         std::vector<std::string> lines;
         bool answered;
         bool proxyKind;
         // The expected algorithm and qop are read only for answered rows, so refused rows leave
         // them empty. An empty qop in an answered row means that nc and cnonce must be empty too.
         const char* algorithm;
         const char* qop;
   };
   const Row rows[] = {
      {"401 MD5 qop auth", 401, {www(R"(realm="registrar.example", nonce="n1", qop="auth", opaque="op")")}, true,
       false, "MD5", "auth"},
      {"407 answered in Proxy-Authorization", 407, {proxy(R"(realm="registrar.example", nonce="n1", qop="auth")")},
       true, true, "MD5", "auth"},
      {"SHA-256 preferred, whatever the order", 401,
       {www(R"(realm="registrar.example", nonce="n1", algorithm=MD5, qop="auth")"),
        www(R"(realm="registrar.example", nonce="n2", algorithm=SHA-256, qop="auth")")},
       true, false, "SHA-256", "auth"},
      {"auth chosen over auth-int", 401, {www(R"(realm="registrar.example", nonce="n1", qop="auth-int,auth")")},
       true, false, "MD5", "auth"},
      {"auth-int when it is all that is offered", 401,
       {www(R"(realm="registrar.example", nonce="n1", qop="auth-int")")}, true, false, "MD5", "auth-int"},
      {"no qop: RFC 2069 answer", 401, {www(R"(realm="registrar.example", nonce="n1")")}, true, false, "MD5", ""},
      {"only MD5-sess: refused", 401, {www(R"(realm="registrar.example", nonce="n1", algorithm=MD5-sess)")}, false,
       false, "", ""},
      {"only an unknown qop: refused", 401, {www(R"(realm="registrar.example", nonce="n1", qop="other")")}, false,
       false, "", ""},
      {"Basic only: refused", 401, {"WWW-Authenticate: Basic realm=\"registrar.example\""}, false, false, "", ""},
      {"no challenge at all: refused", 401, {}, false, false, "", ""},
      {"a 403 is no challenge, whatever it carries", 403,
       {www(R"(realm="registrar.example", nonce="n1", qop="auth")")}, false, false, "", ""},
      {"challenge without nonce: refused", 401, {www(R"(realm="registrar.example", qop="auth")")}, false, false,
       "", ""},
   };
   for (const Row& row : rows)
   {
      SCOPED_TRACE(row.what);
      // Every row uses the same Call-ID and tag, so a shared manager would carry the state of one
      // row into the next.
      ClientAuthManager fresh;
      // Only the auth-int row gets a body, because that is the qop whose hash covers it. Wrapping
      // the literal in std::string compares the text and not the pointers.
      auto request = makeRequest("REGISTER", 1, "call1", row.qop == std::string("auth-int") ? "hello" : "");
      const SipMessage original(*request);
      const auto challenge = makeChallenge(*request, row.code, row.lines);
      ASSERT_EQ(row.answered, fresh.handle(*request, *challenge, store.lookup()));
      if (!row.answered)
      {
         // A refused challenge must leave the request byte for byte as it was, with no raised CSeq
         // and no new branch.
         EXPECT_EQ(original.encoded(), request->encoded());
         continue;
      }
      // The retry is a new transaction: CSeq goes from 1 to 2 and the Via branch no longer matches
      // the one makeRequest wrote.
      EXPECT_EQ(2u, request->header(h_CSeq).sequence());
      EXPECT_NE(Data("z9hG4bKfirst"), request->header(h_Vias).front().param(p_branch));
      EXPECT_EQ(row.proxyKind, request->exists(h_ProxyAuthorizations));
      EXPECT_EQ(!row.proxyKind, request->exists(h_Authorizations));
      const Auth& creds = onlyCredentials(*request, row.proxyKind);
      const ParameterList& p = creds.params();
      EXPECT_EQ(Data("alice"), p.get("username"));
      EXPECT_EQ(Data("registrar.example"), p.get("realm"));
      EXPECT_EQ(Data(RequestUri), p.get("uri"));
      EXPECT_EQ(Data(row.algorithm), p.get("algorithm"));
      EXPECT_EQ(Data(row.qop), p.get("qop"));
      EXPECT_EQ(Data(*row.qop ? "00000001" : ""), p.get("nc"));
      EXPECT_EQ(*row.qop ? 16u : 0u, p.get("cnonce").size());
      EXPECT_TRUE(verifies(creds, "secret", "REGISTER", request->getRawBody()));
   }
}

TEST_F(ClientAuthManagerTest, OpaqueIsEchoedAndTheRetryReparses)
{
   // The blank inside the opaque value makes its quotes matter: the value has to survive being
   // encoded and parsed again.
   const auto retry = answer({www(R"(realm="registrar.example", nonce="n1", qop="auth", opaque="op 1")")});
   ASSERT_TRUE(retry);
   const auto reparsed = SipMessage::make(retry->encoded());
   ASSERT_TRUE(reparsed);
   const Auth& creds = onlyCredentials(*reparsed);
   EXPECT_EQ(Data("op 1"), creds.params().get("opaque"));
   EXPECT_TRUE(verifies(creds, "secret", "REGISTER"));
}

TEST_F(ClientAuthManagerTest, EachRealmOfSeveralProxiesIsAnswered)
{
   store.add("proxy-b.example", "alice-b", "other");
   const auto retry = answer({proxy(R"(realm="registrar.example", nonce="a", qop="auth")"),
                              proxy(R"(realm="proxy-b.example", nonce="b", qop="auth")")},
                             407);
   ASSERT_TRUE(retry);
   const Auths& list = retry->header(h_ProxyAuthorizations);
   ASSERT_EQ(2u, list.size());
   // The credentials are expected in the order of the challenges, each with its own realm's
   // account.
   auto it = list.begin();
   EXPECT_TRUE(verifies(*it, "secret", "REGISTER"));
   ++it;
   EXPECT_EQ(Data("alice-b"), it->params().get("username"));
   EXPECT_TRUE(verifies(*it, "other", "REGISTER"));
}

TEST_F(ClientAuthManagerTest, CredentialFallbackUsesTheChallengeRealm)
{
   // The account stored its credential under the server's name; the
   // registrar's realm differs.
   store.byRealm.clear();
   store.add("pbx.example:5060", "1001", "pw");
   const auto retry = answer({www(R"(realm="asterisk", nonce="n1", qop="auth")")});
   ASSERT_TRUE(retry);
   // The lookup must be asked once, with the realm from the challenge and not the stored name. The
   // hash below must use that realm as well, or the registrar could not reproduce it.
   EXPECT_EQ(std::vector<Data>{"asterisk"}, store.asked);
   const Auth& creds = onlyCredentials(*retry);
   EXPECT_EQ(Data("1001"), creds.params().get("username"));
   EXPECT_EQ(Data("asterisk"), creds.params().get("realm"));
   EXPECT_TRUE(verifies(creds, "pw", "REGISTER"));
}

TEST_F(ClientAuthManagerTest, NoCredentialGivesUp)
{
   store.byRealm.clear();
   // The cleared store returns a default Credential, which the manager has to take as having
   // nothing to answer with.
   EXPECT_FALSE(answer({www(R"(realm="registrar.example", nonce="n1", qop="auth")")}));
}

TEST_F(ClientAuthManagerTest, StoredHA1ServesOnlyItsAlgorithm)
{
   store.byRealm.clear();
   // An HA1 is already hashed with one algorithm and can't be converted to another. With both on
   // offer, the usual preference for SHA-256 must therefore give way to MD5, and SHA-256 alone is
   // refused.
   store.add("registrar.example", "alice", Digest::ha1(Digest::Algorithm::MD5, "alice", "registrar.example", "secret"),
             true);
   const std::vector<std::string> both = {
      www(R"(realm="registrar.example", nonce="n1", algorithm=SHA-256, qop="auth")"),
      www(R"(realm="registrar.example", nonce="n2", algorithm=MD5, qop="auth")")};
   const auto retry = answer(both);
   ASSERT_TRUE(retry);
   const Auth& creds = onlyCredentials(*retry);
   EXPECT_EQ(Data("MD5"), creds.params().get("algorithm"));
   EXPECT_TRUE(verifies(creds, "secret", "REGISTER"));
   EXPECT_FALSE(answer({both[0]}));
}

TEST_F(ClientAuthManagerTest, RepeatedChallengesStopTheLoop)
{
   struct Row
   {
         const char* what;
         // The challenge sent in reply to the first retry, which already carried credentials for
         // nonce n1.
         std::string second;
         bool answered;
   };
   const Row rows[] = {
      {"wrong password: fresh nonce without stale", www(R"(realm="registrar.example", nonce="n2", qop="auth")"),
       false},
      {"wrong password: same nonce again", www(R"(realm="registrar.example", nonce="n1", qop="auth")"), false},
      {"stale nonce: answered with the new one",
       www(R"(realm="registrar.example", nonce="n2", qop="auth", stale=TRUE)"), true},
      {"stale=false counts as refused", www(R"(realm="registrar.example", nonce="n2", qop="auth", stale=false)"),
       false},
   };
   for (const Row& row : rows)
   {
      SCOPED_TRACE(row.what);
      ClientAuthManager fresh;
      auto request = makeRequest("REGISTER", 1);
      // The raw string contains the line break and the indentation, so this challenge reaches the
      // parser as a header continued on a second line.
      ASSERT_TRUE(fresh.handle(*request, *makeChallenge(*request, 401, {www(R"(realm="registrar.example",
                                                                              nonce="n1", qop="auth")")}),
                               store.lookup()));
      const SipMessage firstRetry(*request);
      EXPECT_EQ(row.answered, fresh.handle(*request, *makeChallenge(*request, 401, {row.second}), store.lookup()));
      // A refusal also drops the state kept for the dialog set, so later requests don't repeat
      // credentials the server turned down.
      EXPECT_EQ(row.answered, fresh.hasAuthenticationState(DialogSetId("call1", "ft")));
      if (!row.answered)
      {
         EXPECT_EQ(firstRetry.encoded(), request->encoded());
         continue;
      }
      const Auth& creds = onlyCredentials(*request);
      EXPECT_EQ(Data("n2"), creds.params().get("nonce"));
      // The count starts again at 1 because n2 is a new nonce, while CSeq keeps rising: 1 in the
      // request, 2 in the first retry, 3 here.
      EXPECT_EQ(Data("00000001"), creds.params().get("nc"));
      EXPECT_EQ(3u, request->header(h_CSeq).sequence());
   }
}

TEST_F(ClientAuthManagerTest, EndlessStaleChallengesStopAfterMaxRounds)
{
   auto request = makeRequest("REGISTER", 1);
   int answered = 0;
   for (int i = 0; i < 10; ++i)
   {
      // The raw string ends inside the open quote of the nonce; the number and closing quote
      // follow, giving s0, s1 and so on. Each round thus has a new nonce marked stale, which alone
      // would be answered every time.
      const std::string line = www(R"(realm="registrar.example", qop="auth", stale=true, nonce="s)" +
                                   std::to_string(i) + "\"");
      if (!manager.handle(*request, *makeChallenge(*request, 401, {line}), store.lookup())) break;
      ++answered;
   }
   // The loop limit of 10 has to stay above MaxRounds, otherwise the loop would end by itself and
   // prove nothing about the manager stopping.
   EXPECT_EQ(ClientAuthManager::MaxRounds, answered);
}

TEST_F(ClientAuthManagerTest, LaterRequestsOfTheSetCountNcOn)
{
   auto first = makeRequest("REGISTER", 1);
   ASSERT_TRUE(manager.handle(*first, *makeChallenge(*first, 401, {www(R"(realm="registrar.example", nonce="n1",
                                                                           qop="auth")")}),
                              store.lookup()));
   const Data firstCnonce = onlyCredentials(*first).params().get("cnonce");

   auto refresh = makeRequest("REGISTER", 3);
   // No challenge is involved here: the kept nonce is reused at once. The answer to the challenge
   // used nc 1, so this request gets 2 and the next one 3, and the hash must be computed anew with
   // the new count and cnonce.
   manager.addAuthentication(*refresh);
   const Auth& creds = onlyCredentials(*refresh);
   EXPECT_EQ(Data("n1"), creds.params().get("nonce"));
   EXPECT_EQ(Data("00000002"), creds.params().get("nc"));
   EXPECT_NE(firstCnonce, creds.params().get("cnonce"));
   EXPECT_TRUE(verifies(creds, "secret", "REGISTER"));
   auto again = makeRequest("REGISTER", 4);
   manager.addAuthentication(*again);
   EXPECT_EQ(Data("00000003"), onlyCredentials(*again).params().get("nc"));

   for (const char* method : {"ACK", "CANCEL"})
   {
      // Call-ID and tag match the set that has credentials, so their absence can only come from
      // the method.
      auto msg = makeRequest(method, 4);
      manager.addAuthentication(*msg);
      EXPECT_FALSE(msg->exists(h_Authorizations)) << method;
   }
   // Same account, realm and tag but another Call-ID: kept credentials must not spread to a
   // different dialog set.
   auto otherSet = makeRequest("REGISTER", 1, "call2");
   manager.addAuthentication(*otherSet);
   EXPECT_FALSE(otherSet->exists(h_Authorizations));

   manager.dialogSetDestroyed(DialogSetId("call1", "ft"));
   auto afterEnd = makeRequest("REGISTER", 5);
   manager.addAuthentication(*afterEnd);
   EXPECT_FALSE(afterEnd->exists(h_Authorizations));
}

TEST_F(ClientAuthManagerTest, KeptCredentialsChallengedAgain)
{
   // A later request carried the kept credentials (nc 2). A server that
   // dropped the nonce without saying stale gets one fresh answer; a server
   // refusing the same nonce again does not.
   for (const bool sameNonce : {false, true})
   {
      SCOPED_TRACE(sameNonce ? "same nonce" : "new nonce");
      ClientAuthManager fresh;
      auto first = makeRequest("REGISTER", 1);
      ASSERT_TRUE(fresh.handle(*first, *makeChallenge(*first, 401, {www(R"(realm="registrar.example", nonce="n1",
                                                                            qop="auth")")}),
                               store.lookup()));
      auto refresh = makeRequest("REGISTER", 3);
      fresh.addAuthentication(*refresh);
      const std::string nonce = sameNonce ? "n1" : "n9";
      // Unlike the second challenge in RepeatedChallengesStopTheLoop, this one meets credentials
      // added by addAuthentication, not by a retry. A new nonce without stale is therefore still
      // answered here, though it is refused there.
      const bool answered = fresh.handle(
         *refresh, *makeChallenge(*refresh, 401, {www(R"(realm="registrar.example", qop="auth", nonce=")" + nonce + "\"")}),
         store.lookup());
      EXPECT_EQ(!sameNonce, answered);
   }
}

TEST_F(ClientAuthManagerTest, NcIsCountedPerNonceAcrossDialogSets)
{
   const std::string line = www(R"(realm="registrar.example", nonce="shared", qop="auth")");
   auto a = makeRequest("REGISTER", 1, "call-a");
   auto b = makeRequest("OPTIONS", 1, "call-b");
   ASSERT_TRUE(manager.handle(*a, *makeChallenge(*a, 401, {line}), store.lookup()));
   ASSERT_TRUE(manager.handle(*b, *makeChallenge(*b, 401, {line}), store.lookup()));
   EXPECT_EQ(Data("00000001"), onlyCredentials(*a).params().get("nc"));
   // This is the first answer in call-b, yet it counts 2, because call-a already used the same
   // nonce once. Counting per dialog set would send 1 twice for one nonce, which a server may take
   // for a replay.
   EXPECT_EQ(Data("00000002"), onlyCredentials(*b).params().get("nc"));
   EXPECT_TRUE(verifies(onlyCredentials(*b), "secret", "OPTIONS"));
}

TEST(DigestAuthInt, MatchesTheRfc2617Formula)
{
   const Data ha1 = Crypto::md5Hex("Mufasa:testrealm@host.com:Circle Of Life");
   // For auth-int the second hash also takes in the hash of the body; for auth it is just method
   // and URI.
   const Data ha2 = Crypto::md5Hex("INVITE:sip:bob@b.example:" + Crypto::md5Hex("v=0\r\n"));
   // The hashed text has the order nonce, nc, cnonce, qop, while responseFromHA1 takes nonce, qop,
   // cnonce, nc. Building the text by hand reveals any mix-up between the two.
   const Data expected = Crypto::md5Hex(ha1 + ":nonce:00000001:cn:auth-int:" + ha2);
   EXPECT_EQ(expected, Digest::responseFromHA1(Digest::Algorithm::MD5, ha1, "INVITE", "sip:bob@b.example", "nonce",
                                               "auth-int", "cn", "00000001", "v=0\r\n"));
   // RFC 2617 3.5 (qop auth ignores the body).
   EXPECT_EQ(Data("6629fae49393a05397450978507c4ef1"),
             Digest::responseFromHA1(Digest::Algorithm::MD5, ha1, "GET", "/dir/index.html",
                                     "dcd98b7102dd2f0e8b11d0f600bfb0c093", "auth", "0a4f113b", "00000001", "body"));
   // RFC 7616 3.9.1, SHA-256.
   EXPECT_EQ(Data("753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"),
             Digest::responseFromHA1(Digest::Algorithm::SHA256,
                                     Digest::ha1(Digest::Algorithm::SHA256, "Mufasa", "http-auth@example.org",
                                                 "Circle of Life"),
                                     "GET", "/dir/index.html", "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", "auth",
                                     "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", "00000001", ""));
}
