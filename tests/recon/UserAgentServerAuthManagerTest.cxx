// Digest challenges of incoming requests, driven by raw requests over
// loopback UDP: which requests are challenged, the realm, wrong and right
// answers, accounts without a password, a credential stored under a realm
// with a port, and nonces that age out. No secret reaches the log.
#include "UserAgentFixture.hxx"

#include "recon/UserAgentDialogSetFactory.hxx"
#include "recon/UserAgentServerAuthManager.hxx"
#include "resip/dum/DialogUsageManager.hxx"
#include "resip/stack/Digest.hxx"
#include "support/LoopbackSocket.h"
#include "support/Sipp.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>

using namespace recon;
using namespace recon::test;
using namespace orvane::testsupport;
using resip::Data;

namespace
{

// A code of 0 means that no final reply came, so a test can tell silence from a refusal. The text
// keeps the raw reply for header lookups with param().
struct Answer
{
      int code = 0;
      std::string text;
};

// Runs a user agent with its stack on a thread of its own, while the test thread drives the rest
// through processUntil() and send(). Requests leave from the raw socket `peer` towards `uaPort`,
// so SetUp must learn that port before target() can build a usable address.
class ServerAuth : public ::testing::Test
{
   protected:
      void SetUp() override
      {
         master = loopbackProfile();
         master->transports.push_back(udpOnLoopback());
         ua = std::make_unique<TestUserAgent>(nullptr, master);
         // The transport is reported while the user agent is being processed. The assertion leaves
         // SetUp when none arrives, since front() below needs a non-empty list.
         ASSERT_TRUE(processUntil(*ua, [&] { return !ua->transports.empty(); }));
         uaPort = ua->transports.front().second;
         ua->startStackThread();
         resip::DialogUsageManager& dum = ua->getDialogUsageManager();
         // Checked before the replacement below: afterwards the cast would find the test's own
         // manager and say nothing about the one the user agent came with.
         ASSERT_NE(std::dynamic_pointer_cast<UserAgentServerAuthManager>(dum.getServerAuthManager()), nullptr);
         EXPECT_NE(dynamic_cast<UserAgentDialogSetFactory*>(&dum.getAppDialogSetFactory()), nullptr);
         // The same manager on a clock of our own, for the nonce's age.
         dum.setServerAuthManager(
            std::make_shared<UserAgentServerAuthManager>(*ua, dum, [this] { return seconds.load(); }));
         // Alice's credential carries a port while the challenge names the bare host, so a passing
         // answer needs the two to be matched despite the ":5060". Bob's differs in having no
         // password.
         alice = addAccount("alice", "127.0.0.1:5060", "secret");
         addAccount("bob", "127.0.0.1", "");
      }

      void TearDown() override
      {
         // gtest runs TearDown even when SetUp failed, possibly before the user agent was made.
         if (!ua) return;
         // The stack thread is kept running until the shutdown is reported, because ending the
         // user agent may still need the stack; stopping the thread comes last.
         ua->shutdown();
         processUntil(*ua, [&] { return ua->isShutDown(); });
         ua->stopStackThread();
      }

      // `credentialRealm` is the text the credential is stored under (the
      // server text, which may carry a port).
      ConversationProfileHandle addAccount(const char* user, const char* credentialRealm, const char* password)
      {
         auto profile = std::make_shared<ConversationProfile>(master);
         profile->setDefaultFrom(resip::NameAddr(Data(std::string("<sip:") + user + "@127.0.0.1>")));
         profile->setDigestCredential(credentialRealm, user, password);
         // Zero keeps the account from registering; these tests have no registrar.
         profile->setDefaultRegistrationTime(0);
         const auto id = ua->addConversationProfile(profile, false);
         // The id is returned before the profile can be relied on. Without this wait a request
         // could arrive while its account is still unknown.
         EXPECT_TRUE(processUntil(*ua, [&] { return ua->getConversationProfile(id) != nullptr; }));
         return id;
      }

      // Serves both as the request URI in send() and as the digest uri in authorization(). The
      // digest covers this text, so both must come from the same place.
      std::string target(const std::string& user) const
      {
         return "sip:" + user + "@127.0.0.1:" + std::to_string(uaPort);
      }

      // One request from our socket; its final answer (0 when none came).
      Answer send(const std::string& method, const std::string& user, const std::string& extraHeaders)
      {
         // The number goes into the branch, From tag, Call-ID and CSeq, which makes every call a
         // new transaction. The third call sends branch z9hG4bK-auth-3 and Call-ID auth-3; a
         // reused branch could be taken for a retransmission.
         const std::string n = std::to_string(++sequence);
         const std::string uri = target(user);
         // "TO-TAG" in `extraHeaders` is a switch and not a header: it puts ";tag=t1" on the To
         // header, which makes the request look as if it belonged to a dialog, and is cut out
         // again further down.
         std::string request = method + " " + uri + " SIP/2.0\r\n" + "Via: SIP/2.0/UDP 127.0.0.1:" +
                               std::to_string(peer.port) + ";branch=z9hG4bK-auth-" + n + "\r\n" +
                               "From: <sip:carol@127.0.0.1>;tag=f" + n + "\r\n" + "To: <sip:" + user +
                               "@127.0.0.1>" + (extraHeaders.find("TO-TAG") != std::string::npos ? ";tag=t1" : "") +
                               "\r\n" + "Call-ID: auth-" + n + "@127.0.0.1\r\n" + "CSeq: " + n + " " + method +
                               "\r\n" + "Max-Forwards: 70\r\n" + "Contact: <sip:carol@127.0.0.1:" +
                               std::to_string(peer.port) + ">\r\n";
         // These methods need such headers to be valid; without them a refusal could come from the
         // missing header instead of the rule under test.
         if (method == "REFER") request += "Refer-To: <sip:dave@127.0.0.1>\r\n";
         if (method == "NOTIFY" || method == "SUBSCRIBE") request += "Event: dialog\r\n";
         if (method == "SUBSCRIBE") request += "Expires: 60\r\n";
         std::string headers = extraHeaders;
         // 6 is the length of the marker, so an argument of just "TO-TAG" leaves no extra header
         // at all.
         if (const auto at = headers.find("TO-TAG"); at != std::string::npos) headers.erase(at, 6);
         // Content-Length follows directly, so `extraHeaders` must be empty or end with a line
         // break of its own.
         request += headers + "Content-Length: 0\r\n\r\n";
         peer.sendTo(uaPort, request);
         const auto limit = std::chrono::steady_clock::now() + Watchdog;
         while (std::chrono::steady_clock::now() < limit)
         {
            // The user agent and the socket take turns on this thread; without process() here,
            // work meant for the test thread would wait and the answer might not come.
            ua->process(5);
            const std::string reply = peer.receive(5);
            // Skips an empty read and requests sent by the user agent. Twelve characters cover
            // "SIP/2.0 ", three digits and one more, so the substring below has its full three
            // characters.
            if (reply.size() < 12 || reply.compare(0, 8, "SIP/2.0 ") != 0) continue;
            const int code = std::stoi(reply.substr(8, 3));
            // Provisional answers such as 100 are passed over and the wait goes on.
            if (code >= 200) return {code, reply};
         }
         return {};
      }

      // The Authorization of `user` with `password` for `nonce`.
      std::string authorization(const std::string& user, const std::string& realm, const std::string& password,
                                const std::string& nonce, const std::string& method = "REFER")
      {
         const std::string uri = target(user);
         // The qop, cnonce and nc hashed here must equal those written into the header below, or
         // even the right password would give a wrong response.
         const Data response =
            resip::Digest::md5Response(user.c_str(), realm.c_str(), password.c_str(), method.c_str(), uri.c_str(),
                                       nonce.c_str(), "auth", "0a4f113b", "00000001");
         return "Authorization: Digest username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" + nonce +
                "\", uri=\"" + uri + "\", response=\"" + response.c_str() +
                "\", algorithm=MD5, qop=auth, nc=00000001, cnonce=\"0a4f113b\"\r\n";
      }

      static std::string param(const std::string& reply, const std::string& name)
      {
         std::smatch m;
         const std::regex re(name + "=(\"([^\"]*)\"|([^,\r]*))");
         if (!std::regex_search(reply, m, re)) return {};
         return m[2].matched ? m[2].str() : m[3].str();
      }

      std::shared_ptr<UserAgentMasterProfile> master;
      std::unique_ptr<TestUserAgent> ua;
      int uaPort = 0;
      LoopbackSocket peer;
      int sequence = 0;
      // Atomic, as the test moves it while the manager's clock function may read it from the
      // stack's side.
      std::atomic<std::uint64_t> seconds{5000};
      ConversationProfileHandle alice = 0;
};

// Out-of-dialog REFER: challenged with a 401 in the account's realm; a
// wrong password gets 403, the right one passes even though the credential
// is stored under a realm with a port; the nonce ages out; an account
// without a password accepts nobody. Nothing secret is logged.
TEST_F(ServerAuth, OutOfDialogReferIsChallengedAndChecked)
{
   // Must exist before the first request, so that the counts at the end cover the whole exchange.
   StackLogCapture log;
   const Answer challenge = send("REFER", "alice", "");
   ASSERT_EQ(challenge.code, 401) << challenge.text;
   EXPECT_EQ(challenge.text.find("Proxy-Authenticate"), std::string::npos) << "a UA challenges with 401";
   EXPECT_NE(challenge.text.find("WWW-Authenticate: Digest"), std::string::npos) << challenge.text;
   EXPECT_EQ(param(challenge.text, "realm"), "127.0.0.1") << "the host of the account's default From";
   EXPECT_NE(param(challenge.text, "qop").find("auth-int"), std::string::npos) << challenge.text;
   const std::string nonce = param(challenge.text, "nonce");
   ASSERT_FALSE(nonce.empty());

   EXPECT_EQ(send("REFER", "alice", authorization("alice", "127.0.0.1", "wrong", nonce)).code, 403);
   // The response is computed correctly for mallory with alice's password, so the user name alone
   // is what differs.
   EXPECT_EQ(send("REFER", "alice", authorization("mallory", "127.0.0.1", "secret", nonce)).code, 403)
      << "another user name";
   // What follows a passed check is not fixed here, so any final answer other than 401 and 403
   // counts as passing.
   const Answer passed = send("REFER", "alice", authorization("alice", "127.0.0.1", "secret", nonce));
   EXPECT_NE(passed.code, 0);
   EXPECT_NE(passed.code, 401) << passed.text;
   EXPECT_NE(passed.code, 403) << passed.text;

   // The clock goes from 5000 to 5301, and the nonce was issued at 5000. The same answer that has
   // just passed is then challenged again, with stale=true telling the client to retry with the
   // new nonce.
   seconds += 301;
   const Answer stale = send("REFER", "alice", authorization("alice", "127.0.0.1", "secret", nonce));
   ASSERT_EQ(stale.code, 401) << stale.text;
   EXPECT_EQ(param(stale.text, "stale"), "true");

   const Answer bobChallenge = send("REFER", "bob", "");
   ASSERT_EQ(bobChallenge.code, 401);
   const std::string bobNonce = param(bobChallenge.text, "nonce");
   // Hashed over the same empty password that bob's account holds, so a plain comparison of
   // digests would let it through.
   EXPECT_EQ(send("REFER", "bob", authorization("bob", "127.0.0.1", "", bobNonce)).code, 403)
      << "an empty password authenticates nobody";

   // HA1 is enough to compute valid answers without the password, so it must stay out of the log
   // as well.
   const Data ha1 = resip::Digest::md5HA1("alice", "127.0.0.1", "secret");
   EXPECT_EQ(log.count("secret"), 0u);
   EXPECT_EQ(log.count(ha1.c_str()), 0u);
}

// sipp as a real digest client: the right password passes (the request
// then reaches the dialog-usage manager, which has no REFER handler here and
// answers 501), a wrong one gets 403.
TEST_F(ServerAuth, SippAnswersTheChallenge)
{
   if (!Sipp::binary()) GTEST_SKIP() << Sipp::kMissing;
   struct Case
   {
         const char* password;
         const char* final;
   };
   for (const Case& c : {Case{"secret", "501"}, Case{"wrong", "403"}})
   {
      SCOPED_TRACE(c.password);
      TempDir dir("orvane-refer-auth");
      std::string scenario = readFile(supportScenario("refer_auth.xml"));
      // 7 is the length of "@FINAL@". The scenario has to contain it: otherwise find() gives npos
      // and replace() throws.
      scenario.replace(scenario.find("@FINAL@"), 7, c.final);
      dir.write("refer.xml", scenario);
      SippOptions o;
      o.scenario = (dir / "refer.xml").string();
      o.remotePort = static_cast<std::uint16_t>(uaPort);
      o.service = "alice";
      o.authUser = "alice";
      o.authPassword = c.password;
      // Declared after `dir`, so the client is destroyed before the directory it uses.
      Sipp client(o, &dir);
      client.start();
      // The test thread runs the user agent meanwhile.
      int status = -1;
      std::atomic<bool> done{false};
      // wait() blocks, so it gets a thread of its own. `status` can be a plain int because it is
      // read after join().
      std::thread waiter([&] {
         status = client.wait();
         done = true;
      });
      const bool ended = processUntil(*ua, [&] { return done.load(); });
      // Joined before the assertion: leaving the test with a joinable thread would terminate the
      // program.
      waiter.join();
      ASSERT_TRUE(ended);
      EXPECT_EQ(status, 0) << client.report();
   }
}

// Only out-of-dialog REFERs that name no live call are challenged.
TEST_F(ServerAuth, OtherRequestsAreNotChallenged)
{
   struct Case
   {
         const char* method;
         const char* headers;
         bool challenged;
   };
   // The two Target-Dialog cases differ in kind: one is well formed but names no live call, the
   // other cannot be read. Neither may spare the REFER its challenge, whereas a To tag does.
   const Case cases[] = {
      {"INVITE", "Answer-Mode: Auto\r\n", false},
      {"INVITE", "Priv-Answer-Mode: Auto\r\n", false},
      {"MESSAGE", "", false},
      {"OPTIONS", "", false},
      {"NOTIFY", "Subscription-State: active\r\n", false},
      {"SUBSCRIBE", "", false},
      {"REFER", "TO-TAG", false},
      {"REFER", "Target-Dialog: gone@127.0.0.1;local-tag=a;remote-tag=b\r\n", true},
      {"REFER", "Target-Dialog: ;;;\r\n", true},
   };
   for (const Case& c : cases)
   {
      SCOPED_TRACE(std::string(c.method) + " " + c.headers);
      const Answer answer = send(c.method, "alice", c.headers);
      // Without this check a request left unanswered would pass as "not challenged", since 0 is
      // not 401.
      ASSERT_NE(answer.code, 0);
      EXPECT_EQ(answer.code == 401, c.challenged) << answer.text;
   }
   EXPECT_TRUE(processUntil(*ua, [&] { return ua->nothingLeft(); }));
}

} // namespace
