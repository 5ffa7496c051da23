#pragma once

#include "ConversationManagerFixture.hxx"
#include "recon/RemoteParticipant.hxx"
#include "resip/rutil/Data.hxx"
#include "resip/stack/SdpContents.hxx"

#include <atomic>
#include <string>

namespace recon::test
{

// A call leg whose media side hands out fixed SDP at once: G.711 (PCMU,
// PCMA) with telephone-event, and a VP8 video line when the call has video.
// An answer takes the offer's lines in order (a video line offered on port
// 0, or while the leg has no video, is refused with port 0) and mirrors the
// offer's direction, as a media engine would for a hold. What the SIP side
// asks of it goes into `log` ("offer", "answer recvonly", "applyAnswer").
class FixedSdpRemoteParticipant : public RemoteParticipant
{
   public:
      FixedSdpRemoteParticipant(ParticipantHandle handle, ConversationManager& manager,
                                resip::DialogUsageManager& dum, RemoteParticipantDialogSet& set, CallLog& log)
         : RemoteParticipant(handle, manager, dum, set), mLog(log)
      {
         ++sAlive;
      }
      ~FixedSdpRemoteParticipant() override { --sAlive; }

      // Legs of this kind that still exist, in every test of the process.
      static int alive() { return sAlive.load(); }

      static std::string offerText(bool video, const std::string& direction = "sendrecv")
      {
         std::string sdp = "v=0\r\no=orvane 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n" +
                           audioLine(40000, direction);
         if (video) sdp += videoLine(40002, direction);
         return sdp;
      }

      void buildSdpOffer(SdpCallback callback) override
      {
         mLog.add("offer " + std::to_string(mHandle));
         // A held call offers to send only, as a media side does.
         const resip::SdpContents sdp(resip::Data(offerText(hasVideo(), localHold() ? "sendonly" : "sendrecv")));
         setLocalSdp(sdp);
         callback(true, sdp);
      }

      // A call with video keeps it; video a peer adds follows the
      // account's upgrade mode and the host's answer, as a media side does.
      bool takesVideo() const
      {
         if (hasVideo()) return true;
         const MediaSettings& settings = getMediaSettings();
         return !settings.upgradeModeRejectVideo && settings.acceptVideoUpgradeAnswer;
      }

      void buildSdpAnswer(const resip::SdpContents& remoteOffer, SdpCallback callback) override
      {
         const std::string offer = remoteOffer.getBodyData().str();
         const std::string direction = answerDirection(offer);
         mLog.add("answer " + std::to_string(mHandle) + " " + direction);
         std::string sdp = "v=0\r\no=orvane 2 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n";
         for (std::size_t at = offer.find("m="); at != std::string::npos; at = offer.find("\nm=", at + 1))
         {
            const std::size_t line = offer[at] == '\n' ? at + 1 : at;
            if (offer.compare(line, 8, "m=audio ") == 0)
               sdp += audioLine(40000, direction);
            else if (offer.compare(line, 8, "m=video ") == 0)
               sdp += takesVideo() && offer.compare(line, 10, "m=video 0 ") != 0 ? videoLine(40002, direction)
                                                                                 : "m=video 0 RTP/AVP 96\r\n";
         }
         const resip::SdpContents answer{resip::Data(sdp)};
         setLocalSdp(answer);
         callback(true, answer);
      }

      bool canAcceptSdp(const resip::SdpContents& remoteOffer) override
      {
         return remoteOffer.getBodyData().str().find("m=audio ") != std::string::npos;
      }
      void handleAnswer() override { mLog.add("applyAnswer " + std::to_string(mHandle)); }
      void setLocalOfferPending(bool pending) override
      {
         mLog.add("offerPending " + std::to_string(mHandle) + " " + std::to_string(pending));
      }
      void setExternalRenderer(IRtcRenderer*, bool) override {}
      void recordCall(const std::string&) override {}
      void muteMic(bool) override {}
      void muteCam(bool) override {}

   private:
      static std::string audioLine(int port, const std::string& direction = "sendrecv")
      {
         return "m=audio " + std::to_string(port) +
                " RTP/AVP 0 8 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
                "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\na=" +
                direction + "\r\n";
      }
      static std::string videoLine(int port, const std::string& direction = "sendrecv")
      {
         return "m=video " + std::to_string(port) + " RTP/AVP 96\r\na=rtpmap:96 VP8/90000\r\na=" + direction + "\r\n";
      }
      // The direction that answers the offer's (the first one it names).
      static std::string answerDirection(const std::string& offer)
      {
         if (offer.find("a=sendonly") != std::string::npos) return "recvonly";
         if (offer.find("a=recvonly") != std::string::npos) return "sendonly";
         if (offer.find("a=inactive") != std::string::npos) return "inactive";
         return "sendrecv";
      }

      CallLog& mLog;
      static inline std::atomic<int> sAlive{0};
};

} // namespace recon::test
