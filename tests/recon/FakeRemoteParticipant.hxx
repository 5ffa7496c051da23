#pragma once

#include "recon/RemoteParticipant.hxx"

#include <string>
#include <vector>

namespace recon::test
{

// A call leg whose media side only keeps the offer requests.
class FakeRemoteParticipant : public RemoteParticipant
{
   public:
      using RemoteParticipant::RemoteParticipant;

      void buildSdpOffer(SdpCallback callback) override { offers.push_back(std::move(callback)); }
      void buildSdpAnswer(const resip::SdpContents&, SdpCallback) override {}
      bool canAcceptSdp(const resip::SdpContents&) override { return true; }
      void handleAnswer() override {}
      void setLocalOfferPending(bool) override {}
      void setExternalRenderer(IRtcRenderer*, bool) override {}
      void recordCall(const std::string&) override {}
      void muteMic(bool) override {}
      void muteCam(bool) override {}

      void setDialog(const resip::DialogId& id) { mDialogId = id; }
      void forceState(std::int32_t state) { mState = state; }

      std::vector<SdpCallback> offers;
};

} // namespace recon::test
