#pragma once

#include "recon/RemoteParticipant.hxx"

#include "resip/stack/SdpContents.hxx"

#include <memory>
#include <string>
#include <vector>

namespace recon::test
{

// A call leg whose media side only keeps the offer and answer requests.
class FakeRemoteParticipant : public RemoteParticipant
{
   public:
      using RemoteParticipant::RemoteParticipant;

      void buildSdpOffer(SdpCallback callback) override { offers.push_back(std::move(callback)); }
      void buildSdpAnswer(const resip::SdpContents& offer, SdpCallback callback) override
      {
         answers.push_back({offer, std::move(callback)});
      }
      bool canAcceptSdp(const resip::SdpContents&) override { return true; }
      void handleAnswer() override {}
      void setLocalOfferPending(bool) override {}
      void setExternalRenderer(IRtcRenderer*, bool) override {}
      void recordCall(const std::string&) override {}
      void muteMic(bool) override {}
      void muteCam(bool) override {}

      void setDialog(const resip::DialogId& id) { mDialogId = id; }
      void forceState(std::int32_t state) { mState = state; }
      void forcePendingRequest(std::int32_t request) { mPendingRequest = request; }
      void setPendingRemoteOffer(const resip::SdpContents& offer)
      {
         mPendingRemoteOffer = std::make_unique<resip::SdpContents>(offer);
      }

      struct AnswerRequest
      {
            resip::SdpContents offer;
            SdpCallback callback;
      };
      std::vector<SdpCallback> offers;
      std::vector<AnswerRequest> answers;
};

} // namespace recon::test
