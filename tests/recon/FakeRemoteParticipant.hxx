#pragma once

#include "recon/RemoteParticipant.hxx"

#include "resip/stack/SdpContents.hxx"

#include <memory>
#include <string>
#include <vector>

namespace recon::test
{

// A call leg whose media side keeps the offer and answer requests for the
// test to complete, or (with `autoSdp`) completes them at once the way a
// media side would: an offer of one audio line; an answer for every usable
// offered line, refused when none is usable.
class FakeRemoteParticipant : public RemoteParticipant
{
   public:
      using RemoteParticipant::RemoteParticipant;

      static constexpr const char* kOffer = "v=0\r\no=- 7 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                            "m=audio 4000 RTP/AVP 0\r\na=sendrecv\r\n";

      // What a media side can answer: some line with a port, a transport
      // it speaks and keys only on a secure profile.
      static bool usable(const resip::SdpContents& offer)
      {
         bool any = false;
         for (const auto& m : offer.session().media())
         {
            if (m.port() == 0) continue;
            const std::string proto = m.protocol().str();
            const bool secure = proto == "RTP/SAVP" || proto == "RTP/SAVPF" || proto == "UDP/TLS/RTP/SAVPF";
            if (!secure && proto != "RTP/AVP" && proto != "RTP/AVPF") return false;
            if (!secure && m.exists("crypto")) return false;
            any = true;
         }
         return any;
      }

      void buildSdpOffer(SdpCallback callback) override
      {
         if (!autoSdp) return offers.push_back(std::move(callback));
         resip::SdpContents offer(resip::Data(kOffer), resip::SdpContents::getStaticType());
         if (offerFails) return callback(false, resip::SdpContents());
         setLocalSdp(offer);
         callback(true, offer);
      }
      void buildSdpAnswer(const resip::SdpContents& offer, SdpCallback callback) override
      {
         answeredOffers.push_back(offer.getBodyData().str());
         if (!autoSdp) return answers.push_back({offer, std::move(callback)});
         if (!usable(offer)) return callback(false, resip::SdpContents());
         resip::SdpContents answer(offer);
         answer.session().origin().setUser("answer");
         setLocalSdp(answer);
         callback(true, answer);
      }
      bool canAcceptSdp(const resip::SdpContents& offer) override { return usable(offer); }
      void handleAnswer() override { ++answersApplied; }
      void setLocalOfferPending(bool pending) override { localOfferPending = pending; }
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
      void forceLocalHold(bool hold) { mLocalHoldAudio = mLocalHoldVideo = hold; }
      void setSession(resip::InviteSessionHandle session) { mInviteSessionHandle = session; }
      void setVideoOfferSent(bool sent) { mVideoOfferSent = sent; }

      struct AnswerRequest
      {
            resip::SdpContents offer;
            SdpCallback callback;
      };
      bool autoSdp = false;
      bool offerFails = false;
      std::vector<SdpCallback> offers;
      std::vector<AnswerRequest> answers;
      std::vector<std::string> answeredOffers;
      int answersApplied = 0;
      bool localOfferPending = false;
};

} // namespace recon::test
