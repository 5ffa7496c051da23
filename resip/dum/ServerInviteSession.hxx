#pragma once

#include "resip/dum/InviteSession.hxx"
#include "resip/stack/HeaderTags.hxx"
#include "resip/stack/NameAddr.hxx"

#include <vector>

namespace resip
{

class WarningCategory;

// Our side of an INVITE we received. Nothing is answered until the
// application calls provisional, accept, reject or redirect.
class ServerInviteSession : public InviteSession
{
   public:
      ServerInviteSession(DialogUsageManager& dum, Dialog& dialog, const SipMessage& invite);
      // Keeps the INVITE the DUM hands over, without a copy.
      ServerInviteSession(DialogUsageManager& dum, Dialog& dialog, std::shared_ptr<const SipMessage> invite);

      ServerInviteSessionHandle getHandle();

      // 2xx with our answer (or our offer, for an INVITE without one).
      // Throws UsageUseException without it.
      void accept(int statusCode = 200);
      // A 1xx; with `earlyMedia` it carries the answer already provided.
      void provisional(int statusCode = 180, bool earlyMedia = true);
      // Final refusal of the INVITE; after it is answered, the base form
      // (refuses a pending offer).
      void reject(int statusCode, WarningCategory* warning);
      void reject(int statusCode) override { reject(statusCode, nullptr); }
      void redirect(const std::vector<NameAddr>& contacts, int statusCode = 302);
      void redirect(const NameAddrs& contacts, int statusCode = 302);

      void provideOffer(const Contents& offer) override;
      void provideAnswer(const Contents& answer) override;

      // --- from the DUM ---
      // Raises onNewSession and then onOffer or onOfferRequired.
      void start();
      void onCancel(const SipMessage& cancel);
      bool answered() const { return mAnswered; }
      const SipMessage& getInvite() const { return *mInvite; }

   private:
      void endEarly() override;
      void onPeerBye(const SipMessage& bye) override;

      std::shared_ptr<const SipMessage> mInvite;
      bool mAnswered = false; // a final response went out
};

} // namespace resip
