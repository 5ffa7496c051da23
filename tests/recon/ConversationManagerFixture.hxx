/*
 * Turns the conversation manager's callbacks and its requests to call legs into short text lines,
 * so that a test can compare whole sequences as strings. What the manager reports goes to
 * `events`, what it asks of a leg goes to `legCalls`, and the media adapter writes to a log that
 * the test supplies. Questions about a leg are answered from the `legs` map, which `addLeg` fills
 * together with the participant registry; the two must stay in step, since a leg counts as present
 * only when both know its handle. Hooks left empty are skipped, so a test sets just those it
 * needs.
 */
#pragma once

#include "recon/ConversationManager.hxx"
#include "recon/MediaStackAdapter.hxx"
#include "resip/stack/SipMessage.hxx"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace recon::test
{

// Whatever is said to it, in order, as text lines ("switchToCall 201 1").
class CallLog
{
   public:
      void add(std::string line)
      {
         // The logs lock themselves, so one thread may add lines while another reads them.
         std::lock_guard<std::mutex> lock(mMutex);
         mLines.push_back(std::move(line));
      }
      std::vector<std::string> lines() const
      {
         // The copy is made under the lock; the caller then walks a snapshot that later calls to
         // add cannot disturb.
         std::lock_guard<std::mutex> lock(mMutex);
         return mLines;
      }
      // Matches by prefix, so the prefix should end in a space when a number closes it: with
      // "terminated 3 486" and "terminated 31 486" logged, "terminated 3" counts 2 and "terminated
      // 3 " counts 1.
      std::size_t count(const std::string& prefix) const
      {
         std::size_t n = 0;
         // lines() takes the lock itself. Holding mMutex here as well would deadlock, because
         // std::mutex is not recursive.
         for (const auto& line : lines())
            if (line.rfind(prefix, 0) == 0) ++n;
         return n;
      }
      void clear()
      {
         std::lock_guard<std::mutex> lock(mMutex);
         mLines.clear();
      }

   private:
      // Mutable so that the const readers can lock it; guards mLines.
      mutable std::mutex mMutex;
      std::vector<std::string> mLines;
};

// A media stack adapter that only records.
class FakeMediaStackAdapter : public MediaStackAdapter
{
   public:
      // The log is kept by reference and must outlive the adapter.
      FakeMediaStackAdapter(ConversationManager* manager, CallLog& log) : MediaStackAdapter(manager), mLog(log) {}
      void shutdown() override { mLog.add("shutdown"); }
      void recordCall(uint32_t call, std::string path) override
      {
         // The quotes keep an empty path visible, as in "recordCall 201 ''".
         mLog.add("recordCall " + std::to_string(call) + " '" + path + "'");
      }
      void playAudioFile(uint32_t player, uint32_t call, const std::string& path, bool loop) override
      {
         // std::to_string prints a bool as 1 or 0, so a looping file gives "playAudioFile 7 201
         // ring.wav 1".
         mLog.add("playAudioFile " + std::to_string(player) + " " + std::to_string(call) + " " + path + " " +
                  std::to_string(loop));
      }
      void stopAudioFile(uint32_t player) override { mLog.add("stopAudioFile " + std::to_string(player)); }
      void startInternalTone(int kind, uint32_t player, std::string path) override
      {
         mLog.add("startInternalTone " + std::to_string(kind) + " " + std::to_string(player) + " '" + path + "'");
      }
      void stopInternalTone(uint32_t player) override { mLog.add("stopInternalTone " + std::to_string(player)); }
      void muteMic(uint32_t call, bool mute) override
      {
         mLog.add("muteMic " + std::to_string(call) + " " + std::to_string(mute));
      }
      void switchToCall(uint32_t call, bool exists) override
      {
         mLog.add("switchToCall " + std::to_string(call) + " " + std::to_string(exists));
      }
      void releaseCall(uint32_t call) override { mLog.add("releaseCall " + std::to_string(call)); }
      void makeConference() override { mLog.add("makeConference"); }
      void setLocalVideoRenderer(IRtcRenderer* renderer) override
      {
         // Records just whether a renderer was given, since its address would differ from run to
         // run.
         mLog.add(std::string("setLocalVideoRenderer ") + (renderer ? "set" : "null"));
      }
      void setVideoParams(int32_t device, int32_t width, int32_t height, int32_t rate, int32_t kbps,
                          std::string image, uint32_t rotation) override
      {
         // Size is joined by an x and the image is quoted, for example "setVideoParams 0 640x480
         // 30 512 '' 90".
         mLog.add("setVideoParams " + std::to_string(device) + " " + std::to_string(width) + "x" +
                  std::to_string(height) + " " + std::to_string(rate) + " " + std::to_string(kbps) + " '" + image +
                  "' " + std::to_string(rotation));
      }

   private:
      CallLog& mLog;
};

// What a fake call leg is and answers.
struct FakeLeg
{
      // When false, hasRemoteParticipant denies the leg although its handle is registered.
      bool remote = true;          // a remote participant
      bool instantMessage = true;  // with the instant-message base
      // 0 is also what legAccount gives for a handle it does not know.
      ConversationProfileHandle account = 0;
      bool canAccept = true;
      bool hasVideo = false;
      std::string nonce = std::string();
      std::string stats = std::string();
};

// The module's side of the conversation manager, for tests: records every
// event callback; call legs are fakes that record what they are asked, keyed
// by handle (registered through the participant registry as the real legs
// are).
class TestConversationManager : public ConversationManager
{
   public:
      CallLog events;   // event callbacks
      CallLog legCalls; // what the legs were asked
      // The answers of each fake leg by handle. Unlike the logs this map has no lock, so it must
      // not be changed while another thread may be asking a leg.
      std::map<ParticipantHandle, FakeLeg> legs;
      // Atomic, so a test may switch it while another thread asks vuMeterEnabled.
      std::atomic<bool> vuMeter{false};
      // Runs after the destroy request is logged. The request itself leaves the leg in place, so a
      // test that wants it gone calls removeLeg from here.
      std::function<void(ParticipantHandle)> onLegDestroy;
      // Stamps of the INFO digits, from `clock` (the stack's fake clock).
      std::function<std::uint64_t()> clock;
      // Keeps the duration and the time of a digit, which the text line in legCalls leaves out.
      struct SentDigit
      {
            ParticipantHandle handle;
            char digit;
            std::int32_t durationMs;
            std::uint64_t atMs;
      };
      std::vector<SentDigit> sentDigits;
      // Runs on each tick before the timer is started again, so what it changes is already in
      // force at the restart.
      std::function<void()> onVuTick;
      std::atomic<int> vuTicks{0};
      std::atomic<std::uint32_t> switchedCalls{0};
      // When set, takes the place of the "switched" line; switchedCalls is still counted.
      std::function<void(ParticipantHandle)> onSwitched;

      // A fake leg in the registry, as a participant's constructor does it.
      void addLeg(ParticipantHandle handle, FakeLeg leg = {})
      {
         // Stored before the handle is registered, so a registered leg has its answers from the
         // start. Adding the same handle again replaces them.
         legs[handle] = leg;
         registerParticipant(handle, fakeParticipant(handle));
      }
      void removeLeg(ParticipantHandle handle)
      {
         // From here on the questions that use legs.at() throw for this handle, while those that
         // use find() answer false or 0.
         legs.erase(handle);
         unregisterParticipant(handle);
      }
      // Never dereferenced: only the links touch a participant, and they are
      // the fakes here.
      static Participant* fakeParticipant(ParticipantHandle handle)
      {
         // The factor gives each handle its own address with the low four bits clear, as a real
         // object's might be: handle 5 becomes address 80. Handle 0 would become a null pointer,
         // so legs need handles above 0.
         return reinterpret_cast<Participant*>(static_cast<std::uintptr_t>(handle) * 16);
      }

      // --- event callbacks ---
      void onInviteTimeout(ParticipantHandle h) override { events.add("inviteTimeout " + std::to_string(h)); }
      void onVuMeterTimer() override
      {
         // Count, line and hook come first and the restart last, which keeps the ticks coming one
         // after another for as long as the manager lets the timer start.
         ++vuTicks;
         events.add("vuTick");
         if (onVuTick) onVuTick();
         startVuMeterTimer();
      }
      void onIncomingParticipant(ParticipantHandle h, const resip::SipMessage&, bool,
                                 const std::shared_ptr<ConversationProfile>&) override
      {
         events.add("incoming " + std::to_string(h));
      }
      void onFirstRtpPacketReceived(ParticipantHandle h) override { events.add("firstRtp " + std::to_string(h)); }
      void onUpgradeToVideoRequested(ParticipantHandle h) override { events.add("upgradeAsked " + std::to_string(h)); }
      void onVideoUpgraded(ParticipantHandle h, bool withVideo) override
      {
         events.add("videoUpgraded " + std::to_string(h) + " " + std::to_string(withVideo));
      }
      void onRequestOutgoingParticipant(ParticipantHandle h, const resip::SipMessage&,
                                        const std::shared_ptr<ConversationProfile>&) override
      {
         events.add("outgoingAsked " + std::to_string(h));
      }
      void onParticipantTerminated(ParticipantHandle h, unsigned int code) override
      {
         events.add("terminated " + std::to_string(h) + " " + std::to_string(code));
      }
      void onParticipantDestroyed(ParticipantHandle h) override { events.add("destroyed " + std::to_string(h)); }
      void onRelatedConversation(const resip::SipMessage&, ParticipantHandle related, ParticipantHandle origin) override
      {
         events.add("related " + std::to_string(related) + " " + std::to_string(origin));
      }
      void onParticipantAlerting(ParticipantHandle h, const resip::SipMessage&) override
      {
         events.add("alerting " + std::to_string(h));
      }
      void onParticipantConnected(ParticipantHandle h, const resip::SipMessage&, bool) override
      {
         events.add("connected " + std::to_string(h));
      }
      void onParticipantConnectedConfirmed(ParticipantHandle h, const resip::SipMessage&, bool) override
      {
         events.add("confirmed " + std::to_string(h));
      }
      void onParticipantRedirectSuccess(ParticipantHandle h) override
      {
         events.add("redirectSuccess " + std::to_string(h));
      }
      void onParticipantRedirectFailure(ParticipantHandle h, unsigned int code) override
      {
         events.add("redirectFailure " + std::to_string(h) + " " + std::to_string(code));
      }
      void onDtmfEvent(ParticipantHandle h, std::int32_t tone, std::int32_t, bool) override
      {
         events.add("dtmf " + std::to_string(h) + " " + std::to_string(tone));
      }
      void onCallSwitched(ParticipantHandle h) override
      {
         // Counted ahead of the hook, which returns early, so the count covers both paths.
         ++switchedCalls;
         if (onSwitched) return onSwitched(h);
         events.add("switched " + std::to_string(h));
      }
      void onHoldStateChanged(ParticipantHandle h, bool local, bool remote, std::int32_t status) override
      {
         // Local comes before remote: a leg held just by this side with status 200 reads "hold 3 1
         // 0 200".
         events.add("hold " + std::to_string(h) + " " + std::to_string(local) + " " + std::to_string(remote) + " " +
                    std::to_string(status));
      }
      void onPlayerState(std::uint32_t player, std::int32_t state) override
      {
         events.add("player " + std::to_string(player) + " " + std::to_string(state));
      }
      void onPagerMessageSentState(PagerMessageHandle id, bool success, const resip::Data& response) override
      {
         // The response is the last part because it may hold spaces, as in "pagerSent 12 0 404 Not
         // Found".
         events.add("pagerSent " + std::to_string(id) + " " + std::to_string(success) + " " + response.str());
      }
      void onPagerMessageReceived(PagerMessageHandle id, ConversationProfileHandle, const resip::SipMessage&) override
      {
         events.add("pagerReceived " + std::to_string(id));
      }

      // --- the fake legs ---
      bool hasRemoteParticipant(ParticipantHandle h) const override
      {
         const auto it = legs.find(h);
         // A handle missing from the map gives false instead of throwing, so the manager may ask
         // about any handle.
         return it != legs.end() && it->second.remote && getParticipant(h);
      }
      bool hasInstantMessageParticipant(ParticipantHandle h) const override
      {
         const auto it = legs.find(h);
         return it != legs.end() && it->second.instantMessage && getParticipant(h);
      }
      void legDestroy(ParticipantHandle h) override
      {
         legCalls.add("destroy " + std::to_string(h));
         if (onLegDestroy) onLegDestroy(h);
      }
      void legSendDtmfAsInfo(ParticipantHandle h, char digit, std::int32_t duration) override
      {
         // Without a clock the time is 0.
         sentDigits.push_back({h, digit, duration, clock ? clock() : 0});
         // The digit is appended as a character; std::to_string would print its code, 53 instead
         // of 5.
         legCalls.add(std::string("info ") + std::to_string(h) + " " + digit);
      }
      void legSendDtmfAsRtp(ParticipantHandle h, const DtmfRecord& d) override
      {
         // Duration and gap share the last word: "rtp 3 12# 100/50" is 100 ms of tone and 50 ms of
         // gap.
         legCalls.add("rtp " + std::to_string(h) + " " + d.digits + " " + std::to_string(d.durationMs) + "/" +
                      std::to_string(d.gapMs));
      }
      void legRenegotiateTimerTick(ParticipantHandle h) override { legCalls.add("renegotiateTick " + std::to_string(h)); }
      // This and the next three answers use at(), which throws std::out_of_range for a handle that
      // addLeg never saw.
      bool legCanAcceptCall(ParticipantHandle h) override { return legs.at(h).canAccept; }
      bool legHasVideo(ParticipantHandle h) override { return legs.at(h).hasVideo; }
      std::string legNonce(ParticipantHandle h) override { return legs.at(h).nonce; }
      std::string legCallStats(ParticipantHandle h) override { return legs.at(h).stats; }
      void legSetExternalRenderer(ParticipantHandle h, IRtcRenderer* r, bool window) override
      {
         legCalls.add("renderer " + std::to_string(h) + " " + (r ? "set" : "null") + " " + std::to_string(window));
      }
      void legMute(ParticipantHandle h, bool mute, bool mic) override
      {
         // One request serves microphone and camera; the first word tells them apart, "muteMic 3
         // 1" or "muteCam 3 1".
         legCalls.add(std::string(mic ? "muteMic " : "muteCam ") + std::to_string(h) + " " + std::to_string(mute));
      }
      void legAlert(ParticipantHandle h, bool early) override
      {
         legCalls.add("alert " + std::to_string(h) + " " + std::to_string(early));
      }
      void legAccept(ParticipantHandle h, bool video) override
      {
         legCalls.add("accept " + std::to_string(h) + " " + std::to_string(video));
      }
      void legReject(ParticipantHandle h, std::int32_t code) override
      {
         legCalls.add("reject " + std::to_string(h) + " " + std::to_string(code));
      }
      void legRedirect(ParticipantHandle h, const resip::NameAddr& to, std::int32_t code, std::int32_t mode) override
      {
         legCalls.add("redirect " + std::to_string(h) + " " + to.uri().user().str() + " " + std::to_string(code) +
                      " " + std::to_string(mode));
      }
      void legRedirectToParticipant(ParticipantHandle h, ParticipantHandle to, std::int32_t mode) override
      {
         legCalls.add("redirectTo " + std::to_string(h) + " " + std::to_string(to) + " " + std::to_string(mode));
      }
      void legSetLocalHold(ParticipantHandle h, bool hold) override
      {
         legCalls.add("hold " + std::to_string(h) + " " + std::to_string(hold));
      }
      void legUpgrade(ParticipantHandle h, bool video) override
      {
         legCalls.add("upgrade " + std::to_string(h) + " " + std::to_string(video));
      }
      void legAcceptVideoUpgrade(ParticipantHandle h, bool video) override
      {
         legCalls.add("acceptUpgrade " + std::to_string(h) + " " + std::to_string(video));
      }
      void legReIce(ParticipantHandle h) override { legCalls.add("reIce " + std::to_string(h)); }
      void legSendInstantMessage(ParticipantHandle h, std::unique_ptr<resip::Contents> body) override
      {
         // The body belongs to this call and is freed on return, so its text is copied into the
         // line; a null body shows as "-".
         legCalls.add("im " + std::to_string(h) + " " + (body ? body->getBodyData().str() : std::string("-")));
      }
      void legRenegotiateCall(ParticipantHandle h, ConversationProfileHandle account) override
      {
         legCalls.add("renegotiateCall " + std::to_string(h) + " " + std::to_string(account));
      }
      ConversationProfileHandle legAccount(ParticipantHandle h) const override
      {
         const auto it = legs.find(h);
         // Uses find() because the method is const and because an unknown handle must give 0, not
         // a new entry.
         return it == legs.end() ? 0 : it->second.account;
      }
      bool vuMeterEnabled() const override { return vuMeter.load(); }
};

} // namespace recon::test
