#pragma once
// The module's user agent: turns registration, client-subscription and
// transport reports of the SIP processing thread into event records for the
// callback thread, applies the host's account updates to the account's
// profile, and follows a registrar that sees the account behind a NAT.
// Every hook runs on the SIP processing thread and takes no lock: it only
// posts finished records.

#include "recon/UserAgent.hxx"

#include <cstdint>
#include <memory>

namespace Orvane {

class CallbackThread;

class OrvaneUserAgent final : public recon::UserAgent {
public:
    // events: where the records go (the module's callback gate).
    OrvaneUserAgent(CallbackThread& events, recon::ConversationManager* conversationManager,
                    std::shared_ptr<recon::UserAgentMasterProfile> profile, bool unregOnDestroy,
                    std::function<std::uint64_t()> stackClock = {});

    void onSubscriptionNotify(recon::SubscriptionHandle id, const resip::Data& notifyBody) override;
    void onSubscriptionTerminated(recon::SubscriptionHandle id, unsigned int statusCode,
                                  const resip::Data& reason) override;
    void onSubscriptionCreated(recon::SubscriptionHandle id, const resip::SipMessage&) override;
    bool unregOnDestroy() override { return unregisterOnDestroy; }
    void onRegistrationSuccess(recon::ConversationProfileHandle account, const resip::SipMessage& response) override;
    void onRegistrationFailure(recon::ConversationProfileHandle account, const resip::SipMessage& response) override;
    void onRegistrationRemoved(recon::ConversationProfileHandle account, const resip::SipMessage& response) override;
    void onTransportCreated(recon::TransportHandle id, int boundPort) override;
    void accUpdate(recon::ConversationProfileHandle account, recon::AccDataPtr settings) override;

    // After every successful registration: when the account asks for it and
    // the registrar saw another address or port than the one in use, that
    // address becomes the account's Contact and the account re-registers.
    void rewriteContactIp(recon::ConversationProfileHandle account, const resip::SipMessage& response);

private:
    void postRegState(uint8_t state, const resip::SipMessage& response, recon::ConversationProfileHandle account);

    CallbackThread& events;
    const bool unregisterOnDestroy;
};

} // namespace Orvane
