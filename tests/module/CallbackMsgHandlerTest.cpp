// The dispatcher on the test thread: what each record turns into, for the
// module and for the host, and how setters, copies and host failures behave.
#include "CallbackTestSupport.h"
#include "EventRecords.h"
#include "LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

using namespace callback_test;
using namespace Orvane;
using Id = CallbackMsgId;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Pair;

// A payload that counts its live copies, to see that every path deletes it.
struct Counted {
    // No move constructor is declared, so a std::move of a Counted runs the copy constructor and
    // is counted too. message(id, Counted{}) thus has at least two live objects for a moment, and
    // the count returns to 0 once the one inside the record is deleted.
    Counted() { ++live; }
    Counted(const Counted&) { ++live; }
    ~Counted() { --live; }
    static inline int live = 0;
};

const char* const kFrom = "\"Bob\" <sip:bob@[::1]:5070>";
const char* const kTo = "sip:alice@example.com";
// Our module sees the whole message; neither the host nor the log does.
const char* const kInvite = "INVITE sip:alice@example.com SIP/2.0\r\nProxy-Authorization: Digest response=\"5ecret\"";

// One event and what it must lead to. make is a function and not a ready message: the rows are
// copied out of the braced list in eventRows(), and copied messages would share one raw record
// pointer.
struct Row {
    const char* what;
    std::function<orvn_rtc::Message()> make;
    std::vector<std::string> module; // bookkeeping, in order
    std::vector<std::string> host;   // host calls
    // Matched from the "): " of the log line to its end. Null means that the event must write no
    // level-3 line.
    const char* log;                 // the level-3 line, or null
};

// Some values sit at the ends of their ranges, such as 4294967295, 65535 and 2147483647, to show
// that nothing is cut or changes sign on the way.
std::vector<Row> eventRows()
{
    // The three "48" rows show how the hold state is built: the first flag counts 1 and the second
    // 2, so true,true gives 3, false,true gives 2 and false,false gives 0; the 99 must not show.
    // Row 35 has no record and still counts as handled. Row 70 carries a number that the callback
    // does not pass on.
    return {
        {"30", [] { return message(Id::regState, RegStateData{4294967295u, 1, "401 Unauthorized"}); },
         {"applyRegState(4294967295,1)"}, {"onAccountRegState(4294967295,1,401 Unauthorized)"},
         "Callback:30 accId:4294967295 s:1"},
        {"31", [] { return message(Id::networkChange, NetworkChangeData{"eth0", 2}); }, {}, {"onNetworkState(eth0,2)"},
         "Callback:31 network:eth0 state:2"},
        {"32", [] { return message(Id::netMonitor, NetMonitorData{"wlan0", true, true, false}); },
         {"module.onInternalNetworkState(wlan0,1,1,0)"}, {}, "Callback:32"},
        {"33", [] { return message(Id::playerState, PlayerStateData{42, 2}); }, {}, {"onPlayerState(42,2)"},
         "Callback:33 playerId:42 state:2"},
        {"34", [] { return message(Id::ringerState, RingerStateData{true}); }, {}, {"onRingerState(1)"},
         "Callback:34 started:1"},
        {"35", [] { return orvn_rtc::Message{{}, nullptr, 35, nullptr, 0}; }, {}, {}, "Callback:35"},
        {"38", [] { return message(Id::subscriptionState, SubscriptionStateData{9, 2, "timeout"}); },
         {"applySubscriptionState(9,2)"}, {"onSubscriptionState(9,2,timeout)"}, "Callback:38 subscrId:9 s:2"},
        {"40", [] { return message(Id::callIncoming, CallIncomingData{5, 7, true, kFrom, kTo, kInvite}); },
         {std::string("module.onCallIncoming(5,7,") + kInvite + ")"},
         {std::string("onCallIncoming(5,7,1,") + kFrom + "," + kTo + ")"}, "Callback:40 callId:5 sendToApp: 1"},
        {"41", [] { return message(Id::callConnected, CallConnectedData{5, kFrom, kTo, "SIP/2.0 200 OK", true}); },
         {"module.onCallConnected(5,SIP/2.0 200 OK)"}, {std::string("onCallConnected(5,") + kFrom + "," + kTo + ",1)"},
         "Callback:41 callId:5"},
        {"42", [] { return message(Id::callTerminated, CallTerminatedData{5, 486, false}); },
         {"module.onCallTerminated(5,0)"}, {"onCallTerminated(5,486)"}, "Callback:42 callId:5 statusCode:486 sendToApp:1"},
        {"42 destroyed", [] { return message(Id::callTerminated, CallTerminatedData{5, 0, true}); },
         {"module.onCallTerminated(5,1)"}, {"onCallTerminated(5,0)"}, "Callback:42 callId:5 statusCode:0 sendToApp:1"},
        {"43",
         [] { return message(Id::callProceeding, CallProceedingData{5, "180 Ringing", "SIP/2.0 180 Ringing", 180}); },
         {"module.onCallProceeding(5,180,SIP/2.0 180 Ringing)"}, {"onCallProceeding(5,180 Ringing)"},
         "Callback:43 callId:5"},
        {"44", [] { return message(Id::callDtmfReceived, CallDtmfReceivedData{5, 65535}); }, {},
         {"onCallDtmfReceived(5,65535)"}, "Callback:44 callId:5"},
        {"45", [] { return message(Id::callTransferred, CallTrasferredData{5, 603, "not delivered"}); },
         {"applyTransferResult(5,603)"}, {"onCallTransferred(5,603)"}, "Callback:45 callId:5"},
        {"46", [] { return message(Id::firstRtpPacket, CallIdData{5}); }, {"applyFirstRtpPacket(5)"}, {}, nullptr},
        {"47", [] { return message(Id::callSwitched, CallIdData{6}); }, {"applyCallSwitched(6)"}, {"onCallSwitched(6)"},
         "Callback:47 callId:6"},
        {"48 both", [] { return message(Id::callHeld, CallHeldData{5, true, true, 99}); }, {"applyHoldState(5,3)"},
         {"onCallHeld(5,3)"}, "Callback:48 callId:5 holdState:3"},
        {"48 remote", [] { return message(Id::callHeld, CallHeldData{5, false, true, 0}); }, {"applyHoldState(5,2)"},
         {"onCallHeld(5,2)"}, "Callback:48 callId:5 holdState:2"},
        {"48 none", [] { return message(Id::callHeld, CallHeldData{5, false, false, 0}); }, {"applyHoldState(5,0)"},
         {"onCallHeld(5,0)"}, "Callback:48 callId:5 holdState:0"},
        {"49", [] { return message(Id::inviteTimeout, CallIdData{5}); }, {"applyInviteTimeout(5)"}, {}, nullptr},
        {"50",
         [] { return message(Id::callRedirected, CallRedirectData{5, 8, "<sip:carol@example.com>", "REFER x"}); },
         {"module.onCallRedirected(5,8,REFER x)"}, {"onCallRedirected(5,8,<sip:carol@example.com>)"},
         "Callback:50 origCallId:5 relatedCallId:8"},
        {"51", [] { return message(Id::callVideoUpgraded, CallVideoUpgradeData{5, true}); },
         {"applyVideoUpgraded(5)"}, {"onCallVideoUpgraded(5,1)"}, nullptr},
        {"52", [] { return message(Id::callVideoUpgradeRequested, CallIdData{5}); }, {},
         {"onCallVideoUpgradeRequested(5)"}, nullptr},
        {"70", [] { return message(Id::devicesAudioChanged, int32_t{1}); }, {}, {"onDevicesAudioChanged()"},
         "Callback:70"},
        {"71", [] { return message(Id::transportCreated, TransportData{3, 5061}); }, {"applyTransportPort(3,5061)"},
         {}, nullptr},
        {"100", [] { return message(Id::messageSentState, MessageSentData{12, true, "200 OK"}); }, {},
         {"onMessageSentState(12,1,200 OK)"}, "Callback:100 msgId:12 success:1"},
        {"101", [] { return message(Id::messageIncoming, MessageReceivedData{13, 7, kFrom, "hello"}); }, {},
         {std::string("onMessageIncoming(13,7,") + kFrom + ",hello)"}, "Callback:101 accId:7 msgId:13"},
        {"102", [] { return message(Id::sipNotify, SipNotifyData{7, "message-summary", "Messages-Waiting: yes"}); },
         {}, {"onSipNotify(7,message-summary,Messages-Waiting: yes)"}, "Callback:102 accId:7"},
        {"102 no event", [] { return message(Id::sipNotify, SipNotifyData{7, "", ""}); }, {}, {"onSipNotify(7,,)"},
         "Callback:102 accId:7"},
        {"103", [] { return message(Id::vuMeterLevel, VuMeterData{-3, 2147483647}); }, {},
         {"onVuMeterLevel(-3,2147483647)"}, nullptr},
    };
}

// GoogleTest builds a new fixture for each test, so module starts with its default flags, but Host
// is one object for the process and has to be cleared by hand.
class Dispatcher : public ::testing::Test {
protected:
    void SetUp() override { Host::get().reset(); }
    void TearDown() override { Host::get().reset(); }

    // Works on the test thread, so calls and notes are there when it returns. The null check shows
    // that onMessage took the record out of the message; a copy the caller kept still holds the
    // old pointer and must not be used.
    void run(CallbackMsgHandler& d, orvn_rtc::Message msg)
    {
        msg.handler = &d;
        d.onMessage(msg);
        EXPECT_EQ(msg.data, nullptr);
    }

    FakeModule module;
};

TEST_F(Dispatcher, EveryRecordReachesTheCCallbackAndTheHandlerUnchanged)
{
    RecordingHandler handler;
    for (bool viaHandler : {false, true}) {
        CallbackMsgHandler d(module, false);
        setAllCallbacks(d); // with a handler set they must stay silent
        // If the C callbacks were not silenced, host calls would be recorded twice and the
        // comparison would fail. The cast matters because the payload type is deduced: without it
        // the record would hold a RecordingHandler* and not the interface pointer.
        if (viaHandler)
            dispatch(d, Id::setEventHandler, static_cast<IOrvaneEventHandler*>(&handler));
        for (const Row& row : eventRows()) {
            LogCapture log;
            // takeCalls() leaves the text pointers of the previous row in place, and their record
            // is gone by now, so they are dropped here.
            Host::get().reset();
            run(d, row.make());
            const std::string where = std::string(row.what) + (viaHandler ? " (handler)" : " (C)");
            EXPECT_EQ(module.takeNotes(), row.module) << where;
            EXPECT_EQ(Host::get().takeCalls(), row.host) << where;
            std::vector<std::string> warnings;
            for (const auto& [level, text] : LogCapture::lines()) {
                // Both words occur in kInvite, which row 40 hands to the module in full. Lines of
                // other levels are searched too, ahead of the level filter.
                EXPECT_THAT(text, AllOf(Not(HasSubstr("5ecret")), Not(HasSubstr("INVITE")))) << where;
                if (level == 3)
                    warnings.push_back(text);
            }
            // What stands before "): " is left open, but the rest must match whole: "Callback:35"
            // does not accept a line ending in "Callback:35 x".
            if (row.log)
                EXPECT_THAT(warnings, ElementsAre(EndsWith(std::string("): ") + row.log))) << where;
            else
                EXPECT_THAT(warnings, IsEmpty()) << where;
        }
    }
}

TEST_F(Dispatcher, WithoutCallbacksTheBookkeepingStillHappens)
{
    CallbackMsgHandler d(module, false);
    for (const Row& row : eventRows()) {
        run(d, row.make());
        EXPECT_EQ(module.takeNotes(), row.module) << row.what;
    }
    // Looked at once after the loop: nothing empties the list in between, so a call from an
    // earlier row would still be in it.
    EXPECT_THAT(Host::get().takeCalls(), IsEmpty());
}

TEST_F(Dispatcher, TheModuleDecidesWhetherTheHostHearsOfIncomingAndEndedCalls)
{
    CallbackMsgHandler d(module, false);
    setAllCallbacks(d);
    // Makes FakeModule answer false for both the incoming and the ended call. The callbacks are
    // set, so the host's silence comes from that answer alone.
    module.tellHost = false;
    LogCapture log;
    run(d, message(Id::callIncoming, CallIncomingData{5, 7, false, kFrom, kTo, kInvite}));
    run(d, message(Id::callTerminated, CallTerminatedData{5, 480, false}));
    EXPECT_THAT(Host::get().takeCalls(), IsEmpty());
    // The log shows the decision although the host hears nothing. Spacing is part of the match: id
    // 40 has "sendToApp: 0", id 42 "sendToApp:0".
    EXPECT_THAT(LogCapture::lines(),
                ElementsAre(Pair(3, EndsWith("): Callback:40 callId:5 sendToApp: 0")),
                            Pair(3, EndsWith("): Callback:42 callId:5 statusCode:480 sendToApp:0"))));
}

TEST_F(Dispatcher, AHandlerTakesOverFromTheCallbacksAndClearingItGivesThemBack)
{
    CallbackMsgHandler d(module, false);
    ExtendedHandler first("first"), second("second");
    RecordingHandler plain;
    // Stored now and kept while handlers come and go: event 4 reaches it without a second setter.
    dispatch(d, Id::setCallDtmfReceived, &cCallDtmfReceived);
    dispatch(d, Id::callDtmfReceived, CallDtmfReceivedData{1, 1});
    dispatch(d, Id::setEventHandler, static_cast<IOrvaneEventHandler*>(&plain));
    dispatch(d, Id::setEventHandler, static_cast<IOrvaneEventHandler*>(&first));
    dispatch(d, Id::callDtmfReceived, CallDtmfReceivedData{2, 2});
    dispatch(d, Id::setEventHandler, static_cast<IOrvaneEventHandler*>(&second)); // first is not detached
    dispatch(d, Id::callDtmfReceived, CallDtmfReceivedData{3, 3});
    dispatch(d, Id::setEventHandler, static_cast<IOrvaneEventHandler*>(nullptr));
    dispatch(d, Id::setEventHandler, static_cast<IOrvaneEventHandler*>(nullptr)); // nothing to detach
    dispatch(d, Id::callDtmfReceived, CallDtmfReceivedData{4, 4});
    dispatch(d, Id::setCallDtmfReceived, static_cast<CallDtmfReceivedCallback>(nullptr));
    dispatch(d, Id::callDtmfReceived, CallDtmfReceivedData{5, 5});
    // Event 1 goes to the C callback, 2 to first, 3 to second and 4 to the C callback again; 5
    // finds neither and leaves no entry. plain has no attach or detach of its own, so it adds none
    // either.
    EXPECT_THAT(Host::get().takeCalls(),
                ElementsAre("onCallDtmfReceived(1,1)", "attach first", "first dtmf(2,2)", "attach second",
                            "second dtmf(3,3)", "detach second", "onCallDtmfReceived(4,4)"));
}

TEST_F(Dispatcher, WhileStoppingEventsAreDroppedButAHandlerChangeStillApplies)
{
    CallbackMsgHandler d(module, false);
    ExtendedHandler extended("x");
    setAllCallbacks(d);
    dispatch(d, Id::setEventHandler, static_cast<IOrvaneEventHandler*>(&extended));
    module.stopping = true;
    // run() also checks that the record is gone from the message, so a dropped event must still
    // have its record taken.
    for (const Row& row : eventRows())
        run(d, row.make());
    dispatch(d, Id::setCallHeld, static_cast<CallHeldCallback>(nullptr));
    // Has to be applied even now, or the dispatcher would keep a pointer to a handler that the
    // host has withdrawn. "detach x" proves it was.
    dispatch(d, Id::setEventHandler, static_cast<IOrvaneEventHandler*>(nullptr));
    EXPECT_THAT(module.takeNotes(), IsEmpty());
    EXPECT_THAT(Host::get().takeCalls(), ElementsAre("attach x", "detach x"));
}

TEST_F(Dispatcher, UnknownIdsAndMismatchedPayloadsAreLoggedAndReleased)
{
    CallbackMsgHandler d(module, false);
    setAllCallbacks(d);
    LogCapture log;
    // Several of these lie right beside ids in use, such as 29 before 30, 39 between 38 and 40,
    // and 104 after 103, so a range that is off by one would show. The last is the largest 32-bit
    // value.
    for (uint32_t id : {16u, 23u, 29u, 39u, 53u, 69u, 72u, 99u, 104u, 0xFFFFFFFFu}) {
        orvn_rtc::Message msg = message(Id::regState, Counted{});
        msg.messageId = id;
        run(d, msg);
    }
    run(d, message(Id::regState, Counted{}));              // an event id with another record
    run(d, message(Id::setCallHeld, Counted{}));           // a setter with no pointer in it
    run(d, orvn_rtc::Message{{}, nullptr, 44, nullptr, 0}); // an event without its record
    // Twelve messages carried a Counted, ten from the loop and two after it, and their records
    // must be deleted by now.
    EXPECT_EQ(Counted::live, 0);
    std::vector<std::string> lines;
    for (const auto& [level, text] : LogCapture::lines()) {
        EXPECT_EQ(level, 3);
        lines.push_back(text.substr(text.find("): ") + 3));
    }
    // The last three lines are known ids with the wrong content: 30 is regState, 14 is setCallHeld
    // and 44 is callDtmfReceived.
    EXPECT_THAT(lines, ElementsAre("!!! Unhandled callback: 16", "!!! Unhandled callback: 23",
                                   "!!! Unhandled callback: 29", "!!! Unhandled callback: 39",
                                   "!!! Unhandled callback: 53", "!!! Unhandled callback: 69",
                                   "!!! Unhandled callback: 72", "!!! Unhandled callback: 99",
                                   "!!! Unhandled callback: 104", "!!! Unhandled callback: 4294967295",
                                   "!!! Unhandled callback: 30", "!!! Unhandled callback: 14",
                                   "!!! Unhandled callback: 44"));
    EXPECT_THAT(Host::get().takeCalls(), IsEmpty());
    EXPECT_THAT(module.takeNotes(), IsEmpty());
}

TEST_F(Dispatcher, WhatTheHostOrTheBookkeepingThrowsStaysInside)
{
    // Throws without recording, so the DTMF events leave no host call. Call 1 throws a
    // std::exception with a text; other calls throw an int, which a catch of std::exception does
    // not take.
    struct Thrower : RecordingHandler {
        void onCallDtmfReceived(uint32_t c, uint16_t) override
        {
            if (c == 1)
                throw std::runtime_error("boom");
            throw 42;
        }
    } thrower;
    ExtendedHandler throwingAttach("t", true);
    CallbackMsgHandler d(module, false);
    LogCapture log;
    dispatch(d, Id::setEventHandler, static_cast<IOrvaneEventHandler*>(&thrower));
    EXPECT_NO_THROW(dispatch(d, Id::callDtmfReceived, CallDtmfReceivedData{1, 0}));
    EXPECT_NO_THROW(dispatch(d, Id::callDtmfReceived, CallDtmfReceivedData{2, 0}));
    // Fails in the bookkeeping, before the host's turn. If the host were told all the same,
    // thrower would record an onAccountRegState ahead of "attach t".
    module.throwIn = [] { throw std::bad_alloc(); };
    EXPECT_NO_THROW(dispatch(d, Id::regState, RegStateData{1, 0, "200 OK"}));
    module.throwIn = nullptr;
    // A failed attach does not undo the change: the null that follows finds this handler in place
    // and detaches it.
    EXPECT_NO_THROW(dispatch(d, Id::setEventHandler, static_cast<IOrvaneEventHandler*>(&throwingAttach)));
    dispatch(d, Id::setEventHandler, static_cast<IOrvaneEventHandler*>(nullptr));
    dispatch(d, Id::setAccountRegState, &cAccountRegState);
    dispatch(d, Id::regState, RegStateData{1, 0, "200 OK"});
    EXPECT_THAT(Host::get().takeCalls(), ElementsAre("attach t", "detach t", "onAccountRegState(1,0,200 OK)"));
    std::vector<std::pair<int, std::string>> errors;
    for (const auto& [level, text] : LogCapture::lines())
        if (level == 4)
            errors.emplace_back(level, text.substr(text.find("): ") + 3));
    // A failure in the host's code is logged with the event id, one in the bookkeeping with
    // onMessage. An int has no text, hence "unknown exception"; the bad_alloc text is the standard
    // library's what().
    EXPECT_THAT(errors, ElementsAre(Pair(4, "Callback:44 host handler threw: boom"),
                                    Pair(4, "Callback:44 host handler threw: unknown exception"),
                                    Pair(4, "CallbackMsgHandler::onMessage exception: std::bad_alloc"),
                                    Pair(4, "Callback:15 host handler threw: attach failed")));
}

// With copies on, the texts of 30, 31, 38, 40, 41, 43 and 50 outlive the
// callback and are the host's to release (ASan sees a read of a freed record
// and a copy never released).
TEST_F(Dispatcher, CopiedTextsOutliveTheCallbackAndAreReleasedByTheHost)
{
    const std::vector<std::string> copiedRows = {"30", "31", "38", "40", "41", "43", "50"};
    CallbackMsgHandler d(module, true);
    setAllCallbacks(d);
    std::size_t copies = 0;
    for (const Row& row : eventRows()) {
        Host::get().reset();
        run(d, row.make());
        const std::vector<std::string> calls = Host::get().takeCalls();
        const std::vector<const char*> texts = Host::get().takeTexts();
        // For the other rows the pointers may already dangle, so they are neither read nor
        // released.
        if (std::find(copiedRows.begin(), copiedRows.end(), row.what) == copiedRows.end())
            continue;
        ASSERT_EQ(calls.size(), 1u) << row.what;
        for (const char* text : texts) {
            EXPECT_THAT(calls[0], HasSubstr(text)) << row.what;
            CallbackMsgHandler::releaseHostCopy(text);
            ++copies;
        }
    }
    // One text each for 30, 31, 38, 43 and 50 and two each for 40 and 41: 5 + 4 = 9. Without this
    // count, a row that handed over no text would pass, since the loop over texts would not run.
    EXPECT_EQ(copies, 9u);
}

// Which texts the host gets as the record's own characters: all of them
// without copies, and the pager and NOTIFY texts always.
TEST_F(Dispatcher, PagerAndNotifyTextsAreNeverCopied)
{
    struct Case {
        const char* what;
        bool copiedWhenOn;
        // Creates the record and fills the given vector with the addresses of its texts, which
        // cannot be asked for once the record is deleted.
        std::function<orvn_rtc::MessageData*(std::vector<const char*>&)> make;
        Id id;
    };
    const auto make = [](auto record, auto texts) {
        return [record, texts](std::vector<const char*>& own) -> orvn_rtc::MessageData* {
            auto* data = new orvn_rtc::TypedMessageData<decltype(record)>(record);
            // Taken from the stored record, not from the sample: a short std::string usually keeps
            // its characters inside the object, so a copy has other addresses.
            own = texts(data->data());
            return data;
        };
    };
    // Braces make std::vector{a, b} a list of two pointers; round brackets would take them as a
    // range.
    const std::vector<Case> cases = {
        {"30", true,
         make(RegStateData{1, 0, "200 OK"}, [](const RegStateData& r) { return std::vector{r.response.c_str()}; }),
         Id::regState},
        {"100", false,
         make(MessageSentData{1, true, "202 Accepted"},
              [](const MessageSentData& r) { return std::vector{r.response.c_str()}; }),
         Id::messageSentState},
        {"101", false,
         make(MessageReceivedData{1, 2, kFrom, "hi"},
              [](const MessageReceivedData& r) { return std::vector{r.from.c_str(), r.body.c_str()}; }),
         Id::messageIncoming},
        {"102", false,
         make(SipNotifyData{1, "dialog", "<xml/>"},
              [](const SipNotifyData& r) { return std::vector{r.event.c_str(), r.body.c_str()}; }),
         Id::sipNotify},
    };
    for (bool copyStrings : {false, true}) {
        CallbackMsgHandler d(module, copyStrings);
        setAllCallbacks(d);
        for (const Case& c : cases) {
            std::vector<const char*> own;
            orvn_rtc::Message msg;
            msg.messageId = toWire(c.id);
            msg.data = c.make(own);
            run(d, msg);
            const std::vector<const char*> given = Host::get().takeTexts();
            ASSERT_EQ(given.size(), own.size()) << c.what;
            for (std::size_t i = 0; i < given.size(); ++i) {
                // EXPECT_NE and EXPECT_EQ compare const char* by address, so the record's texts
                // are not read after run() has deleted it. A copy was made while the record was
                // alive, so its address must differ, and the test has to release it.
                if (copyStrings && c.copiedWhenOn) {
                    EXPECT_NE(given[i], own[i]) << c.what;
                    CallbackMsgHandler::releaseHostCopy(given[i]);
                } else {
                    EXPECT_EQ(given[i], own[i]) << c.what << (copyStrings ? " (copies on)" : "");
                }
            }
        }
    }
}

} // namespace
