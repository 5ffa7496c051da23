/*
 * Lets a test drive a user agent from its own thread, then look at what the agent reported and
 * what the call layer logged. TestUserAgent's callbacks append to plain containers without a lock,
 * so a test reads them on the thread that runs process(). processUntil() runs that loop until a
 * condition over these records holds or the watchdog expires. Log lines may come from other
 * threads and take a separate path, through StackLogCapture. The two loopback helpers supply the
 * profile and transport settings to start from.
 */
#pragma once

#include "LogCapture.hxx"
#include "logging/Logger.h"
#include "recon/UserAgent.hxx"
#include "recon/UserAgentMasterProfile.hxx"
#include "resip/dum/DialogUsageManager.hxx"
#include "resip/rutil/AsyncProcessHandler.hxx"
#include "resip/stack/SipMessage.hxx"
#include "resip/stack/SipStack.hxx"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace recon::test
{

// Real time, not the agent's fake clock, so a wait still ends when a test lets the fake clock
// stand still.
constexpr auto Watchdog = std::chrono::seconds(5);

// Collects call-layer log lines while it lives (any thread): they are handed
// on to the stack log's capture.
class StackLogCapture
{
   public:
      // The old level is saved before the body lowers it to 0. Use one capture at a time: the
      // destructor clears the callback and does not put back an earlier one.
      StackLogCapture() : mOldLevel(Orvane::stackLogLevel.load())
      {
         Orvane::stackLogLevel = 0;
         Orvane::setStackLogCallback(&forward);
      }
      ~StackLogCapture()
      {
         Orvane::setStackLogCallback(nullptr);
         Orvane::stackLogLevel = mOldLevel;
      }
      bool has(int level, const std::string& text) const { return mLines.has(level, text); }
      std::size_t count(const std::string& text) const { return mLines.count(text); }

   private:
      // Looks up the stack log's callback afresh for each line and drops the line when none is
      // set.
      static void forward(int level, const std::string& text)
      {
         if (auto callback = resip::Log::callback()) callback(level, text);
      }
      // Built before the constructor installs forward() and destroyed after the destructor has
      // removed it.
      resip::test::LogCapture mLines;
      int mOldLevel;
};

// The module's side of the user agent: records what it is told.
class TestUserAgent : public UserAgent
{
   public:
      using UserAgent::UserAgent;

      void onRegistrationSuccess(ConversationProfileHandle account, const resip::SipMessage& response) override
      {
         recordRegistration("success", account, response);
      }
      void onRegistrationFailure(ConversationProfileHandle account, const resip::SipMessage& response) override
      {
         recordRegistration("failure", account, response);
      }
      void onRegistrationRemoved(ConversationProfileHandle account, const resip::SipMessage& response) override
      {
         // Recorded first, so afterRemoved already finds this removal in registrations.
         recordRegistration("removed", account, response);
         if (afterRemoved) afterRemoved(account);
      }
      bool unregOnDestroy() override { return unregisterAtShutdown; }
      void onTransportCreated(TransportHandle id, int port) override { transports.emplace_back(id, port); }
      void accUpdate(ConversationProfileHandle account, AccDataPtr settings) override
      {
         updates.emplace_back(account, std::move(settings));
      }
      void onSubscriptionTerminated(SubscriptionHandle id, unsigned int code, const resip::Data& reason) override
      {
         terminated.push_back({id, code, reason});
      }
      void onSubscriptionCreated(SubscriptionHandle id, const resip::SipMessage&) override { created.push_back(id); }
      void onSubscriptionNotify(SubscriptionHandle id, const resip::Data& body) override
      {
         notifies.emplace_back(id, body);
      }

      struct Termination
      {
            SubscriptionHandle id;
            unsigned int code;
            resip::Data reason;
      };
      // "success 200" and so on, per account, with the last answer.
      struct Registration
      {
            std::vector<std::string> events;
            std::shared_ptr<resip::SipMessage> last;
      };
      // A 503 passed to onRegistrationFailure is stored as "failure 503". The account's entry is
      // created by its first event.
      void recordRegistration(const char* what, ConversationProfileHandle account, const resip::SipMessage& response)
      {
         Registration& r = registrations[account];
         r.events.push_back(std::string(what) + " " +
                            std::to_string(response.header(resip::h_StatusLine).statusCode()));
         // A copy, because the response is only lent for the callback and tests may look at it
         // later.
         r.last = std::make_shared<resip::SipMessage>(response);
         ++registrationEvents;
      }
      std::map<ConversationProfileHandle, Registration> registrations;
      // May be changed up to shutdown: the registration tests clear it in TearDown before they
      // call shutdown().
      bool unregisterAtShutdown = true;
      // What the module does next when it hears of a removal.
      std::function<void(ConversationProfileHandle)> afterRemoved;
      // Counts over all accounts together, unlike the events kept for each one.
      std::size_t registrationEvents = 0;

      // One entry per creation, not per transport: a re-created transport is reported again under
      // its old id, so a single re-creation leaves two entries with that id.
      std::vector<std::pair<TransportHandle, int>> transports;
      std::vector<std::pair<ConversationProfileHandle, AccDataPtr>> updates;
      std::vector<Termination> terminated;
      std::vector<SubscriptionHandle> created;
      std::vector<std::pair<SubscriptionHandle, resip::Data>> notifies;

      // Wakes the stack thread so that it looks at the fake clock again.
      void wakeStack() { getSipStack().getAsyncProcessHandler()->handleProcessNotification(); }
      // True while the dialog-usage manager has messages waiting. The registration tests' TearDown
      // moves the fake clock only once this is false.
      bool queued() { return getDialogUsageManager().messageAvailable(); }
      // Nothing of any dialog is left in the dialog-usage manager.
      bool nothingLeft()
      {
         // Dialog sets, usages and the application's dialog sets are counted separately, so all
         // three must be zero.
         resip::DialogUsageManager& dum = getDialogUsageManager();
         return dum.dialogSetCount() == 0 && dum.usageCount() == 0 && dum.appDialogSetCount() == 0;
      }
};

// A master profile that keeps DNS on loopback.
inline std::shared_ptr<UserAgentMasterProfile> loopbackProfile()
{
   auto profile = std::make_shared<UserAgentMasterProfile>();
   profile->dnsServers = "lo/127.0.0.1";
   profile->certificatePath() = "";
   return profile;
}

// Returns a fresh value that the caller may adjust: the registration tests set transportType to 2
// for TCP.
inline TransportSpec udpOnLoopback()
{
   TransportSpec desc;
   desc.transportType = 3;  // UDP
   desc.ipInterface = "127.0.0.1";
   return desc;
}

// Runs process() on the calling thread until `done` or the watchdog.
inline bool processUntil(UserAgent& ua, const std::function<bool()>& done)
{
   const auto limit = std::chrono::steady_clock::now() + Watchdog;
   // The condition is tested before the first process(), so one that already holds returns at
   // once. It runs once per round and not again after it was true, which lets conditions have side
   // effects such as accepting a connection.
   while (!done())
   {
      // Checked only after done() has failed, so a condition met by the last round still counts
      // even if the limit has passed.
      if (std::chrono::steady_clock::now() > limit) return false;
      ua.process(10);
   }
   return true;
}

} // namespace recon::test
