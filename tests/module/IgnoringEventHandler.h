// An event handler (or one of its extensions, Handler) that ignores every
// event: hosts and tests override only the events they care about.
#pragma once

#include "orvane.h"

// Each member is marked override, so Handler must declare every one of them virtual with the same
// parameter types, or instantiating the template fails to compile. Pure virtuals that an extension
// adds beyond these stay pure, and the deriving class has to supply them. No constructor is
// declared, so Handler needs a default one. Mark overrides in derived classes with override too:
// with a differing parameter type, a function only hides the empty one here and its event is still
// dropped.
template <class Handler>
class IgnoringEventHandler : public Handler {
public:
    void onDevicesAudioChanged() override {}
    void onAccountRegState(uint32_t, int32_t, const char*) override {}
    void onSubscriptionState(uint32_t, int32_t, const char*) override {}
    void onNetworkState(const char*, int32_t) override {}
    void onPlayerState(uint32_t, int32_t) override {}
    void onRingerState(bool) override {}
    void onCallIncoming(uint32_t, uint32_t, bool, const char*, const char*) override {}
    void onCallConnected(uint32_t, const char*, const char*, bool) override {}
    void onCallTerminated(uint32_t, uint32_t) override {}
    void onCallProceeding(uint32_t, const char*) override {}
    void onCallTransferred(uint32_t, uint32_t) override {}
    void onCallRedirected(uint32_t, uint32_t, const char*) override {}
    void onCallDtmfReceived(uint32_t, uint16_t) override {}
    void onCallVideoUpgraded(uint32_t, bool) override {}
    void onCallVideoUpgradeRequested(uint32_t) override {}
    void onCallHeld(uint32_t, int32_t) override {}
    void onCallSwitched(uint32_t) override {}
    void onMessageSentState(uint32_t, bool, const char*) override {}
    void onMessageIncoming(uint32_t, uint32_t, const char*, const char*) override {}
    void onSipNotify(uint32_t, const char*, const char*) override {}
    void onVuMeterLevel(int32_t, int32_t) override {}
};
