// The user agent's reports as event records for the callback thread, and the
// host's account updates applied to a live account's profile.

#include "CallbackThread.h"
#include "EventRecords.h"
#include "OrvaneConvMgr.h"
#include "OrvaneModule.h"
#include "OrvaneUserAgent.h"
#include "SettingsRecords.h"
#include "logging/Logger.h"
#include "recon/ConversationProfile.hxx"
#include "recon/UserAgentMasterProfile.hxx"
#include "resip/stack/SipMessage.hxx"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Orvane::CallbackMsgId;

// The callback thread's side: every record it is handed, as text.
class Records final : public orvn_rtc::MessageHandler {
public:
    // Flattens a record to "id:fields", such as "30:3,0,200 OK", so tests can compare plain
    // strings. The payload's type, not the message id, decides which fields are printed; a type
    // not listed here leaves just "id:". takeData hands the payload over, and it is freed when
    // this method returns.
    void onMessage(orvn_rtc::Message& msg) override
    {
        const std::unique_ptr<orvn_rtc::MessageData> data = msg.takeData();
        std::string text = std::to_string(msg.messageId) + ":";
        if (auto* r = dynamic_cast<orvn_rtc::TypedMessageData<Orvane::RegStateData>*>(data.get()))
            text += std::to_string(r->data().accId) + "," + std::to_string(r->data().state) + "," + r->data().response;
        else if (auto* s = dynamic_cast<orvn_rtc::TypedMessageData<Orvane::SubscriptionStateData>*>(data.get()))
            text += std::to_string(s->data().subscrId) + "," + std::to_string(s->data().state) + "," + s->data().text;
        else if (auto* t = dynamic_cast<orvn_rtc::TypedMessageData<Orvane::TransportData>*>(data.get()))
            text += std::to_string(t->data().transportId) + "," + std::to_string(t->data().boundPort);
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(text);
        changed.notify_all();
    }
    // Blocks until at least count records have arrived or ten seconds have passed, then returns
    // everything seen and leaves the list empty. A missing record therefore shows up as a failed
    // comparison, not as a hang, and a later wait starts from nothing.
    std::vector<std::string> wait(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, 10s, [&] { return seen.size() >= count; });
        return std::exchange(seen, {});
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> seen;
};

// Module lines written on any thread.
class Lines {
public:
    Lines() : savedLevel(Orvane::sdkLogLevel.load())
    {
        // The object is published before the hook goes in, so the first line logged already finds
        // it. The destructor works the other way round, removing the hook before it clears the
        // pointer.
        self() = this;
        Orvane::sdkLogLevel = 0;
        Orvane::setLogHook(&hook);
    }
    ~Lines()
    {
        Orvane::setLogHook(nullptr);
        Orvane::sdkLogLevel = savedLevel;
        self() = nullptr;
    }
    // Counts lines, not occurrences, and matches the text anywhere in a line, not just at its
    // start.
    std::size_t count(const std::string& prefix)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(prefix) != std::string::npos; });
    }
    bool has(const std::string& text) { return count(text) > 0; }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.clear();
    }

private:
    // The hook is a plain function without a context argument, so it reaches the live object
    // through this pointer. There is one slot, so only one Lines may exist at a time.
    static Lines*& self()
    {
        static Lines* current = nullptr;
        return current;
    }
    static void hook(int, const std::string& text)
    {
        if (Lines* l = self()) {
            std::lock_guard<std::mutex> lock(l->mutex);
            l->lines.push_back(text);
        }
    }
    std::mutex mutex;
    std::vector<std::string> lines;
    int savedLevel;
};

// A minimal REGISTER response in which only the status and the Via vary. The Via is a parameter
// because the address rewrite reads its sent-by, received and rport values.
std::unique_ptr<resip::SipMessage> response(const std::string& status, const std::string& via)
{
    return resip::SipMessage::make("SIP/2.0 " + status + "\r\nVia: " + via +
                                   "\r\nTo: <sip:alice@127.0.0.1>;tag=a\r\nFrom: <sip:alice@127.0.0.1>;tag=b\r\n"
                                   "Call-ID: c1\r\nCSeq: 1 REGISTER\r\nContent-Length: 0\r\n\r\n");
}

// Runs a real user agent on its own stack thread, with its reports going through the callback
// thread into records. The tests call the agent's report methods directly with handmade responses,
// so no registrar is needed.
class UserAgentEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The gate has to be running before the agent is built on it, and records has to exist
        // before the gate starts.
        ASSERT_TRUE(gate.start(records));
        auto master = std::make_shared<recon::UserAgentMasterProfile>();
        master->dnsServers = "lo/127.0.0.1";
        master->certificatePath() = "";
        ua = std::make_unique<Orvane::OrvaneUserAgent>(gate, &conversations, master, true);
        ua->startStackThread();
    }
    void TearDown() override
    {
        // shutdown only begins the process; the agent finishes it while process is being called,
        // so the loop pumps it until it reports done or ten seconds are up. The stack thread stops
        // after that, then the agent goes, and the gate it reports to is stopped last.
        ua->shutdown();
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (!ua->isShutDown() && std::chrono::steady_clock::now() < limit)
            ua->process(10);
        ua->stopStackThread();
        ua.reset();
        gate.stop();
    }

    // An installed account of alice with the given registration time; its
    // registrar is a port where nobody answers.
    std::shared_ptr<recon::ConversationProfile> account(uint32_t registrationTime, recon::ConversationProfileHandle& id)
    {
        auto profile = std::make_shared<recon::ConversationProfile>(ua->getMasterProfile());
        profile->setDefaultFrom(resip::NameAddr("sip:alice@127.0.0.1:9;transport=udp"));
        profile->setDigestCredential("127.0.0.1", "alice", "secret");
        profile->setDefaultRegistrationTime(registrationTime);
        // The handle comes back at once, but the profile can be looked up only after process has
        // run, hence the loop. On a timeout the profile is still returned, so a test that depends
        // on the installation checks getConversationProfile itself.
        id = ua->addConversationProfile(profile);
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (!ua->getConversationProfile(id) && std::chrono::steady_clock::now() < limit)
            ua->process(10);
        return profile;
    }

    // Takes ownership of record: the pointer's deleter frees it once the agent lets go. Server and
    // extension are filled in here so that a row has to set just the field it is about.
    void update(recon::ConversationProfileHandle id, AccData* record)
    {
        record->sipServer.set("127.0.0.1");
        record->sipExtension.set("alice");
        ua->accUpdate(id, recon::AccDataPtr(record, [](AccData* r) { delete r; }));
    }

    // Declaration order matters, as members are destroyed in reverse: the agent goes before the
    // manager and gate it uses, the manager before its module, and the gate before the records it
    // delivers to.
    Records records;
    Orvane::CallbackThread gate;
    Orvane::OrvaneModule module; // never started: the manager only keeps it
    Orvane::OrvaneConvMgr conversations{module, false};
    std::unique_ptr<Orvane::OrvaneUserAgent> ua;
};

TEST_F(UserAgentEvents, RegistrationSubscriptionAndTransportReportsBecomeRecords)
{
    const std::string via = "SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1";
    ua->onRegistrationSuccess(3, *response("200 OK", via));
    ua->onRegistrationFailure(3, *response("403 Forbidden", via));
    ua->onRegistrationRemoved(4, *response("200 Removed", via));
    ua->onSubscriptionCreated(101, *response("200 OK", via));
    // Nine bytes with a zero in the middle: the record carries only "body", the part before the
    // zero.
    ua->onSubscriptionNotify(101, resip::Data(std::string("body\0tail", 9)));
    ua->onSubscriptionTerminated(101, 481, resip::Data("timeout"));
    ua->onTransportCreated(51, 5070);
    // The number after the id tells the reports of one kind apart: 0, 1 and 2 for registration
    // success, failure and removal, and likewise for subscription created, notify and terminated.
    // The 481 passed at termination does not appear in the text.
    EXPECT_EQ(records.wait(7), (std::vector<std::string>{"30:3,0,200 OK", "30:3,1,403 Forbidden",
                                                           "30:4,2,200 Removed", "38:101,0,", "38:101,1,body",
                                                           "38:101,2,timeout", "71:51,5070"}));
}

TEST_F(UserAgentEvents, AccountUpdatesChangeTheProfileAndRefreshOnlyForIdentityChanges)
{
    Lines lines;
    recon::ConversationProfileHandle id = 0;
    auto profile = account(3600, id);
    ASSERT_TRUE(ua->getConversationProfile(id));
    // The log line is the evidence of a refresh: it ends in the list of changed fields, each
    // followed by a comma.
    const std::string refresh = "accUpdate, refresh registration as modified: ";

    struct Row {
        const char* what;
        std::function<void(AccData&)> fill;
        const char* refreshed; // the list of modifications, or null: no refresh
        const char* logged = nullptr;
    };
    // The rows run in order on one account and build on each other. "same display name" changes
    // nothing only because the row before it set that name, and "same headers" gives the earlier
    // two in another order to show that order is no change. Moving or removing a row can alter
    // what later rows expect.
    const Row rows[] = {
        {"same credentials",
         [](AccData& a) {
             a.sipAuthId.set("alice");
             a.sipPassword.set("secret");
         },
         nullptr},
        {"new password", [](AccData& a) { a.sipPassword.set("other"); }, "password,"},
        {"empty auth id is the extension", [](AccData& a) { a.sipAuthId.set(""); }, nullptr},
        {"auth id", [](AccData& a) { a.sipAuthId.set("bob"); }, "authId,"},
        {"stun only", [](AccData& a) { a.stunServer.set("stun.example"); }, nullptr, "Updated stun: stun.example"},
        {"display name", [](AccData& a) { a.displayName.set("Alice A"); }, "displayName,",
         "Updated displayName: Alice A"},
        {"same display name", [](AccData& a) { a.displayName.set("Alice A"); }, nullptr},
        {"headers", [](AccData& a) { a.xHeaders.set({{"X-B", "2"}, {"X-A", "1"}}); }, "xHeaders,"},
        {"same headers", [](AccData& a) { a.xHeaders.set({{"X-A", "1"}, {"X-B", "2"}}); }, nullptr},
        {"one more header", [](AccData& a) { a.xHeaders.set({{"X-A", "1"}, {"X-B", "2"}, {"X-C", "3"}}); },
         "xHeaders,"},
        {"instance id not a urn", [](AccData& a) { a.instanceId.set("abc"); }, nullptr},
        {"instance id", [](AccData& a) { a.instanceId.set("<urn:uuid:00000000-0000-0000-0000-000000000001>"); },
         "instanceId,"},
        {"codecs and media only",
         [](AccData& a) {
             a.audioCodecs.set({'F', 'G'});
             a.secureMediaMode.set(1);
             a.iceEnabled.set(1);
             a.userAgent.set("");
         },
         nullptr},
    };
    for (const Row& row : rows) {
        // Without this, a refresh logged for an earlier row would satisfy or fail the current one.
        lines.clear();
        auto* record = new AccData;
        row.fill(*record);
        update(id, record);
        if (row.refreshed) {
            EXPECT_TRUE(lines.has(refresh + row.refreshed)) << row.what;
        } else {
            EXPECT_EQ(lines.count(refresh), 0u) << row.what;
        }
        if (row.logged) {
            EXPECT_TRUE(lines.has(row.logged)) << row.what;
        }
    }
    // These values are the sum of all rows: the password set by the second row is still there
    // after a later row changed the user to bob, and the three headers come from the last header
    // row.
    EXPECT_EQ(profile->getDigestCredential("127.0.0.1").password, "other");
    EXPECT_EQ(profile->getDigestCredential("127.0.0.1").user, "bob");
    EXPECT_EQ(profile->stunServer(), "stun.example");
    EXPECT_EQ(profile->getXHeaders().size(), 3u);
    EXPECT_EQ(profile->getInstanceId(), "<urn:uuid:00000000-0000-0000-0000-000000000001>");
    EXPECT_EQ(profile->getRegId(), 1);
    EXPECT_EQ(profile->getAudioCodecs(), "FG");
    EXPECT_TRUE(profile->isSdesSrtp());
    EXPECT_TRUE(profile->iceEnabled());
    EXPECT_EQ(profile->getUserAgent(), "Orvane VoIP SDK");
    EXPECT_EQ(lines.count("other"), 0u) << "no password in the log";

    // An account that does not register is not refreshed.
    recon::ConversationProfileHandle quiet = 0;
    // A registration time of 0 is the only relevant difference: a new display name did refresh the
    // account above, which was created with 3600.
    account(0, quiet);
    lines.clear();
    auto* record = new AccData;
    record->displayName.set("Quiet");
    update(quiet, record);
    EXPECT_EQ(lines.count(refresh), 0u);

    // An unknown account only frees its record (leak check under ASan).
    update(999, new AccData);
}

TEST_F(UserAgentEvents, ANatRewriteFollowsTheRegistrarOnceAndNeverStoresAnEmptyHost)
{
    Lines lines;
    recon::ConversationProfileHandle id = 0;
    // With a registration time of 0 the account sends no REGISTER of its own, so the responses
    // passed in below are the only ones that can move the override address.
    auto profile = account(0, id);
    profile->rewriteContactIp() = true;
    const std::string natted = "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK1;received=192.0.2.7;rport=40000";

    ua->onRegistrationSuccess(id, *response("200 OK", natted));
    EXPECT_EQ(profile->getOverrideHostAndPort().host(), "192.0.2.7");
    EXPECT_EQ(profile->getOverrideHostAndPort().port(), 40000);
    EXPECT_EQ(lines.count("rewrite Contact IP of account:"), 1u);
    ua->onRegistrationSuccess(id, *response("200 OK", natted));
    EXPECT_EQ(lines.count("rewrite Contact IP of account:"), 1u) << "the same address rewrites nothing";

    // rport alone: the address is the one the Via was sent from.
    ua->onRegistrationSuccess(id, *response("200 OK", "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK2;rport=40001"));
    EXPECT_EQ(profile->getOverrideHostAndPort().host(), "10.0.0.5");
    EXPECT_EQ(profile->getOverrideHostAndPort().port(), 40001);

    // The failure carries the first Via again, with port 40000, so a rewrite would be visible as a
    // change away from 40001.
    ua->onRegistrationFailure(id, *response("403 Forbidden", natted));
    EXPECT_EQ(profile->getOverrideHostAndPort().port(), 40001) << "a failure rewrites nothing";
    // Three successes and one failure make four records; waiting for them lets the callback thread
    // deliver them before teardown.
    records.wait(4);
}

} // namespace
