// The call exports and the module's side of call events over a conversation
// manager that only writes down what it is asked: the codes of bad and
// wrong-state requests, the call records through their states, the tones and
// the mixer, and which ends of calls the host hears of.
#include "CallOperations.h"

#include "ModuleRegistry.h"
#include "SettingsRecords.h"
#include "orvane.h"
#include "recon/ConversationManager.hxx"
#include "resip/stack/NameAddr.hxx"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace Orvane;
using recon::ParticipantHandle;

namespace {

// Gives user and host only, so a port, a URI parameter or a display name in the address does not
// show in the expected lines; redirectParticipant reports a transport parameter separately for
// that reason.
std::string str(const resip::NameAddr& n)
{
    return n.uri().user().str() + "@" + n.uri().host().str();
}

// Every request as one line ("reject 10 486"); nothing reaches a SIP stack.
class RecordingManager : public recon::ConversationManager {
public:
    // Kept in the order of the requests. The tests compare whole vectors, so a change of order
    // fails them just as a missing or extra request does.
    std::vector<std::string> log;
    // Raised before it is returned, so the first created participant is 101. That keeps new
    // handles clear of the ids 10 to 16 that World registers.
    ParticipantHandle nextHandle = 100;
    bool canAccept = true;

    // Hands out the log and leaves it empty, so each check sees just the requests since the
    // previous take. A test that skips a take finds the earlier lines in its next check.
    std::vector<std::string> take() { return std::exchange(log, {}); }

    // Flags print as 0 or 1, and the extra headers follow at the end in the order the module
    // passes them, each as " name=value". A call without headers ends at the fork value.
    ParticipantHandle createRemoteParticipant(const resip::NameAddr& to, bool video, recon::ConversationProfileHandle acc,
                                              recon::HeaderList headers, std::string name, std::int32_t fork) override
    {
        std::string h;
        for (const auto& [k, v] : headers)
            h += " " + k.str() + "=" + v.str();
        log.push_back("create " + str(to) + " video:" + std::to_string(video) + " acc:" + std::to_string(acc) +
                      " name:" + name + " fork:" + std::to_string(fork) + h);
        return ++nextHandle;
    }
    void startInviteTimeoutTimer(ParticipantHandle h, std::uint32_t s) override
    {
        log.push_back("timer " + std::to_string(h) + " " + std::to_string(s));
    }
    // The path is left out of the line, so a test can tell that a file was played, and whether it
    // loops, but not which one.
    std::uint32_t playAudioFile(ParticipantHandle h, std::string, bool loop) override
    {
        log.push_back("play " + std::to_string(h) + " " + std::to_string(loop));
        return 77;
    }
    void stopAudioFile(std::uint32_t p) override { log.push_back("stopPlay " + std::to_string(p)); }
    void switchToCall(ParticipantHandle h) override { log.push_back("switch " + std::to_string(h)); }
    void makeConference() override { log.push_back("conference"); }
    bool onPlayingInternalTone(int kind, bool start) override
    {
        log.push_back("tone " + std::to_string(kind) + " " + (start ? "on" : "off"));
        return false;
    }
    void alertParticipant(ParticipantHandle h, bool early) override
    {
        log.push_back("alert " + std::to_string(h) + " " + std::to_string(early));
    }
    // The question is logged as well as answered, so a test can tell a call refused after asking
    // from one refused without asking.
    bool canAcceptCall(ParticipantHandle h) override
    {
        log.push_back("canAccept " + std::to_string(h));
        return canAccept;
    }
    // Digits, tone length and gap are printed as they arrive, after the module's own filtering and
    // limits, which is what the dtmf rows check. The suffix tells SIP INFO from RTP.
    void sendDtmf(ParticipantHandle h, recon::DtmfRecord d, bool info) override
    {
        log.push_back("dtmf " + std::to_string(h) + " " + d.digits + " " + std::to_string(d.durationMs) + "/" +
                      std::to_string(d.gapMs) + (info ? " info" : " rtp"));
    }
    void muteParticipant(ParticipantHandle h, bool mute, bool mic) override
    {
        log.push_back(std::string(mic ? "muteMic " : "muteCam ") + std::to_string(h) + " " + std::to_string(mute));
    }
    void startRecording(ParticipantHandle h, std::string) override { log.push_back("record " + std::to_string(h)); }
    void stopRecording(ParticipantHandle h) override { log.push_back("stopRecord " + std::to_string(h)); }
    void answerParticipant(ParticipantHandle h, bool video) override
    {
        log.push_back("answer " + std::to_string(h) + " " + std::to_string(video));
    }
    void rejectParticipant(ParticipantHandle h, std::int32_t code) override
    {
        log.push_back("reject " + std::to_string(h) + " " + std::to_string(code));
    }
    void redirectParticipant(ParticipantHandle h, const resip::NameAddr& to, std::int32_t code,
                             std::int32_t mode) override
    {
        log.push_back("redirect " + std::to_string(h) + " " + str(to) + " " + std::to_string(code) + " " +
                      std::to_string(mode) + (to.uri().exists(resip::p_transport) ? " transport" : ""));
    }
    void redirectToParticipant(ParticipantHandle h, ParticipantHandle to, std::int32_t mode) override
    {
        log.push_back("redirectTo " + std::to_string(h) + " " + std::to_string(to) + " " + std::to_string(mode));
    }
    void holdParticipant(ParticipantHandle h, bool hold) override
    {
        log.push_back("hold " + std::to_string(h) + " " + std::to_string(hold));
    }
    void acceptUpgradeParticipant(ParticipantHandle h, bool v) override
    {
        log.push_back("acceptUpgrade " + std::to_string(h) + " " + std::to_string(v));
    }
    void upgradeParticipant(ParticipantHandle h, bool v) override
    {
        log.push_back("upgrade " + std::to_string(h) + " " + std::to_string(v));
    }
    void renegotiateParticipant(ParticipantHandle h) override { log.push_back("renegotiate " + std::to_string(h)); }
    // Logs whether a renderer was passed, not which one; wnd and wait are the two flags as the
    // module gave them. Which target an adapter holds has to be read from the registry instead.
    void setExternalRenderer(ParticipantHandle h, recon::IRtcRenderer* r, bool window, bool wait) override
    {
        log.push_back("renderer " + std::to_string(h) + (r ? " set" : " none") + " wnd:" + std::to_string(window) +
                      " wait:" + std::to_string(wait));
    }
    void destroyParticipant(ParticipantHandle h) override { log.push_back("destroy " + std::to_string(h)); }

    // The event callbacks from here on do nothing. The tests call the on... and apply... methods
    // of CallOperations themselves, so no event reaches the module unless a test sends it.
    void onIncomingParticipant(ParticipantHandle, const resip::SipMessage&, bool,
                               const std::shared_ptr<recon::ConversationProfile>&) override
    {
    }
    void onFirstRtpPacketReceived(ParticipantHandle) override {}
    void onUpgradeToVideoRequested(ParticipantHandle) override {}
    void onRequestOutgoingParticipant(ParticipantHandle, const resip::SipMessage&,
                                      const std::shared_ptr<recon::ConversationProfile>&) override
    {
    }
    void onParticipantTerminated(ParticipantHandle, unsigned int) override {}
    void onParticipantDestroyed(ParticipantHandle) override {}
    void onRelatedConversation(const resip::SipMessage&, ParticipantHandle, ParticipantHandle) override {}
    void onParticipantAlerting(ParticipantHandle, const resip::SipMessage&) override {}
    void onParticipantConnected(ParticipantHandle, const resip::SipMessage&, bool) override {}
    void onParticipantRedirectSuccess(ParticipantHandle) override {}
    void onParticipantRedirectFailure(ParticipantHandle, unsigned int) override {}
    void onDtmfEvent(ParticipantHandle, std::int32_t, std::int32_t, bool) override {}
    void onCallSwitched(ParticipantHandle) override {}
    void onHoldStateChanged(ParticipantHandle, bool, bool, std::int32_t) override {}
    void onPlayerState(std::uint32_t, std::int32_t) override {}
    void onPagerMessageSentState(recon::PagerMessageHandle, bool, const resip::Data&) override {}
    void onPagerMessageReceived(recon::PagerMessageHandle, recon::ConversationProfileHandle,
                                const resip::SipMessage&) override
    {
    }
};

using Lines = std::vector<std::string>;

// A registry with account 1 (alice@127.0.0.1) and one call of each state
// that matters: 10 incoming, 11 outgoing proceeding, 12 connected, 13 held
// here, 14 holding, 15 disconnecting, 16 outgoing initiated.
struct World {
    ModuleRegistry registry;
    RecordingManager manager;
    IniData settings;
    // Declared last because it is built from the three members above: they exist before it is
    // constructed and are destroyed after it.
    CallOperations calls{registry, manager, settings};

    World()
    {
        AccData a;
        a.sipExtension.set("alice");
        a.sipServer.set("127.0.0.1");
        registry.addAccount(a, 1, 1);
        // Writes the state straight into the new record, so a call can start in the middle of its
        // life without the events that would lead there and without a line in the log.
        const auto add = [&](uint32_t id, bool incoming, CallRecordState state) {
            registry.addCall(id, 1, incoming);
            registry.findCall(id)->state = state;
        };
        add(10, true, CallRecordState::Incoming);
        add(11, false, CallRecordState::Proceeding);
        add(12, false, CallRecordState::Connected);
        add(13, true, CallRecordState::Held);
        // Goes with the Held state: hold on 13 reads as a request to unhold and asks "hold 13 0",
        // while hold on the connected 12 asks "hold 12 1".
        registry.findCall(13)->holdState = ORVN_HOLD_LOCAL;
        add(14, false, CallRecordState::Holding);
        add(15, false, CallRecordState::Disconnecting);
        add(16, false, CallRecordState::Initiated);
        // The mixer starts on the connected call. Tests that need a free mixer clear this to 0
        // along with the calls, and the hold tests depend on whether the call named here is
        // connected.
        registry.mixerCallId = 12;
    }
    // Dereferences the look-up without a test, so it is for ids the test knows to be registered.
    // To check that a call is gone, use registry.findCall and test the result.
    CallRecord& call(uint32_t id) { return *registry.findCall(id); }
};

// One case of the table below. A case that needs a first step calls take() after it inside run, so
// that asked covers the last step alone.
struct Row {
    const char* what;
    std::function<int32_t(World&)> run;
    int32_t code;
    Lines asked; // what the conversation manager was asked
};

// Each row checks the answer and the requests together. Every row with an error code expects an
// empty list: a refused request must not reach the conversation manager at all.
TEST(CallOperations, RequestsOnUnknownEndedAndWrongStateCallsAnswerTheirCodes)
{
    // A file that Linux provides in every process and whose name does not end in .mp3, so it
    // passes the test for existence and fails the one for the type.
    const char* existing = "/proc/self/status";
    // Two names that differ only in the case of the extension. The lower-case one is accepted
    // although the file holds just "x", so the module judges by the name and not by the content.
    const std::string mp3 = (std::filesystem::temp_directory_path() / "orvane-callops-tone.mp3").string();
    const std::string upperMp3 = (std::filesystem::temp_directory_path() / "orvane-callops-tone.MP3").string();
    // The unnamed stream is destroyed at the end of the statement, which writes and closes the
    // file before a row looks for it.
    std::ofstream(mp3) << "x";
    std::ofstream(upperMp3) << "x";
    // Taken by reference by the rows that need somewhere to put a result, so both must outlive the
    // table. The rows check the codes, not the values left here.
    uint8_t out = 9;
    uint32_t player = 0;
    // The numbers sit around the limits. For reject, 399 and 700 become 486 while 699 passes. For
    // dtmf, "1x2#zA,d" loses x and z and becomes "12#A,d"; a tone of 20 and a gap of 10 both rise
    // to 50, yet a gap of 40 stays, so the gap is raised from a lower threshold than the value it
    // is raised to. At the top, 6000 and 600 are cut to 5000 and 500.
    const std::vector<Row> rows = {
        {"reject unknown", [](World& w) { return w.calls.reject(99, 486); }, ORVN_ERR_CALL_NOT_FOUND, {}},
        {"reject an outgoing call", [](World& w) { return w.calls.reject(11, 486); }, ORVN_ERR_CALL_NOT_INCOMING, {}},
        {"reject a connected incoming call", [](World& w) { return w.calls.reject(13, 486); },
         ORVN_ERR_CALL_NOT_INCOMING, {}},
        {"reject 700 is no status: 486", [](World& w) { return w.calls.reject(10, 700); }, ORVN_OK, {"reject 10 486"}},
        {"reject 699 passes", [](World& w) { return w.calls.reject(10, 699); }, ORVN_OK, {"reject 10 699"}},
        {"reject 399 becomes 486", [](World& w) { return w.calls.reject(10, 399); }, ORVN_OK, {"reject 10 486"}},
        {"accept unknown", [](World& w) { return w.calls.accept(99, false); }, ORVN_ERR_CALL_NOT_FOUND, {}},
        {"accept twice", [](World& w) { w.calls.accept(10, false); w.manager.take(); return w.calls.accept(10, false); },
         ORVN_ERR_CALL_NOT_INCOMING, {}},
        {"accept with video while video calls are off",
         [](World& w) { w.settings.videoCallEnabled = 0; return w.calls.accept(10, true); }, ORVN_OK,
         {"answer 10 0"}},
        {"hold unknown", [](World& w) { return w.calls.hold(99); }, ORVN_ERR_CALL_NOT_FOUND, {}},
        {"hold while holding", [](World& w) { return w.calls.hold(14); }, ORVN_ERR_ALREADY_HOLDING, {}},
        {"hold an unanswered call", [](World& w) { return w.calls.hold(10); }, ORVN_ERR_CALL_NOT_CONNECTED, {}},
        {"hold an ending call", [](World& w) { return w.calls.hold(15); }, ORVN_ERR_CALL_NOT_CONNECTED, {}},
        {"hold a connected call", [](World& w) { return w.calls.hold(12); }, ORVN_OK, {"hold 12 1"}},
        {"hold a call held here unholds", [](World& w) { return w.calls.hold(13); }, ORVN_OK, {"hold 13 0"}},
        {"hold state of an unknown call", [&](World& w) { return w.calls.getHoldState(99, out); },
         ORVN_ERR_CALL_NOT_FOUND, {}},
        {"video state of an unknown call", [&](World& w) { return w.calls.getVideoState(99, out); },
         ORVN_ERR_CALL_NOT_FOUND, {}},
        {"mute unknown", [](World& w) { return w.calls.mute(99, true, true); }, ORVN_ERR_CALL_NOT_FOUND, {}},
        {"mute a held call", [](World& w) { return w.calls.mute(13, true, true); }, ORVN_ERR_CALL_NOT_CONNECTED, {}},
        {"unmute an unmuted microphone", [](World& w) { return w.calls.mute(12, false, true); },
         ORVN_ERR_ALREADY_MUTED, {}},
        {"mute the microphone twice",
         [](World& w) { w.calls.mute(12, true, true); w.manager.take(); return w.calls.mute(12, true, true); },
         ORVN_ERR_ALREADY_MUTED, {}},
        {"mute the camera after the microphone",
         [](World& w) { w.calls.mute(12, true, true); w.manager.take(); return w.calls.mute(12, true, false); },
         ORVN_OK, {"muteCam 12 1"}},
        {"dtmf without digits, before the call look-up",
         [](World& w) { return w.calls.sendDtmf(99, nullptr, 100, 100, 0); }, ORVN_ERR_DTMF_EMPTY, {}},
        {"dtmf to an unknown call", [](World& w) { return w.calls.sendDtmf(99, "1", 100, 100, 0); },
         ORVN_ERR_CALL_NOT_FOUND, {}},
        {"dtmf to an unanswered call", [](World& w) { return w.calls.sendDtmf(10, "1", 100, 100, 0); },
         ORVN_ERR_CALL_NOT_CONNECTED, {}},
        {"dtmf with nothing allowed", [](World& w) { return w.calls.sendDtmf(12, "xyz!", 100, 100, 0); },
         ORVN_ERR_DTMF_EMPTY, {}},
        {"dtmf filtered, short tone and gap raised to 50",
         [](World& w) { return w.calls.sendDtmf(12, "1x2#zA,d", 20, 10, 0); }, ORVN_OK, {"dtmf 12 12#A,d 50/50 rtp"}},
        {"dtmf gap 40 stays, by INFO", [](World& w) { return w.calls.sendDtmf(12, "5", 100, 40, 1); }, ORVN_OK,
         {"dtmf 12 5 100/40 info"}},
        {"dtmf long tone and gap cut", [](World& w) { return w.calls.sendDtmf(12, "5", 6000, 600, 2); }, ORVN_OK,
         {"dtmf 12 5 5000/500 rtp"}},
        {"play a null path", [&](World& w) { return w.calls.playFile(0, nullptr, false, &player); },
         ORVN_ERR_FILE_NOT_FOUND, {}},
        {"play a missing file", [&](World& w) { return w.calls.playFile(0, "/nonexistent/a.mp3", false, &player); },
         ORVN_ERR_FILE_NOT_FOUND, {}},
        {"play a file that is no mp3", [&](World& w) { return w.calls.playFile(0, existing, false, &player); },
         ORVN_ERR_FILE_NOT_MP3, {}},
        {"play an MP3 in capitals", [&](World& w) { return w.calls.playFile(0, upperMp3.c_str(), false, &player); },
         ORVN_ERR_FILE_NOT_MP3, {}},
        {"play into an unknown call", [&](World& w) { return w.calls.playFile(99, mp3.c_str(), false, &player); },
         ORVN_ERR_CALL_NOT_FOUND, {}},
        {"play into a held call", [&](World& w) { return w.calls.playFile(13, mp3.c_str(), false, &player); },
         ORVN_ERR_CALL_NOT_CONNECTED, {}},
        {"play without a call", [&](World& w) { return w.calls.playFile(0, mp3.c_str(), true, nullptr); }, ORVN_OK,
         {"play 0 1"}},
        {"record to a null path", [](World& w) { return w.calls.recordFile(12, nullptr); }, ORVN_ERR_ARGUMENT_NULL,
         {}},
        {"record an unknown call", [](World& w) { return w.calls.recordFile(99, "/tmp/x.mp3"); },
         ORVN_ERR_CALL_NOT_FOUND, {}},
        {"record twice",
         [](World& w) { w.calls.recordFile(12, "/tmp/x.mp3"); w.manager.take(); return w.calls.recordFile(12, "y"); },
         ORVN_ERR_RECORDING_STARTED, {}},
        {"stop a recording never started", [](World& w) { return w.calls.stopRecordFile(12); },
         ORVN_ERR_RECORDING_NOT_STARTED, {}},
        {"blind transfer of an unknown call", [](World& w) { return w.calls.transferBlind(99, "bob"); },
         ORVN_ERR_CALL_NOT_FOUND, {}},
        {"blind transfer of an outgoing call still proceeding", [](World& w) { return w.calls.transferBlind(11, "bob"); },
         ORVN_ERR_TRANSFER_BAD_STATE, {}},
        {"blind transfer to an empty extension", [](World& w) { return w.calls.transferBlind(12, ""); },
         ORVN_ERR_DEST_EMPTY, {}},
        {"blind transfer twice",
         [](World& w) { w.calls.transferBlind(12, "bob"); w.manager.take(); return w.calls.transferBlind(12, "bob"); },
         ORVN_ERR_REFER_PENDING, {}},
        {"blind transfer of an unanswered call, without transport parameter",
         [](World& w) { return w.calls.transferBlind(10, "bob"); }, ORVN_OK, {"redirect 10 bob@127.0.0.1 302 2"}},
        {"attended transfer to an unknown call", [](World& w) { return w.calls.transferAttended(12, 99); },
         ORVN_ERR_CALL_NOT_FOUND, {}},
        {"attended transfer tests no state", [](World& w) { return w.calls.transferAttended(16, 10); }, ORVN_OK,
         {"redirectTo 16 10 2"}},
        {"upgrade of an unanswered call", [](World& w) { return w.calls.upgradeToVideo(10, true); },
         ORVN_ERR_CALL_NOT_CONNECTED, {}},
        {"accept upgrade of an unknown call", [](World& w) { return w.calls.acceptVideoUpgrade(99, true); },
         ORVN_ERR_CALL_NOT_FOUND, {}},
        {"renegotiate an unknown call", [](World& w) { return w.calls.renegotiate(99); }, ORVN_ERR_CALL_NOT_FOUND, {}},
        {"renegotiate any known call", [](World& w) { return w.calls.renegotiate(16); }, ORVN_OK, {"renegotiate 16"}},
        {"bye of an unknown call", [](World& w) { return w.calls.byeUnlocked(99); }, ORVN_ERR_CALL_NOT_FOUND, {}},
        {"switch to an unknown call", [](World& w) { return w.calls.switchToCall(99); }, ORVN_ERR_CALL_NOT_FOUND, {}},
        {"switch to the mixer's call", [](World& w) { return w.calls.switchToCall(12); },
         ORVN_ERR_MIXER_ALREADY_SWITCHED, {}},
        {"switch to the mixer's call in a conference",
         [](World& w) { w.registry.conferenceMode = true; return w.calls.switchToCall(12); }, ORVN_OK, {"switch 12"}},
        {"conference with one call", [](World& w) { w.registry.calls.erase(13); return w.calls.makeConference(); },
         ORVN_ERR_CONFERENCE_NEEDS_TWO, {}},
        {"conference of a connected and a held call", [](World& w) { return w.calls.makeConference(); }, ORVN_OK,
         {"conference"}},
        {"invite without a record", [](World& w) { return w.calls.invite(nullptr, nullptr); }, ORVN_ERR_ARGUMENT_NULL,
         {}},
        {"invite in single-call mode with calls",
         [](World& w) {
             // World already holds seven calls, so a further one is refused in this mode whatever
             // states they are in.
             w.settings.singleCallMode = 1;
             // Built inside the lambda, not captured: std::function needs a copyable callable, and
             // a lambda that captures a unique_ptr cannot be copied. The record is then moved into
             // invite.
             auto d = std::make_unique<DestData>();
             d->extension = "bob";
             return w.calls.invite(std::move(d), nullptr);
         },
         ORVN_ERR_SINGLE_CALL_MODE, {}},
        {"invite with an unknown account",
         [](World& w) {
             auto d = std::make_unique<DestData>();
             d->extension = "bob";
             // World registers account 1 alone, so the look-up of 5 fails and no participant is
             // created.
             d->accountId = 5;
             return w.calls.invite(std::move(d), nullptr);
         },
         ORVN_ERR_ACCOUNT_NOT_FOUND, {}},
    };
    for (const Row& row : rows) {
        // A new World for each row keeps changed settings, erased calls and pending flags of one
        // case out of the next, so rows can be added or reordered freely.
        World w;
        const int32_t code = row.run(w);
        // EXPECT rather than ASSERT, so that one failed row does not hide the others and the two
        // files are still removed after the loop.
        EXPECT_EQ(code, row.code) << row.what;
        EXPECT_EQ(w.manager.take(), row.asked) << row.what;
    }
    std::remove(mp3.c_str());
    std::remove(upperMp3.c_str());
}

TEST(CallOperations, InviteRegistersTheCallTakesTheMixerAndRaisesAShortTimeout)
{
    World w;
    // With no calls and no mixer call, the new call is the one to take the mixer, which shows as
    // the "switch 101" line below.
    w.registry.calls.clear();
    w.registry.mixerCallId = 0;
    auto d = std::make_unique<DestData>();
    d->extension = "bob";
    d->accountId = 1;
    d->videoCall = 1;
    // Below the shortest timeout the module uses: 2 is raised to 5 in the "timer 101 5" line. The
    // second call sets none and gets 40.
    d->inviteTimeout = 2;
    d->displayName = "Alice";
    // Given with X-B first, but the create line lists X-A before X-B, so the expected text follows
    // the names and not this order.
    d->xHeaders = {{"X-B", "2"}, {"X-A", "1"}};
    uint32_t id = 0;
    ASSERT_EQ(w.calls.invite(std::move(d), &id), ORVN_OK);
    // The id handed to the host is the handle the manager returned, 101, and the same number is
    // the key of the record in the registry.
    EXPECT_EQ(id, 101u);
    // The host part comes from the account's sipServer, since the destination names only an
    // extension. The timer is started after the participant exists because it needs its handle.
    EXPECT_EQ(w.manager.take(), (Lines{"create bob@127.0.0.1 video:1 acc:1 name:Alice fork:2 X-A=1 X-B=2",
                                       "timer 101 5", "switch 101"}));
    ASSERT_TRUE(w.registry.findCall(101));
    EXPECT_EQ(w.call(101).state, CallRecordState::Initiated);
    EXPECT_FALSE(w.call(101).incoming);

    // The second call leaves the mixer where it is.
    d = std::make_unique<DestData>();
    // A fresh record is needed because invite took the first one over. No switch report has come
    // in for 101 yet, and still the second invite asks for no switch. The null id pointer is
    // allowed.
    d->extension = "carol";
    d->accountId = 1;
    ASSERT_EQ(w.calls.invite(std::move(d), nullptr), ORVN_OK);
    EXPECT_EQ(w.manager.take(), (Lines{"create carol@127.0.0.1 video:0 acc:1 name: fork:2", "timer 102 40"}));
}

TEST(CallOperations, AnIncomingCallRingsIsAnsweredAndEndsOnceForTheHost)
{
    World w;
    w.registry.calls.clear();
    w.registry.mixerCallId = 0;
    // The result says whether the host is to hear of the call. The raw message is stored with the
    // record, and the header look-ups below read X-Id from it.
    ASSERT_TRUE(w.calls.onCallIncoming(20, 1, "INVITE sip:alice@127.0.0.1 SIP/2.0\r\nX-Id: 7\r\n\r\n"));
    // The alert goes out before the mixer is asked to switch. There is no ring tone yet: it waits
    // for the report that the switch took place.
    EXPECT_EQ(w.manager.take(), (Lines{"alert 20 0", "switch 20"}));
    // The recording manager never reports back, so the test sends the report itself. The call is
    // now the mixer's and still unanswered, which starts tone 1.
    w.calls.applyCallSwitched(20);
    EXPECT_EQ(w.manager.take(), (Lines{"tone 1 on"}));
    uint32_t length = 0;
    // A null buffer asks for the size: length comes back as 1 for the value "7", and the caller
    // can then provide the room.
    ASSERT_EQ(w.calls.getSipHeader(20, "X-Id", nullptr, length), ORVN_OK);
    EXPECT_EQ(length, 1u);
    // Filled with dashes so that untouched bytes can be seen. One byte is copied and the other
    // three stay, so a caller must go by length and not look for a terminating zero.
    char buffer[4] = {'-', '-', '-', '-'};
    length = 4;
    ASSERT_EQ(w.calls.getSipHeader(20, "X-Id", buffer, length), ORVN_OK);
    EXPECT_EQ(std::string(buffer, 4), "7---") << "no terminating zero";
    length = 0;
    ASSERT_EQ(w.calls.getSipHeader(20, "", nullptr, length), ORVN_OK);
    EXPECT_EQ(length, w.call(20).lastSipMessage.size());
    // Starts above zero so that the 0 expected below proves that a failed look-up clears the
    // length.
    length = 9;
    EXPECT_EQ(w.calls.getSipHeader(20, "X-None", buffer, length), ORVN_ERR_SIP_HEADER_NOT_FOUND);
    EXPECT_EQ(length, 0u);

    // Video is passed on here because the settings are left alone; a row in the first test turns
    // video calls off and gets "answer 10 0" for the same request. The ring tone stops before the
    // answer is sent.
    ASSERT_EQ(w.calls.accept(20, true), ORVN_OK);
    EXPECT_EQ(w.call(20).state, CallRecordState::Accepting);
    EXPECT_EQ(w.manager.take(), (Lines{"tone 1 off", "answer 20 1"}));
    // Accept only moves the call to Accepting; this report makes it Connected. It asks for
    // nothing, since the tone is off and the mixer is already on the call.
    w.calls.onCallConnected(20, "ACK");
    EXPECT_EQ(w.call(20).state, CallRecordState::Connected);
    EXPECT_EQ(w.manager.take(), Lines{});

    // Bye marks the call and asks for its end, but the record stays until the destroyed report, so
    // events arriving in between still find it.
    ASSERT_EQ(w.calls.byeUnlocked(20), ORVN_OK);
    EXPECT_EQ(w.call(20).state, CallRecordState::Disconnecting);
    EXPECT_EQ(w.manager.take(), (Lines{"destroy 20"}));
    // An end comes in two reports: first terminated (false), then destroyed (true). The first to
    // arrive is told to the host and returns true; the destroyed one removes the record.
    EXPECT_TRUE(w.calls.onCallTerminated(20, false));
    EXPECT_FALSE(w.calls.onCallTerminated(20, true)) << "the destroyed report is not told again";
    EXPECT_FALSE(w.registry.findCall(20));
    EXPECT_FALSE(w.calls.onCallTerminated(20, true)) << "an unknown call is never told";
    // One line for each of the two reports on the known call: no switch report came between them,
    // so both ask for the mixer to leave it. The third report finds no record and asks for
    // nothing.
    EXPECT_EQ(w.manager.take(), (Lines{"switch 0", "switch 0"}));
}

TEST(CallOperations, IncomingCallsThatTheModuleRefusesLeaveNoRecord)
{
    World w;
    w.registry.calls.clear();
    // An existing call is what makes single-call mode refuse the next one.
    w.registry.addCall(30, 1, false);
    w.settings.singleCallMode = 1;
    EXPECT_FALSE(w.calls.onCallIncoming(31, 1, "INVITE"));
    // No "canAccept 31" line comes first: the mode alone decides, and the manager is not asked
    // about the call.
    EXPECT_EQ(w.manager.take(), (Lines{"reject 31 486"}));
    EXPECT_FALSE(w.registry.findCall(31));
    EXPECT_FALSE(w.calls.onCallTerminated(31, false)) << "its end is not told either";

    // Switched off again so that the next refusal can come only from the manager's answer.
    w.settings.singleCallMode = 0;
    // Makes the module ask the manager before it takes a call from this account. A no leads to
    // 488, unlike the 486 of single-call mode.
    w.registry.findAccount(1)->verifyIncomingCall = true;
    w.manager.canAccept = false;
    EXPECT_FALSE(w.calls.onCallIncoming(32, 1, "INVITE"));
    EXPECT_EQ(w.manager.take(), (Lines{"canAccept 32", "reject 32 488"}));
    EXPECT_FALSE(w.registry.findCall(32));

    w.manager.canAccept = true;
    EXPECT_TRUE(w.calls.onCallIncoming(33, 1, "INVITE"));
    // Looks at the first request alone, to show that the question precedes everything else asked
    // for an accepted call.
    EXPECT_EQ(w.manager.take().front(), "canAccept 33");
}

TEST(CallOperations, ASecondIncomingCallDuringAConnectedOneStartsCallWaitingAndKeepsTheMixer)
{
    World w;
    w.registry.calls.clear();
    w.registry.addCall(40, 1, false);
    w.call(40).state = CallRecordState::Connected;
    w.registry.mixerCallId = 40;
    ASSERT_TRUE(w.calls.onCallIncoming(41, 1, "INVITE"));
    // Compare an incoming call with a free mixer, which asks "switch" and later gets tone 1. Here
    // there is no switch, and tone 2 starts at once since no switch report is awaited.
    EXPECT_EQ(w.manager.take(), (Lines{"alert 41 0", "tone 2 on"}));
    // The waiting tone stops before the reject goes out, without waiting for the report of the
    // call's end. 603 lies in the accepted range and is passed on unchanged.
    ASSERT_EQ(w.calls.reject(41, 603), ORVN_OK);
    EXPECT_EQ(w.manager.take(), (Lines{"tone 2 off", "reject 41 603"}));
    // Its end leaves the mixer on the connected call.
    EXPECT_TRUE(w.calls.onCallTerminated(41, false));
    EXPECT_EQ(w.manager.take(), Lines{});
}

TEST(CallOperations, RingbackPlaysUntilEarlyMediaOrTheAnswer)
{
    World w;
    w.registry.calls.clear();
    w.registry.addCall(50, 1, false);
    // Puts the outgoing call on the mixer. The check after the 100 response covers this report
    // too: neither may start a tone.
    w.calls.applyCallSwitched(50);
    w.calls.onCallProceeding(50, 100, "SIP/2.0 100 Trying");
    EXPECT_EQ(w.manager.take(), Lines{});
    // 180 starts the ringback, tone 0, where 100 did not: the far end has begun to ring.
    w.calls.onCallProceeding(50, 180, "SIP/2.0 180 Ringing");
    EXPECT_EQ(w.manager.take(), (Lines{"tone 0 on"}));
    w.calls.applyFirstRtpPacket(50);
    EXPECT_EQ(w.manager.take(), (Lines{"tone 0 off"}));
    // The first RTP packet has already stopped the tone, so the answer must not send a second
    // "tone 0 off".
    w.calls.onCallConnected(50, "SIP/2.0 200 OK");
    EXPECT_EQ(w.manager.take(), Lines{});
}

TEST(CallOperations, InviteTimeoutEndsOnlyUnansweredOutgoingCalls)
{
    World w;
    // An unanswered incoming call can bring tone requests of its own, as the call waiting test
    // shows, and the check below compares the complete log.
    w.registry.calls.erase(10);
    // Proceeding (11) and Initiated (16) calls are ended. The connected 12 and the unknown 99 are
    // left alone, because a timer can still fire after its call was answered or removed.
    w.calls.applyInviteTimeout(11);
    w.calls.applyInviteTimeout(16);
    w.calls.applyInviteTimeout(12);
    w.calls.applyInviteTimeout(99);
    EXPECT_EQ(w.manager.take(), (Lines{"destroy 11", "destroy 16"}));
}

TEST(CallOperations, HoldReportsMoveTheStateButNeverReviveAnEndingCall)
{
    World w;
    // Moves the call to Holding at once, before the far end has agreed. Until a hold report
    // settles it, a second request is refused instead of being taken as an unhold.
    ASSERT_EQ(w.calls.hold(12), ORVN_OK);
    EXPECT_EQ(w.call(12).state, CallRecordState::Holding);
    EXPECT_EQ(w.calls.hold(12), ORVN_ERR_ALREADY_HOLDING);
    w.calls.applyHoldState(12, ORVN_HOLD_LOCAL);
    EXPECT_EQ(w.call(12).state, CallRecordState::Held);
    uint8_t hold = 0;
    ASSERT_EQ(w.calls.getHoldState(12, hold), ORVN_OK);
    EXPECT_EQ(hold, ORVN_HOLD_LOCAL);
    w.calls.applyHoldState(12, 0);
    EXPECT_EQ(w.call(12).state, CallRecordState::Connected);

    // A remote hold alone is held as well; a connected call as mixer call
    // keeps the mixer when another call is unheld.
    w.manager.take();
    w.calls.applyHoldState(13, 0);
    EXPECT_EQ(w.call(13).state, CallRecordState::Connected);
    EXPECT_EQ(w.manager.take(), Lines{});

    // The state and the hold value are handled apart: a call that is disconnecting keeps its state
    // whatever the report says, while holdState still follows, 0 here and ORVN_HOLD_REMOTE next.
    w.calls.applyHoldState(15, 0);
    EXPECT_EQ(w.call(15).state, CallRecordState::Disconnecting);
    EXPECT_EQ(w.call(15).holdState, 0);
    w.calls.applyHoldState(15, ORVN_HOLD_REMOTE);
    EXPECT_EQ(w.call(15).state, CallRecordState::Disconnecting);
    EXPECT_EQ(w.call(15).holdState, ORVN_HOLD_REMOTE);
}

TEST(CallOperations, AnUnheldCallTakesTheMixerFromACallThatIsNotConnected)
{
    World w;
    // The same report for 13 asked for nothing in the previous test, where the mixer was on a
    // connected call. With an unanswered call there, the unheld one takes over.
    w.registry.mixerCallId = 10; // unanswered
    w.calls.applyHoldState(13, 0);
    EXPECT_EQ(w.manager.take(), (Lines{"switch 13"}));
}

TEST(CallOperations, AttendedTransferResultFreesBothCalls)
{
    World w;
    w.registry.calls.erase(10);
    // Marks both ends as pending, not just the call that is transferred, so the blind transfer of
    // 13 right after it is refused.
    ASSERT_EQ(w.calls.transferAttended(12, 13), ORVN_OK);
    EXPECT_EQ(w.calls.transferBlind(13, "bob"), ORVN_ERR_REFER_PENDING);
    // The report names 12 alone, yet 13 must be freed as well; otherwise a failed transfer would
    // leave 13 refusing every later one.
    w.calls.applyTransferResult(12, 603);
    EXPECT_FALSE(w.call(12).referPending);
    EXPECT_FALSE(w.call(13).referPending);
    // Discards the request of the attended transfer, so the last check starts with the new blind
    // one.
    w.manager.take();
    EXPECT_EQ(w.calls.transferBlind(13, "bob"), ORVN_OK);
    // A successful transfer ends the call.
    w.calls.applyTransferResult(13, 0);
    EXPECT_EQ(w.manager.take(), (Lines{"redirect 13 bob@127.0.0.1 302 2", "destroy 13"}));
}

TEST(CallOperations, ARedirectedCallStartsCleanAndEndsTheOldOneWhenItConnects)
{
    World w;
    w.registry.calls.clear();
    w.registry.addCall(201, 1, false);
    CallRecord& old = w.call(201);
    old.state = CallRecordState::Proceeding;
    // Everything that could wrongly carry over is set on the old call, so that a plain copy of the
    // record would fail the checks on the new one.
    old.micMuted = old.camMuted = old.recording = old.referPending = true;
    old.playerId = 9;
    old.status = 302;
    w.calls.onCallRedirected(201, 205, "SIP/2.0 302 Moved");
    const CallRecord& fresh = w.call(205);
    EXPECT_EQ(fresh.state, CallRecordState::Initiated);
    // The link back to the old call is what lets the connect report for 205, further down, find
    // and end 201.
    EXPECT_EQ(fresh.linkedCallId, 201u);
    EXPECT_TRUE(fresh.camMuted) << "the camera is shared by every call";
    EXPECT_FALSE(fresh.micMuted);
    EXPECT_FALSE(fresh.recording);
    EXPECT_FALSE(fresh.referPending);
    // The player stays with the old call, which is why "stopPlay 9" appears only when 201 is
    // ended.
    EXPECT_EQ(fresh.playerId, 0u);
    EXPECT_EQ(w.call(201).lastSipMessage, "SIP/2.0 302 Moved");
    // With no record for the original call there is nothing to take over, so no record is made for
    // the new id either.
    w.calls.onCallRedirected(999, 206, "x");
    EXPECT_FALSE(w.registry.findCall(206));

    w.calls.onCallConnected(205, "SIP/2.0 200 OK");
    EXPECT_EQ(w.call(201).state, CallRecordState::Disconnecting);
    // The old call is cleaned up before the new one gets the mixer. The mixer was still set to 12,
    // a call that went when the list was cleared, so 205 may take it.
    EXPECT_EQ(w.manager.take(), (Lines{"stopPlay 9", "destroy 201", "switch 205"}));
}

TEST(CallOperations, VideoUpgradeMutesTheCameraForModeOneOrAGoneAccount)
{
    World w;
    w.calls.applyVideoUpgraded(12);
    EXPECT_TRUE(w.call(12).camMuted) << "mode 1 is the default";
    // With mode 0 the upgrade leaves the camera as it is. Call 13 is used because 12 has just been
    // muted.
    w.registry.findAccount(1)->upgradeToVideoMode = 0;
    w.calls.applyVideoUpgraded(13);
    EXPECT_FALSE(w.call(13).camMuted);
    // The calls of the account stay registered, so the report still finds 13. With no account to
    // read a mode from, the camera is muted even though the mode was 0 before.
    w.registry.removeAccount(1, false);
    w.calls.applyVideoUpgraded(13);
    EXPECT_TRUE(w.call(13).camMuted);
}

TEST(CallOperations, EventsOfCallsTheRegistryDoesNotHoldChangeNothing)
{
    World w;
    // Compared at the end, because a handler that inserts a record while looking one up, or the
    // redirect to 1000, would show as a larger registry.
    const auto before = w.registry.calls.size();
    w.calls.onCallConnected(999, "SIP/2.0 200 OK");
    w.calls.onCallProceeding(999, 180, "SIP/2.0 180 Ringing");
    w.calls.onCallRedirected(999, 1000, "SIP/2.0 302 Moved");
    w.calls.applyHoldState(999, ORVN_HOLD_LOCAL);
    w.calls.applyFirstRtpPacket(999);
    w.calls.applyTransferResult(999, 0);
    w.calls.applyInviteTimeout(999);
    w.calls.applyVideoUpgraded(999);
    EXPECT_FALSE(w.calls.onCallTerminated(999, false));
    EXPECT_FALSE(w.calls.onCallTerminated(999, true));
    EXPECT_EQ(w.registry.calls.size(), before);
    EXPECT_EQ(w.manager.take(), Lines{});
}

TEST(CallOperations, TheLastCallEndedLeavesTheMixerOnNoCall)
{
    World w;
    w.registry.calls.clear();
    w.registry.addCall(60, 1, false);
    w.registry.addCall(61, 1, true);
    w.calls.applyCallSwitched(60);
    w.manager.take();
    // A destroyed report with no terminated one before it still counts as the first news of the
    // end, so the host is told. The mixer goes to the remaining call even though it is unanswered.
    EXPECT_TRUE(w.calls.onCallTerminated(60, true));
    EXPECT_EQ(w.manager.take(), (Lines{"switch 61"}));
    // Once the switch is reported, 61 rings with tone 1, since it is an incoming call that waits
    // for an answer.
    w.calls.applyCallSwitched(61);
    EXPECT_EQ(w.manager.take(), (Lines{"tone 1 on"}));
    EXPECT_TRUE(w.calls.onCallTerminated(61, true));
    // With no call left to choose, the mixer goes to 0, and then the ring tone of the ended call
    // stops.
    EXPECT_EQ(w.manager.take(), (Lines{"switch 0", "tone 1 off"}));
}

} // namespace

// The video outputs of calls and of the preview (0): a target is assigned
// once; before an adapter takes another target its old output leaves the
// track, and the module waits for that; a request of the other kind
// replaces the adapter. Adapters go with their call, the preview's with the
// last call (taken off its track first).
TEST(CallOperations, VideoOutputsChangeOnlyOffTheirTrack)
{
    World w;
    // Only the addresses matter. No frame or window call reaches the targets, since the manager
    // merely logs the adapter it is given, so plain ints can stand for them.
    int objects[3] = {};
    void* const a = &objects[0];
    void* const b = &objects[1];
    void* const c = &objects[2];
    // Unlike the rows of the first test, the steps share one World: each builds on the outputs
    // left by those before it, so their order is part of the test.
    struct Step {
        uint32_t callId;
        void* target;
        bool window;
        int32_t code;
        Lines asked;
    };
    // Target a goes to call 12 and is then refused to 12 and to the preview alike. Taking b, and
    // then c of the other kind, first removes the old output; for c the removal still says wnd:1,
    // the old kind, and the new one wnd:0. Clearing an empty output asks nothing, even with the
    // other kind. By then a and b are free again, so the preview and call 13 can have them.
    const std::vector<Step> steps = {
        {99, a, true, ORVN_ERR_CALL_NOT_FOUND, {}},
        {12, a, true, ORVN_OK, {"renderer 12 set wnd:1 wait:0"}},
        {12, a, true, ORVN_ERR_RENDERER_ASSIGNED, {}},
        {0, a, false, ORVN_ERR_RENDERER_ASSIGNED, {}},
        {12, b, true, ORVN_OK, {"renderer 12 none wnd:1 wait:1", "renderer 12 set wnd:1 wait:0"}},
        {12, c, false, ORVN_OK, {"renderer 12 none wnd:1 wait:1", "renderer 12 set wnd:0 wait:0"}},
        {12, nullptr, false, ORVN_OK, {"renderer 12 none wnd:0 wait:1"}},
        {12, nullptr, false, ORVN_OK, {}},
        {12, nullptr, true, ORVN_OK, {}},
        {0, a, false, ORVN_OK, {"renderer 0 set wnd:0 wait:0"}},
        {13, b, false, ORVN_OK, {"renderer 13 set wnd:0 wait:0"}},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        EXPECT_EQ(w.calls.setVideoRenderer(s.callId, s.target, s.window), s.code) << "step " << i;
        EXPECT_EQ(w.manager.take(), s.asked) << "step " << i;
    }
    // Clearing an output keeps the adapter, with no target, until the call itself goes.
    EXPECT_EQ(w.registry.renderers.at(12)->target(), nullptr);
    EXPECT_EQ(w.registry.renderers.at(0)->target(), a);

    // Ending calls also brings switch and tone lines, which other tests check; only the renderer
    // lines are kept here. Calling it empties the log like take().
    const auto rendererLines = [&] {
        Lines kept;
        for (auto& line : w.manager.take())
            if (line.rfind("renderer ", 0) == 0)
                kept.push_back(line);
        return kept;
    };
    // The call's own adapter goes quietly: its participant took it off.
    w.calls.onCallTerminated(13, false);
    EXPECT_TRUE(w.registry.renderers.count(13));
    w.calls.onCallTerminated(13, true);
    EXPECT_FALSE(w.registry.renderers.count(13));
    EXPECT_EQ(rendererLines(), Lines{});
    // Ends every remaining call except 16, to show that the preview's adapter outlasts the others
    // as long as one call is left.
    for (uint32_t id : {10u, 11u, 12u, 14u, 15u})
        w.calls.onCallTerminated(id, true);
    EXPECT_EQ(rendererLines(), Lines{});
    EXPECT_TRUE(w.registry.renderers.count(0));
    w.calls.onCallTerminated(16, true);
    // The preview has no participant that could take its output off, so the module asks for that
    // itself and waits before the adapter is destroyed.
    EXPECT_EQ(rendererLines(), Lines{"renderer 0 none wnd:0 wait:1"});
    EXPECT_TRUE(w.registry.renderers.empty());
    // The preview can get an output without a call, and a is no longer counted as assigned once
    // its adapter is gone.
    EXPECT_EQ(w.calls.setVideoRenderer(0, a, false), ORVN_OK) << "free again";
}
