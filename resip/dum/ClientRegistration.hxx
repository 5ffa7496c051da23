#pragma once

#include "resip/dum/BaseUsage.hxx"
#include "resip/rutil/Data.hxx"
#include "resip/rutil/Tuple.hxx"
#include "resip/stack/NameAddr.hxx"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <vector>

namespace resip
{

class ClientRegistrationHandler;
class SipMessage;

// Our binding at one registrar (RFC 3261 10): sends the REGISTER, keeps it
// refreshed, retries failures and removes the binding on end().
class ClientRegistration : public NonDialogUsage
{
   public:
      enum State
      {
         Adding,
         Refreshing,
         Registered,
         Removing,
         RetryAdding,
         RetryRefreshing
      };
      using Contacts = std::vector<NameAddr>;

      ClientRegistration(DialogUsageManager& dum, DialogSet& dialogSet, std::shared_ptr<SipMessage> request);
      ~ClientRegistration() override;

      ClientRegistrationHandle getHandle();

      // Un-REGISTERs our contacts (Expires: 0), then onRemoved. With a
      // request outstanding it waits for its answer; a second end() does
      // nothing.
      void end() override;
      // Removes the usage without sending anything.
      void stopRegistering();
      // The refresh step now; a non-zero `expires` becomes the registration's.
      void requestRefresh(int expires = 0);
      // Forgets the flow: off the keep-alive list, and the next REGISTER is
      // routed afresh.
      void clearNetworkAssociation();
      // Moves our last contact to the profile's override host, port and
      // transport and re-sends at once; nothing without an override.
      void refreshWithOverrideHost();

      const Contacts& myContacts() const { return mMyContacts; }
      // Our contacts as the last answered REGISTER carried them: an empty
      // host is the one the stack wrote, read back from the answer's Via.
      // Before any answer, as built.
      const Contacts& contactsAsSent() const { return mSentContacts.empty() ? mMyContacts : mSentContacts; }
      // Every binding the registrar listed in its last 2xx.
      const Contacts& allContacts() const { return mAllContacts; }
      const SipMessage& getLastRequest() const { return *mLastRequest; }
      State getState() const { return mState; }
      std::uint32_t getExpires() const { return mExpires; }
      const Data& getAor() const { return mAor; }
      const std::optional<Tuple>& getFlow() const { return mFlow; }

      void dispatch(const SipMessage& msg) override;
      void dispatch(const DumTimeout& timeout) override;

      // Sends the current request (used for the first one by the DUM).
      void send();

   private:
      ClientRegistrationHandler& handler();
      void nextRequest();
      void onSuccessResponse(const SipMessage& response);
      void onFailureResponse(const SipMessage& response);
      void retryAfterFailure(const SipMessage& response);
      void unregister();
      void finish();
      void scheduleTimer(int type, std::uint64_t ms);
      void cancelTimer() { ++mTimerSeq; }
      void setContactsOnRequest(std::uint32_t expires);
      void dropFlow();
      void noteContactsAsSent(const SipMessage& response);
      // Sends a refresh that also removes every binding the last 2xx listed
      // with our rinstance at an address that is no longer ours.
      void removeStaleBindings();

      std::shared_ptr<SipMessage> mLastRequest;
      Data mAor;
      Contacts mMyContacts;
      Contacts mSentContacts;
      Contacts mAllContacts;
      State mState = Adding;
      std::uint32_t mExpires = 0;
      std::uint64_t mTimerSeq = 0;
      bool mEnding = false;      // end() called: un-REGISTER once, then gone
      bool mEndPending = false;  // end() while a request was outstanding
      bool mDone = false;
      std::optional<Tuple> mFlow;
      bool mKeepAliveAdded = false;
      bool mRemovingStale = false; // the request out also removes stale bindings
};

std::ostream& operator<<(std::ostream& os, ClientRegistration::State state);
std::ostream& operator<<(std::ostream& os, const ClientRegistration& reg);

} // namespace resip
