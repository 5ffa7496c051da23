/*
 * Puts a client registration through its life against a loopback socket that plays the registrar,
 * and checks the requests on the wire, the events the handler records and the time of the next
 * REGISTER. A test sets up the profile and handler of a RegistrationFixture before
 * startRegistration, since the first request is built from them. It then reads that request with
 * nextRequest, answers it, and lets the manager process until the handler's events show the
 * result. Refresh and retry delays pass by advancing the fixture's clock instead of waiting. The
 * closing group uses the same fixture for connection listeners and for the lifetime of dialog sets
 * and their application objects.
 */
#include "LogCapture.hxx"
#include "RegistrationFixture.hxx"

#include "resip/dum/AppDialog.hxx"
#include "resip/dum/AppDialogSet.hxx"
#include "resip/dum/Dialog.hxx"
#include "resip/dum/DialogSet.hxx"
#include "resip/dum/Postable.hxx"
#include "resip/stack/ConnectionTerminated.hxx"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

using namespace resip;
using namespace resip::test;

namespace
{

// Gives the names of the URI parameters in the first Contact of a raw message, in wire order.
// "Contact: <sip:alice@h;rinstance=x;a-first=3>" gives {"rinstance", "a-first"}; bytes without
// such a Contact give an empty list.
std::vector<std::string> contactParamOrder(const std::string& bytes)
{
   std::smatch m;
   // The capture ends at '>', so header parameters that follow the bracket, such as expires, are
   // not counted as URI parameters.
   std::regex contact("Contact: <([^>]*)>");
   if (!std::regex_search(bytes, m, contact)) return {};
   std::vector<std::string> names;
   // This has to be a named string that outlives the loop, because the regex iterators below point
   // into it.
   const std::string uri = m[1];
   // A name runs from ';' to the next '=' or ';', so a parameter without a value is listed too:
   // ";lr;a=1" gives "lr" and "a".
   std::regex param(";([^=;]+)");
   for (auto it = std::sregex_iterator(uri.begin(), uri.end(), param); it != std::sregex_iterator(); ++it)
   {
      names.push_back((*it)[1]);
   }
   return names;
}

// Repeated profile calls behave differently for the two kinds of extras. Contact parameters are
// merged by name and the last value wins, so a-first ends as 3 while b-second stays 2. For headers
// the first value stays, so X-Account goes out as "one".
TEST(ClientRegistration, RegisterCarriesAccountDecorationInOrder)
{
   RegistrationFixture f;
   LoopbackSocket registrar;
   f.profile->setXContactUriParams({{"a-first", "1"}, {"b-second", "2"}});
   f.profile->setXContactUriParams({{"a-first", "3"}}); // same name again: overwrites
   f.profile->setXHeaders({{"X-Account", "one"}, {"X-Other", "two"}});
   f.profile->setXHeaders({{"X-Account", "ONE"}}); // equal ignoring case: not repeated
   f.profile->setUserAgent("orvane-test");
   f.profile->setInstanceId("<urn:uuid:00000000-0000-0000-0000-000000000001>");
   f.profile->setRegId(1);
   f.profile->setDefaultRegistrationTime(600);
   // Starting from an empty method list makes the count exact: INVITE and BYE give the two Allow
   // entries expected below.
   f.master->clearSupportedMethods();
   f.master->addSupportedMethod(INVITE);
   f.master->addSupportedMethod(BYE);
   // A capability goes into the REGISTER when it is advertised. Allow is, Supported is not, and
   // the checks below look for exactly that difference.
   f.master->addAdvertisedCapability(Headers::Allow);
   f.startRegistration(registrar.port);

   auto reg = f.nextRequest(registrar);
   ASSERT_TRUE(reg);
   // A reference into the fixture and not a copy, so use it before reading another request. The
   // raw bytes are needed because header and parameter order is compared below.
   const std::string& wire = f.lastBytes;
   EXPECT_EQ(reg->method(), REGISTER);
   EXPECT_EQ(reg->header(h_RequestLine).uri().user(), "") << "the Request-URI is the registrar's domain";
   EXPECT_EQ(reg->header(h_From).uri(), reg->header(h_To).uri());
   EXPECT_EQ(reg->header(h_Expires).value(), 600u);
   EXPECT_EQ(reg->header(h_UserAgent).value(), "orvane-test");
   const NameAddr& contact = reg->header(h_Contacts).front();
   EXPECT_EQ(contact.uri().user(), "alice");
   // The test does not choose the rinstance value, so its length is all that can be compared.
   EXPECT_EQ(contact.uri().param(p_rinstance).size(), 16u);
   EXPECT_EQ(contact.uri().param(ExtensionParameter("a-first")), "3");
   EXPECT_EQ(contact.uri().param(ExtensionParameter("b-second")), "2");
   EXPECT_TRUE(contact.exists(p_instance));
   EXPECT_EQ(contact.param(p_regid), 1u);
   EXPECT_FALSE(contact.uri().exists(ExtensionParameter("methods")));
   ASSERT_EQ(reg->header(h_Allows).size(), 2u);
   EXPECT_FALSE(reg->exists(h_Supporteds)) << "not advertised";
   // rinstance goes ahead of the profile's own parameters, and a-first keeps its first place
   // although its value was overwritten later.
   EXPECT_EQ(contactParamOrder(wire), (std::vector<std::string>{"rinstance", "a-first", "b-second"}));

   const auto first = wire.find("X-Account: one");
   const auto other = wire.find("X-Other: two");
   ASSERT_NE(first, std::string::npos) << wire;
   ASSERT_NE(other, std::string::npos) << wire;
   EXPECT_LT(first, other) << "extra headers keep their list order";
   EXPECT_EQ(wire.find("X-Account: ONE"), std::string::npos) << "a value already present is not repeated";
}

// One answer to the first REGISTER together with the settings it meets and everything expected
// afterwards. resendExpires is read just when expectResend is true.
struct OutcomeRow
{
      // Becomes the last part of the test's name, so it must be unique in the table and use
      // letters, digits and underscores only, as gtest demands.
      const char* name;
      int code;
      std::vector<std::pair<std::string, std::string>> headers;
      int retryTime;  // profile's registration retry time
      bool background;
      std::vector<std::string> events;
      // Zero means the resend, or its absence, is checked right after the answer, with no quiet
      // period before it.
      int advanceSeconds;      // then expect...
      bool expectResend;       // ...a new REGISTER (CSeq + 1)
      std::uint32_t resendExpires;
      // True expects both the usage and its dialog set to be gone, false expects one of each to
      // remain.
      bool usageGone;
};

// Adds nothing of its own; it ties the row type to the parameterized suite.
class RegistrationOutcome : public ::testing::TestWithParam<OutcomeRow>
{
};

// Answers the first REGISTER as the row says, compares the events, then closes in on the due time
// from below. For a refresh due at 54 s the clock moves 53 s, nothing may arrive, and one more
// second must bring the request.
TEST_P(RegistrationOutcome, FollowsTheAnswer)
{
   const OutcomeRow& row = GetParam();
   RegistrationFixture f;
   LoopbackSocket registrar;
   // This is the Expires value that resends return to, unless a Min-Expires in the answer raised
   // it.
   f.profile->setDefaultRegistrationTime(3600);
   f.profile->setDefaultRegistrationRetryTime(row.retryTime);
   f.handler.background = row.background;
   f.startRegistration(registrar.port);

   auto reg = f.nextRequest(registrar);
   ASSERT_TRUE(reg);
   f.answer(registrar, *reg, row.code, row.headers);
   // A fixed stretch of processing instead of a wait for an event, because the 423 row expects no
   // event at all.
   f.pump(100);
   EXPECT_EQ(f.handler.events, row.events);

   // Rows with 0 s must skip this block, which would otherwise move the clock by -1 first.
   if (row.advanceSeconds > 0)
   {
      // Nothing before the time is due.
      f.advance(row.advanceSeconds - 1);
      EXPECT_EQ(f.nextRequest(registrar, 150), nullptr);
      f.advance(1);
   }
   // An expected request may take up to the watchdog limit. For an absent one the whole wait is
   // spent, so that wait is kept short.
   auto next = f.nextRequest(registrar, row.expectResend ? RegistrationFixture::Watchdog : 200);
   if (row.expectResend)
   {
      ASSERT_TRUE(next);
      // The resend is a new transaction of the same registration: the next CSeq number and a new
      // transaction id under the old Call-ID.
      EXPECT_EQ(next->header(h_CSeq).sequence(), reg->header(h_CSeq).sequence() + 1);
      EXPECT_EQ(next->header(h_CallId), reg->header(h_CallId)) << "one Call-ID for the registration";
      EXPECT_EQ(next->header(h_Expires).value(), row.resendExpires);
      EXPECT_NE(next->getTransactionId(), reg->getTransactionId());
   }
   else
   {
      EXPECT_EQ(next, nullptr);
   }
   // Silence alone does not tell an ended registration from a dormant one. NoRetryTimeEnds leaves
   // nothing, while BackgroundSkipsRetry sends nothing but keeps its usage.
   EXPECT_EQ(f.dum->usageCount(), row.usageGone ? 0u : 1u);
   EXPECT_EQ(f.dum->dialogSetCount(), row.usageGone ? 0u : 1u);
}

// The Contact has no rinstance, unlike the one we send. As the sole binding listed it still counts
// as ours, which is why its 60 s set the refresh time.
const std::vector<std::pair<std::string, std::string>> Granted60 = {{"Contact", "<sip:alice@127.0.0.1>;expires=60"}};

// The rows differ in what decides the next step. A 423 with Min-Expires 7200 is resent at once
// with 7200 and without an event. Retry-After 30 beats the profile's 120 s, and without that
// header the profile's 20 s apply. With a retry time of 0 the 403 ends the registration. The last
// row repeats the Retry-After case with the handler in the background, where the failure is
// reported but no retry follows.
INSTANTIATE_TEST_SUITE_P(
   Rows, RegistrationOutcome,
   ::testing::Values(
      // Refresh at expiry - max(5 s, expiry/10): 60 - 6 = 54 s.
      OutcomeRow{"RefreshBeforeExpiry", 200, Granted60, 0, false, {"success 200"}, 54, true, 3600, false},
      OutcomeRow{"MinExpiresResendsAtOnce", 423, {{"Min-Expires", "7200"}}, 0, false, {}, 0, true, 7200, false},
      OutcomeRow{"RetryAfterReplacesRetryTime", 503, {{"Retry-After", "30"}}, 120, false, {"failure 503"}, 30, true,
                 3600, false},
      OutcomeRow{"RetryTimeAfterFailure", 480, {}, 20, false, {"failure 480"}, 20, true, 3600, false},
      OutcomeRow{"NoRetryTimeEnds", 403, {}, 0, false, {"failure 403"}, 0, false, 0, true},
      OutcomeRow{"BackgroundSkipsRetry", 503, {{"Retry-After", "30"}}, 120, true, {"failure 503"}, 30, false, 0,
                 false}),
   [](const ::testing::TestParamInfo<OutcomeRow>& info) { return std::string(info.param.name); });

// When the transaction times out the handler is asked first, recorded as "retry 408". Its answer 0
// sends the REGISTER again at once; -1 turns the timeout into a failure without an immediate
// resend.
TEST(ClientRegistration, StackTimeoutAsksTheHandler)
{
   struct Row
   {
         int answer;
         std::vector<std::string> events;
         bool resendAtOnce;
   };
   for (const Row& row : {Row{0, {"retry 408"}, true}, Row{-1, {"retry 408", "failure 408"}, false}})
   {
      SCOPED_TRACE(row.answer);
      RegistrationFixture f;
      LoopbackSocket registrar;
      f.handler.retryAnswer = row.answer;
      f.startRegistration(registrar.port);
      auto reg = f.nextRequest(registrar);
      ASSERT_TRUE(reg);
      // 64 x T1 without an answer: the transaction gives up with a 408. The
      // stack thread may arm its timers only after we have seen the request,
      // so the clock moves a second at a time until the answer comes.
      f.advance(32);
      // With the default T1 of 500 ms the limit is 64 x 0.5 = 32 s, which the jump above covers.
      // The extra one-second steps cover timers armed after that jump, and 120 of them bound the
      // loop if no event comes.
      for (int step = 0; step < 120 && f.handler.events.empty(); ++step)
      {
         f.pump(20);
         f.advance(1);
      }
      ASSERT_TRUE(f.processUntil([&] { return !f.handler.events.empty(); }));
      f.pump(20);
      EXPECT_EQ(f.handler.events, row.events);
      bool resent = false;
      // Reads datagrams directly, because more copies of the unanswered REGISTER may be waiting
      // ahead of the resend. Those carry the old CSeq and are passed over; the loop ends at the
      // next number or when the socket stays silent.
      for (std::string bytes = registrar.receive(100); !bytes.empty() && !resent; bytes = registrar.receive(50))
      {
         auto m = SipMessage::make(Data(bytes));
         resent = m->header(h_CSeq).sequence() == reg->header(h_CSeq).sequence() + 1;
      }
      EXPECT_EQ(resent, row.resendAtOnce);
   }
}

// Numbers and Contacts that do not read still end in a success with a
// refresh or in a failure with a retry; never in silence.
TEST(ClientRegistration, UnreadableAnswersStillEndInSuccessOrRetriedFailure)
{
   struct Row
   {
         const char* name;
         int code;
         std::string lines; // "{ours}" stands for our Contact as sent
         const char* event;
         int resendAfter; // seconds
   };
   // The last two rows fall back to the profile's 30 s retry time. A 423 whose Min-Expires cannot
   // be used is therefore reported as a failure, unlike the readable 7200 in the outcome table,
   // which is resent at once without an event.
   const Row rows[] = {
      // RFC 3261 20.10/20.19: an expiry out of 0..2^32-1 reads as 3600
      // s: refresh at 3600 - 360.
      {"expires_2_32", 200, "Expires: 4294967296\r\n", "success 200", 3240},
      {"contact_expires_negative", 200, "Contact: {ours};expires=-1\r\n", "success 200", 3240},
      // Ours is granted 60 s: refresh at 54; the other binding is skipped.
      {"second_contact_unparsable", 200, "Contact: {ours};expires=60\r\nContact: <sip:b b@127.0.0.1>\r\n",
       "success 200", 54},
      {"min_expires_2_32", 423, "Min-Expires: 4294967296\r\n", "failure 423", 30},
      {"retry_after_negative", 503, "Retry-After: -5\r\n", "failure 503", 30},
   };
   for (const Row& row : rows)
   {
      SCOPED_TRACE(row.name);
      RegistrationFixture f;
      LoopbackSocket registrar;
      f.profile->setDefaultRegistrationTime(3600);
      f.profile->setDefaultRegistrationRetryTime(30);
      f.startRegistration(registrar.port);
      auto reg = f.nextRequest(registrar);
      ASSERT_TRUE(reg);
      // A copy, because the placeholder is replaced in it while the table stays constant.
      std::string lines = row.lines;
      std::ostringstream contact;
      // Written out from the Contact as received, so the answer lists our binding with the same
      // URI parameters we sent.
      contact << reg->header(h_Contacts).front();
      const std::string ours = contact.str();
      // 6 is the length of "{ours}". Each search starts again from the front, which ends because
      // the contact text does not contain the placeholder itself.
      for (auto at = lines.find("{ours}"); at != std::string::npos; at = lines.find("{ours}"))
      {
         lines.replace(at, 6, ours);
      }
      // The lines go into the finished response as text, so the malformed values reach the parser
      // just as a registrar would have sent them.
      registrar.sendTo(f.ourPort, withRawLines(*MessageFactory::makeResponse(*reg, row.code), lines));
      // The result of the wait is not needed: if no event came, the comparison below fails and
      // shows the empty list.
      f.processUntil([&] { return !f.handler.events.empty(); });
      EXPECT_EQ(f.handler.events, std::vector<std::string>{row.event});

      f.advance(row.resendAfter - 1);
      EXPECT_EQ(f.nextRequest(registrar, 150), nullptr) << "nothing before its time";
      f.advance(1);
      auto next = f.nextRequest(registrar);
      // A missing resend is recorded and the loop moves on, so the rows after it still run. A
      // fatal check here would end the test at the first bad row.
      EXPECT_TRUE(next);
      if (!next) continue;
      EXPECT_EQ(next->header(h_CSeq).sequence(), reg->header(h_CSeq).sequence() + 1);
      EXPECT_EQ(next->header(h_Expires).value(), 3600u);
   }
}

// Registers with a 200 granting `expires`.
std::unique_ptr<SipMessage> registered(RegistrationFixture& f, LoopbackSocket& registrar)
{
   f.startRegistration(registrar.port);
   auto reg = f.nextRequest(registrar);
   // gtest's fatal checks need a function returning void, so a missing request is passed on as
   // null for the caller to assert on.
   if (!reg) return nullptr;
   f.answer(registrar, *reg, 200, Granted60);
   // Waits for the success event, because callers go on to use handler.handle as soon as this
   // returns.
   f.processUntil([&] { return !f.handler.events.empty(); });
   return reg;
}

// Follows one credential through three steps: the challenge is answered, a later refresh carries
// credentials from the start, and a repeated challenge ends in failure.
TEST(ClientRegistration, DigestChallengeIsAnsweredWithTheProfileCredential)
{
   RegistrationFixture f;
   LoopbackSocket registrar;
   // Stored under another text than the realm: the only credential is used.
   f.profile->setDigestCredential("server.example", "alice-user", "secret");
   f.startRegistration(registrar.port);
   auto reg = f.nextRequest(registrar);
   ASSERT_TRUE(reg);
   f.answer(registrar, *reg, 401, {{"WWW-Authenticate", "Digest realm=\"test\", nonce=\"abc\", qop=\"auth\""}});
   auto retry = f.nextRequest(registrar);
   ASSERT_TRUE(retry);
   ASSERT_TRUE(retry->exists(h_Authorizations));
   EXPECT_EQ(retry->header(h_Authorizations).front().param(p_username), "alice-user");
   // The answer to the challenge is a further request of the same registration, so it takes the
   // next CSeq.
   EXPECT_EQ(retry->header(h_CSeq).sequence(), reg->header(h_CSeq).sequence() + 1);
   f.answer(registrar, *retry, 200, Granted60);
   ASSERT_TRUE(f.processUntil([&] { return !f.handler.events.empty(); }));
   // The 401 left no event of its own; the handler hears of the final result alone.
   EXPECT_EQ(f.handler.events, (std::vector<std::string>{"success 200"}));

   // The refresh carries credentials without a new challenge.
   f.handler.handle->requestRefresh();
   auto refresh = f.nextRequest(registrar);
   ASSERT_TRUE(refresh);
   EXPECT_TRUE(refresh->exists(h_Authorizations));

   // A second challenge of the same nonce is a wrong password: failure.
   f.answer(registrar, *refresh, 401, {{"WWW-Authenticate", "Digest realm=\"test\", nonce=\"abc\", qop=\"auth\""}});
   // The success is still the first entry, so a size of 2 means the second challenge has been
   // reported.
   ASSERT_TRUE(f.processUntil([&] { return f.handler.events.size() == 2; }));
   EXPECT_EQ(f.handler.events.back(), "failure 401");
}

// end() takes effect in stages: an un-REGISTER goes out, its answer brings the "removed" event,
// and after that the application's dialog set is deleted. The handle can be asked afterwards and
// reports that it is no longer valid.
TEST(ClientRegistration, EndUnregistersOnceAndLeavesNothingBehind)
{
   RegistrationFixture f;
   LoopbackSocket registrar;
   ASSERT_TRUE(registered(f, registrar));
   ASSERT_TRUE(f.handler.handle.isValid());
   EXPECT_EQ(f.dum->appDialogSetCount(), 1u);

   f.handler.handle->end();
   f.handler.handle->end(); // a second end does nothing
   auto unreg = f.nextRequest(registrar);
   ASSERT_TRUE(unreg);
   // An Expires of 0 removes a binding. The Contact checked below names ours by its rinstance, so
   // other bindings of the same address are left alone.
   EXPECT_EQ(unreg->header(h_Expires).value(), 0u);
   ASSERT_TRUE(unreg->exists(h_Contacts));
   EXPECT_TRUE(unreg->header(h_Contacts).front().uri().exists(p_rinstance));
   // A second un-REGISTER caused by the repeated end() would show up here.
   EXPECT_EQ(f.nextRequest(registrar, 100), nullptr);
   f.answer(registrar, *unreg, 200);
   ASSERT_TRUE(f.processUntil([&] { return f.handler.events.size() == 2; }));
   EXPECT_EQ(f.handler.events.back(), "removed 200");
   // Needs its own wait, since the set may still exist when the "removed" event is recorded.
   ASSERT_TRUE(f.processUntil([&] { return f.dum->appDialogSetCount() == 0; })) << "deferred deletion ran";
   EXPECT_EQ(f.dum->usageCount(), 0u);
   EXPECT_EQ(f.dum->dialogSetCount(), 0u);
   EXPECT_FALSE(f.handler.handle.isValid());
}

// An end() during the first REGISTER is remembered, not sent. The 200 that follows is turned
// straight into an un-REGISTER.
TEST(ClientRegistration, EndWhileAddingWaitsForTheAnswerThenUnregisters)
{
   RegistrationFixture f;
   LoopbackSocket registrar;
   auto request = f.startRegistration(registrar.port);
   auto reg = f.nextRequest(registrar);
   ASSERT_TRUE(reg);
   // There has been no success yet to give the handler a handle, so the set is looked up by the id
   // of the request we sent.
   AppDialogSet* set = f.dum->findDialogSet(DialogSetId(*request))->getAppDialogSet();
   ASSERT_TRUE(set->isAttached());
   set->end();
   EXPECT_EQ(f.nextRequest(registrar, 100), nullptr) << "nothing until the answer";
   f.answer(registrar, *reg, 200, Granted60);
   auto unreg = f.nextRequest(registrar);
   ASSERT_TRUE(unreg);
   EXPECT_EQ(unreg->header(h_Expires).value(), 0u);
   f.answer(registrar, *unreg, 200);
   ASSERT_TRUE(f.processUntil([&] { return f.dum->dialogSetCount() == 0; }));
   // The list has no "success 200": the registration was already ending when that answer arrived.
   EXPECT_EQ(f.handler.events, (std::vector<std::string>{"removed 200"}));
}

// stopRegistering() drops the usage on our side alone. The clock then passes 60 s, beyond the 54 s
// at which the refresh would have been due, and the registrar still hears nothing.
TEST(ClientRegistration, StopRegisteringSendsNothing)
{
   RegistrationFixture f;
   LoopbackSocket registrar;
   ASSERT_TRUE(registered(f, registrar));
   f.handler.handle->stopRegistering();
   f.pump(50);
   EXPECT_EQ(f.dum->usageCount(), 0u);
   f.advance(60);
   EXPECT_EQ(f.nextRequest(registrar, 150), nullptr) << "no refresh and no un-REGISTER";
}

// Three separate registrations, each in its own scope with its own log, show what can become of
// requestRefresh(): dropped in the background, turned into an un-REGISTER when the handler wants
// no refresh, or dropped while another request is under way.
TEST(ClientRegistration, RefreshStepRespectsBackgroundAndRefreshRequired)
{
   {
      LogCapture log;
      RegistrationFixture f;
      LoopbackSocket registrar;
      ASSERT_TRUE(registered(f, registrar));
      f.handler.background = true;
      f.handler.handle->requestRefresh(900);
      EXPECT_TRUE(log.has(2, "app in backgroud skip refresh registration"));
      EXPECT_EQ(f.nextRequest(registrar, 100), nullptr);
      // The skipped refresh leaves the state as it was, so the registration still counts as
      // registered.
      EXPECT_EQ(f.handler.handle->getState(), ClientRegistration::Registered);
   }
   {
      LogCapture log;
      RegistrationFixture f;
      LoopbackSocket registrar;
      ASSERT_TRUE(registered(f, registrar));
      f.handler.refreshRequired = false;
      f.handler.handle->requestRefresh();
      EXPECT_TRUE(log.has(2, "application doesn't want to refresh "));
      auto unreg = f.nextRequest(registrar);
      ASSERT_TRUE(unreg);
      EXPECT_EQ(unreg->header(h_Expires).value(), 0u);
   }
   {
      LogCapture log;
      RegistrationFixture f;
      LoopbackSocket registrar;
      ASSERT_TRUE(registered(f, registrar));
      f.handler.handle->requestRefresh(900);
      auto refresh = f.nextRequest(registrar);
      ASSERT_TRUE(refresh);
      // The expiry passed to requestRefresh() is sent in place of the profile's registration time.
      EXPECT_EQ(refresh->header(h_Expires).value(), 900u);
      // The first refresh has not been answered yet, so this one is dropped and not queued for
      // later.
      f.handler.handle->requestRefresh();
      EXPECT_TRUE(log.has(2, "a request is already in progress, no need to refresh "));
      EXPECT_EQ(f.nextRequest(registrar, 100), nullptr);
      f.answer(registrar, *refresh, 200, Granted60);
      ASSERT_TRUE(f.processUntil([&] { return f.handler.events.size() == 2; }));
      // A lost flow refreshes by default.
      f.handler.ClientRegistrationHandler::onFlowTerminated(f.handler.handle);
      // The qualified call above runs the base class's own reaction, bypassing any override in the
      // fixture's handler.
      auto afterFlowLoss = f.nextRequest(registrar);
      ASSERT_TRUE(afterFlowLoss);
      // Exactly one more than the answered refresh, so the dropped request used up no CSeq number.
      EXPECT_EQ(afterFlowLoss->header(h_CSeq).sequence(), refresh->header(h_CSeq).sequence() + 1);
   }
}

// The override replaces host, port and transport of our Contact and sends a refresh at once.
// Without an override in the profile the call has nothing to announce and sends nothing.
TEST(ClientRegistration, RefreshWithOverrideHostMovesOurContact)
{
   RegistrationFixture f;
   LoopbackSocket registrar;
   ASSERT_TRUE(registered(f, registrar));
   f.handler.handle->refreshWithOverrideHost();
   EXPECT_EQ(f.nextRequest(registrar, 100), nullptr) << "no override: nothing";

   f.profile->setOverrideHostAndPort(Uri(Data("sip:192.0.2.7:5099;transport=tcp")));
   f.handler.handle->refreshWithOverrideHost();
   auto refresh = f.nextRequest(registrar);
   ASSERT_TRUE(refresh);
   const Uri& contact = refresh->header(h_Contacts).front().uri();
   EXPECT_EQ(contact.host(), "192.0.2.7");
   EXPECT_EQ(contact.port(), 5099);
   EXPECT_EQ(contact.param(p_transport), "tcp");
   // No answer has been given to this refresh, so the state stays at Refreshing.
   EXPECT_EQ(f.handler.handle->getState(), ClientRegistration::Refreshing);
}

// Without rinstance in the answer our binding is found by its URI, whose
// host is compared ignoring case; with two contacts there is no fallback to
// a sole one.
TEST(ClientRegistration, GrantedExpiryFindsOurContactWhateverTheHostCase)
{
   RegistrationFixture f;
   LoopbackSocket registrar;
   ASSERT_TRUE(registered(f, registrar));
   f.profile->setOverrideHostAndPort(Uri(Data("sip:Host.Example:5099")));
   f.handler.handle->refreshWithOverrideHost();
   auto refresh = f.nextRequest(registrar);
   ASSERT_TRUE(refresh);
   const Uri& ours = refresh->header(h_Contacts).front().uri();
   ASSERT_EQ(ours.host(), "Host.Example");
   // Removes the first registration's success. Otherwise the wait below would end before the new
   // answer was processed.
   f.handler.events.clear();
   f.answer(registrar, *refresh, 200,
            {{"Contact", "<sip:someone@192.0.2.1>;expires=10"},
             {"Contact", "<sip:" + ours.user().str() + "@HOST.example:5099>;expires=60"}});
   f.processUntil([&] { return !f.handler.events.empty(); });

   // Granted 60 s: the refresh comes at 54 s, not at 9 s or after an hour.
   f.advance(53);
   // Silence after 53 s shows that the other binding's 10 s were not taken for ours.
   EXPECT_EQ(f.nextRequest(registrar, 150), nullptr);
   f.advance(1);
   EXPECT_TRUE(f.nextRequest(registrar));
}

// A 2xx listing our rinstance at an address that is no longer ours (left by
// a refresh from an earlier network) is followed by one refresh removing
// it; that refresh's answer asks nothing more, whatever it lists.
TEST(ClientRegistration, BindingOfOursLeftAtAnOldAddressIsRemovedOnce)
{
   RegistrationFixture f;
   LoopbackSocket registrar;
   f.startRegistration(registrar.port);
   auto reg = f.nextRequest(registrar);
   ASSERT_TRUE(reg);
   // A copy of the URI, from which the listing below is built.
   const Uri ours = reg->header(h_Contacts).front().uri();
   ASSERT_TRUE(ours.exists(p_rinstance));
   const std::string rinstance = ours.param(p_rinstance).str();
   const std::string user = ours.user().str();
   const std::string oldBinding = "<sip:" + user + "@192.0.2.77:5070;rinstance=" + rinstance + ">;expires=50";
   // Three bindings: ours as sent, our rinstance at an old address, and the same user with another
   // rinstance. The user part alone does not make a binding ours, so the third must be left out of
   // the removal.
   const std::vector<std::pair<std::string, std::string>> listing = {
      {"Contact", "<" + ours.toString().str() + ">;expires=60"},
      {"Contact", oldBinding},
      {"Contact", "<sip:" + user + "@192.0.2.78:5070;rinstance=0123456789abcdef>;expires=50"}};
   f.answer(registrar, *reg, 200, listing);

   // Comes without moving the clock: the removal follows the answer at once instead of waiting for
   // the refresh time.
   auto cleanup = f.nextRequest(registrar);
   ASSERT_TRUE(cleanup);
   EXPECT_EQ(f.handler.events, (std::vector<std::string>{"success 200"}));
   EXPECT_EQ(cleanup->header(h_CSeq).sequence(), reg->header(h_CSeq).sequence() + 1);
   const auto& contacts = cleanup->header(h_Contacts);
   ASSERT_EQ(contacts.size(), 2u) << "ours and the old one, not someone else's";
   EXPECT_EQ(contacts.front().uri().host(), ours.host());
   // Our Contact has no expires of its own, so the Expires header's 3600 applies to it. The old
   // one carries expires=0, which removes it within the same request.
   EXPECT_FALSE(contacts.front().exists(p_expires));
   EXPECT_EQ(contacts.back().uri().host(), "192.0.2.77");
   EXPECT_EQ(contacts.back().param(p_expires), 0u);
   EXPECT_EQ(cleanup->header(h_Expires).value(), 3600u);

   // The same listing again, with the old binding still in it. If each answer were searched for
   // old bindings, the two sides would go on exchanging requests.
   f.answer(registrar, *cleanup, 200, listing);
   ASSERT_TRUE(f.processUntil([&] { return f.handler.events.size() == 2; }));
   EXPECT_EQ(f.nextRequest(registrar, 150), nullptr) << "asked once only";
   EXPECT_EQ(f.handler.handle->getState(), ClientRegistration::Registered);

   // The next refresh carries our contact alone.
   f.handler.handle->requestRefresh();
   auto refresh = f.nextRequest(registrar);
   ASSERT_TRUE(refresh);
   EXPECT_EQ(refresh->header(h_Contacts).size(), 1u);
}

// A registration made with a keep-alive time of 10 s sends a double CRLF on its flow after that
// time. Clearing the network association takes the target away, and a further 10 s bring nothing.
TEST(ClientRegistration, KeepAliveOnTheFlowUntilTheAssociationIsCleared)
{
   RegistrationFixture f;
   LoopbackSocket registrar;
   f.profile->setKeepAliveTimeForDatagram(10);
   ASSERT_TRUE(registered(f, registrar));
   EXPECT_TRUE(f.handler.handle->getFlow().has_value());
   f.advance(10);
   // Each round reads the socket briefly and counts a matching datagram, so processing goes on
   // between the reads until the first keep-alive arrives.
   EXPECT_TRUE(f.processUntil([&] {
      if (registrar.receive(5) == "\r\n\r\n") ++f.keepAlives;
      return f.keepAlives == 1;
   }));

   f.handler.handle->clearNetworkAssociation();
   EXPECT_EQ(f.dum->getKeepAliveManager()->targetCount(), 0u);
   f.advance(10);
   f.pump(100);
   EXPECT_TRUE(registrar.receive(50).empty());
}

// Keeps what it is given, so the number and type of the messages can be checked after processing.
class RegistrationListener : public Postable
{
   public:
      void post(std::unique_ptr<Message> msg) override { received.push_back(std::move(msg)); }
      std::vector<std::unique_ptr<Message>> received;
};

// Listener a is registered twice and still gets one message, so the registrations form a set. One
// process() call serves both listeners.
TEST(DialogUsageManagerCore, ConnectionTerminatedReachesEveryListenerOnce)
{
   RegistrationFixture f(false);
   RegistrationListener a;
   RegistrationListener b;
   f.dum->registerForConnectionTermination(&a);
   f.dum->registerForConnectionTermination(&b);
   f.dum->registerForConnectionTermination(&a);
   f.dum->post(std::make_unique<ConnectionTerminated>(Tuple("127.0.0.1", 5060, V4, TCP)));
   f.dum->process(0);
   ASSERT_EQ(a.received.size(), 1u);
   ASSERT_EQ(b.received.size(), 1u);
   EXPECT_NE(dynamic_cast<ConnectionTerminated*>(b.received[0].get()), nullptr);
}

// Counts its living instances in an int owned by the test, which must outlive the set. The count
// shows when the queue really deletes it.
class CountingSet : public AppDialogSet
{
   public:
      CountingSet(DialogUsageManager& dum, int& alive) : AppDialogSet(dum), mAlive(alive) { ++mAlive; }
      ~CountingSet() override { --mAlive; }

   private:
      int& mAlive;
};

// For a set that no request was sent with, end() and destroy() come to the same: a deletion
// waiting in the manager's queue. Until that runs the object lives and its handle stays valid.
TEST(DialogUsageManagerCore, UnboundAppDialogSetIsDeletedThroughTheQueue)
{
   RegistrationFixture f(false);
   for (bool useEnd : {false, true})
   {
      int alive = 0;
      // Not deleted by the test: after end() or destroy() the manager's queue does it.
      auto* set = new CountingSet(*f.dum, alive);
      const AppDialogSetHandle h = set->getHandle();
      EXPECT_FALSE(set->isAttached());
      if (useEnd) set->end();
      else set->destroy();
      set->destroy(); // scheduled once
      EXPECT_EQ(alive, 1) << "never inside the caller's frame";
      EXPECT_TRUE(h.isValid());
      // process() returns true while more waits, so the call that returns false has already
      // handled the last entry.
      while (f.dum->process(0))
      {
      }
      EXPECT_EQ(alive, 0);
      EXPECT_FALSE(h.isValid());
   }
}

// A set is bound when its request is sent, not when the request is made, so the profile is null
// before send() and the given one after it.
TEST(DialogUsageManagerCore, BoundSetKnowsItsProfileAndAnUnsentRequestLeaksNothing)
{
   RegistrationFixture f;
   LoopbackSocket registrar;
   int alive = 0;
   auto* set = new CountingSet(*f.dum, alive);
   {
      // Dropped at the end of the scope without being sent. The set made for it must go too, or
      // the count below would be 2.
      auto unsent = f.dum->makeRegistration(f.aor(registrar.port), f.profile);
   }
   auto req = f.dum->makeRegistration(f.aor(registrar.port), f.profile, set);
   EXPECT_EQ(set->getUserProfile(), nullptr);
   f.dum->send(req);
   EXPECT_TRUE(set->isAttached());
   EXPECT_EQ(set->getUserProfile(), f.profile);
   EXPECT_EQ(f.dum->appDialogSetCount(), 1u) << "the unsent request's plain set is gone";
   ASSERT_TRUE(f.nextRequest(registrar));
   set->getHandle()->destroy();
   ASSERT_TRUE(f.processUntil([&] { return alive == 0; }));
   EXPECT_EQ(f.dum->dialogSetCount(), 0u);
   EXPECT_EQ(f.dum->usageCount(), 0u);
}

// A 180 built from our own request is enough to create a dialog. Destroying the application's set
// then takes the dialog and its AppDialog along, which the handle shows by turning invalid.
TEST(DialogUsageManagerCore, DialogsGetTheirAppDialogAndDieWithTheSet)
{
   RegistrationFixture f;
   LoopbackSocket registrar;
   auto req = f.startRegistration(registrar.port);
   ASSERT_TRUE(f.nextRequest(registrar));
   DialogSet* set = f.dum->findDialogSet(DialogSetId(*req));
   ASSERT_NE(set, nullptr);
   auto response = MessageFactory::makeResponse(*req, 180);
   Dialog& dialog = set->findOrCreateDialog(*response);
   // The same response again must find the existing dialog, hence the comparison of addresses.
   EXPECT_EQ(&set->findOrCreateDialog(*response), &dialog) << "one dialog per remote tag";
   ASSERT_NE(dialog.getAppDialog(), nullptr);
   const AppDialogHandle h = dialog.getAppDialog()->getHandle();
   EXPECT_TRUE(h.isValid());
   set->getAppDialogSet()->destroy();
   ASSERT_TRUE(f.processUntil([&] { return f.dum->appDialogSetCount() == 0; }));
   EXPECT_FALSE(h.isValid());
   EXPECT_EQ(f.dum->dialogSetCount(), 0u);
}

} // namespace
