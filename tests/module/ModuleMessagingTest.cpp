// Subscriptions and instant messages from the host's side of a started
// module: the result codes for bad records, MESSAGE and out-of-dialog NOTIFY
// from a raw peer, and two hosts of the library (this process and a second
// one) exchanging MESSAGEs through kamailio and watching each other through
// kamailio's presence server.

#include "CallbackTestSupport.h"
#include "OrvaneConvMgr.h"
#include "OrvaneModule.h"
#include "SettingsRecords.h"
#include "resip/stack/NameAddr.hxx"
#include "resip/stack/Uri.hxx"
#include "support/Baresip.h"
#include "support/ChildProcess.h"
#include "support/FreePort.h"
#include "support/Kamailio.h"
#include "support/LoopbackSocket.h"
#include "support/Sipp.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using callback_test::Host;
using namespace std::chrono_literals;
using namespace orvane::testsupport;
using Orvane::OrvaneModule;

// Starts a module whose callbacks write one line of text per call into Host. The tests act through
// the exports or a network peer and then wait for those lines with the waitFor helpers, which
// collect them in told.
class Messaging : public ::testing::Test {
protected:
    void SetUp() override
    {
        Host::get().reset();
        // initialize takes this record over, so it is not deleted here.
        auto* ini = new IniData;
        ini->homeFolder = home.path();
        ini->brandName = "Test Brand";
        ini->logLevelIde = 5;
        ini->dmpOnUnhandledExc = 0;
        ASSERT_EQ(module.initialize(ini), ORVN_OK);
        // The callbacks go in after the start, because a setter on a stopped module is refused and
        // a start clears what was set before.
        ASSERT_EQ(module.callbackSetAccountRegState(callback_test::cAccountRegState), ORVN_OK);
        ASSERT_EQ(module.callbackSetSubscriptionState(callback_test::cSubscriptionState), ORVN_OK);
        ASSERT_EQ(module.callbackSetMessageSentState(callback_test::cMessageSentState), ORVN_OK);
        ASSERT_EQ(module.callbackSetMessageIncoming(callback_test::cMessageIncoming), ORVN_OK);
        ASSERT_EQ(module.callbackSetSipNotify(callback_test::cSipNotify), ORVN_OK);
    }
    void TearDown() override
    {
        // The stop comes first so that no late callback writes into Host after the reset.
        module.unInitialize();
        Host::get().reset();
    }

    // An account on 127.0.0.1 at a port of its own; registers when expires is not 0.
    uint32_t addAccount(const std::string& server, const std::string& user, uint16_t port, uint32_t expires)
    {
        // The record passes to accAdd. A failed add is reported by EXPECT, since ASSERT cannot be
        // used in a function that returns a value, and the id returned is then whatever the export
        // left in it, 0 at the start.
        auto* a = new AccData;
        a->sipServer.set(server);
        a->sipExtension.set(user);
        a->transpBindAddr.set("127.0.0.1");
        a->transpPort.set(port);
        a->expireTime.set(expires);
        uint32_t id = 0;
        EXPECT_EQ(module.accAdd(a, &id), ORVN_OK);
        return id;
    }

    // A watch on the calls of an extension: the dialog event with dialog-info documents. The
    // caller hands the record to subscriptionCreate and does not free it.
    static SubscrData* blf(const std::string& extension, uint32_t accId)
    {
        auto* s = new SubscrData;
        s->extension = extension;
        s->accountId = accId;
        s->eventType = "dialog";
        s->mimeSubtype = "dialog-info+xml";
        return s;
    }

    // A new record for messageSend, which takes it over; a second send needs a second record.
    static MsgData* message(const std::string& extension, uint32_t accId, const std::string& body)
    {
        auto* m = new MsgData;
        m->extension = extension;
        m->accountId = accId;
        m->body = body;
        return m;
    }

    // Waits until the host has been told something that matches; every
    // call seen so far stays in `told`.
    bool waitFor(const std::function<bool(const std::string&)>& match, std::chrono::seconds limit = 15s)
    {
        // A steady clock, so that a change of the system time neither shortens nor stretches the
        // wait.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // Every wait checks told from its beginning, so a call collected by an earlier wait still
        // matches. Callers that need a new call have to remember told.size() first or look for an
        // id not used before.
        for (std::size_t checked = 0;;) {
            // takeCalls empties the host's list, so the calls must be kept here or a later wait
            // for another text would lose them.
            for (auto& call : Host::get().takeCalls())
                told.push_back(std::move(call));
            for (; checked < told.size(); ++checked)
                if (match(told[checked]))
                    return true;
            // Tested after the check, so even a limit of zero looks once at what has arrived.
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(20ms);
        }
    }
    bool waitForCall(const std::string& text, std::chrono::seconds limit = 15s)
    {
        return waitFor([&](const std::string& call) { return call == text; }, limit);
    }
    bool waitForPrefix(const std::string& prefix, std::chrono::seconds limit = 15s)
    {
        // rfind with position 0 compares at the start of the text alone:
        // "onSubscriptionState(5,2," matches whatever reason follows it.
        return waitFor([&](const std::string& call) { return call.rfind(prefix, 0) == 0; }, limit);
    }
    std::string toldText() const
    {
        std::string text;
        for (const auto& call : told)
            text += call + "\n";
        return text;
    }

    // Declared before the module so that it outlives it.
    TempDir home{"orvane-messaging"};
    OrvaneModule module;
    // The calls in order of arrival, kept for the whole test; one read from the back is the newest
    // one collected.
    std::vector<std::string> told;
};

TEST_F(Messaging, BadRecordsAnswerTheirCodesAndFreeTheRecord)
{
    // Expires 0 keeps the account from registering, so the rows need no server.
    const uint32_t acc = addAccount("127.0.0.1", "alice", 0, 0);
    // A value to recognise: if it is still 777 after a row, the refused call wrote no id.
    uint32_t id = 777;
    struct Row {
        const char* what;
        std::function<int32_t()> run;
        int32_t code;
    };
    // The lambdas build their record when they run, since the module frees it even on refusal.
    // Where a record has two faults, the expected code also fixes which test comes first.
    const Row rows[] = {
        {"subscription record null", [&] { return module.subscriptionCreate(nullptr, &id); }, ORVN_ERR_ARGUMENT_NULL},
        {"subscription id pointer null", [&] { return module.subscriptionCreate(blf("bob", acc), nullptr); },
         ORVN_ERR_ARGUMENT_NULL},
        {"subscription for an unknown account", [&] { return module.subscriptionCreate(blf("bob", 99), &id); },
         ORVN_ERR_ACCOUNT_NOT_FOUND},
        {"subscription to an empty extension", [&] { return module.subscriptionCreate(blf("", acc), &id); },
         ORVN_ERR_DEST_EMPTY},
        {"subscription to blanks", [&] { return module.subscriptionCreate(blf("   ", acc), &id); },
         ORVN_ERR_DEST_ONLY_SPACES},
        {"subscription to a bare scheme", [&] { return module.subscriptionCreate(blf("sip:", acc), &id); },
         ORVN_ERR_DEST_ONLY_SCHEME},
        {"subscription without subtype and event: the subtype is tested first",
         [&] {
             // Both fields are cleared, so the code returned tells the order of the two tests; the
             // next row leaves the subtype in place and reaches the event test.
             auto* s = blf("bob", acc);
             s->mimeSubtype.clear();
             s->eventType.clear();
             return module.subscriptionCreate(s, &id);
         },
         ORVN_ERR_SUBSCR_MIME_EMPTY},
        {"subscription without event",
         [&] {
             auto* s = blf("bob", acc);
             s->eventType.clear();
             return module.subscriptionCreate(s, &id);
         },
         ORVN_ERR_SUBSCR_EVENT_EMPTY},
        {"destroying an id never created", [&] { return module.subscriptionDestroy(4242); }, ORVN_OK},
        {"message record null", [&] { return module.messageSend(nullptr, &id); }, ORVN_ERR_ARGUMENT_NULL},
        {"message id pointer null", [&] { return module.messageSend(message("bob", acc, "hi"), nullptr); },
         ORVN_ERR_ARGUMENT_NULL},
        {"message for an unknown account, tested before the body",
         [&] { return module.messageSend(message("bob", 99, ""), &id); }, ORVN_ERR_ACCOUNT_NOT_FOUND},
        {"message to an empty extension", [&] { return module.messageSend(message("", acc, "hi"), &id); },
         ORVN_ERR_DEST_EMPTY},
        {"message with an empty body", [&] { return module.messageSend(message("bob", acc, ""), &id); },
         ORVN_ERR_MESSAGE_EMPTY},
    };
    for (const Row& row : rows) {
        // The rows run one after another on the same account, and since none of them creates
        // anything they do not depend on each other.
        EXPECT_EQ(row.run(), row.code) << row.what;
        EXPECT_EQ(id, 777u) << row.what << ": no id for a refused record";
    }
}

// The raw peer answers 200 to every request, as a user agent would.
std::string okFor(const std::string& request)
{
    // Builds the answer by copying the lines that tie it to its request: Via, From, Call-ID and
    // CSeq unchanged, To with a tag added. The request line matches none of these names and drops
    // out.
    std::string response = "SIP/2.0 200 OK\r\n";
    std::size_t at = 0;
    while (at < request.size()) {
        // An empty line, where the next line end is found at the start position itself, closes the
        // headers; the body behind it is not searched.
        const std::size_t end = request.find("\r\n", at);
        if (end == std::string::npos || end == at)
            break;
        const std::string line = request.substr(at, end - at);
        for (const char* name : {"Via:", "From:", "Call-ID:", "CSeq:"})
            if (line.rfind(name, 0) == 0)
                response += line + "\r\n";
        if (line.rfind("To:", 0) == 0)
            response += line + ";tag=raw1\r\n";
        // Steps over the two characters of the line end.
        at = end + 2;
    }
    return response + "Content-Length: 0\r\n\r\n";
}

std::string request(const std::string& method, int toPort, int fromPort, int n, const std::string& extraHeaders,
                    const std::string& body)
{
    const std::string from = "127.0.0.1:" + std::to_string(fromPort);
    return method + " sip:alice@127.0.0.1:" + std::to_string(toPort) + " SIP/2.0\r\n" +
           "Via: SIP/2.0/UDP " + from + ";branch=z9hG4bK-raw-" + std::to_string(n) + "\r\n" +
           "Max-Forwards: 70\r\n" + "From: \"Ann%20Smith\" <sip:ann@" + from + ">;tag=a" + std::to_string(n) +
           "\r\n" + "To: <sip:alice@127.0.0.1>\r\n" + "Call-ID: raw-" + std::to_string(n) + "@127.0.0.1\r\n" +
           "CSeq: 1 " + method + "\r\n" + extraHeaders + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// Any peer may send MESSAGE and NOTIFY outside a dialog; the host hears of
// those with a body, whatever its type, and nothing of those without one.
TEST_F(Messaging, MessagesAndNotifiesFromARawPeerReachTheHost)
{
    const uint16_t port = freePort(Protocol::Udp);
    const uint32_t acc = addAccount("127.0.0.1", "alice", port, 0);
    LoopbackSocket peer;
    // The sender as the host should see it: the %20 in the display name becomes a blank and the
    // port stays in the address.
    const std::string ann = "\"Ann Smith\" <sip:ann@127.0.0.1:" + std::to_string(peer.port) + ">";

    struct Row {
        std::string method;
        std::string headers;
        std::string body;
        std::string told; // empty: the host hears nothing
    };
    const std::string json = "{\"a\":1}";
    // The asterisk stands for the message id, which is not known in advance; the comparison below
    // puts it in place of the real one.
    const std::vector<Row> rows = {
        {"MESSAGE", "Content-Type: text/plain\r\n", "hello alice", "onMessageIncoming(*," + std::to_string(acc) + "," + ann + ",hello alice)"},
        {"MESSAGE", "Content-Type: application/json\r\n", json, "onMessageIncoming(*," + std::to_string(acc) + "," + ann + "," + json + ")"},
        {"MESSAGE", "", "", ""},
        {"NOTIFY", "Event: check-sync\r\nContent-Type: text/plain\r\n", "resync", "onSipNotify(" + std::to_string(acc) + ",check-sync,resync)"},
        {"NOTIFY", "Event: check-sync\r\n", "", ""},
    };
    // The account's transport is made on the SIP processing thread: wait
    // until it answers.
    int n = 0;
    std::string pong;
    // Up to 40 tries of 250 ms, about 10 seconds, each with a new number so that it is a request
    // of its own.
    for (int attempt = 0; attempt < 40 && pong.empty(); ++attempt) {
        peer.sendTo(port, request("OPTIONS", port, peer.port, ++n, "", ""));
        pong = peer.receive(250);
    }
    ASSERT_EQ(pong.rfind("SIP/2.0 200", 0), 0u) << pong;
    // Several OPTIONS may have been sent before the first answer arrived. Late answers are read
    // away until 100 ms pass in silence, or they would be taken for the answers to the rows below.
    while (!peer.receive(100).empty()) {
    }
    for (const Row& row : rows) {
        ++n;
        peer.sendTo(port, request(row.method, port, peer.port, n, row.headers, row.body));
        const std::string answer = peer.receive(5000);
        // Requests without a body are answered 200 as well; the difference shows in what the host
        // is told, not on the wire.
        EXPECT_EQ(answer.rfind("SIP/2.0 200", 0), 0u) << row.method << " " << n << ": " << answer;
    }
    // A last MESSAGE marks the end: what the host was told before it is all
    // it was told.
    peer.sendTo(port, request("MESSAGE", port, peer.port, ++n, "Content-Type: text/plain\r\n", "end"));
    ASSERT_TRUE(waitFor([](const std::string& call) { return call.find(",end)") != std::string::npos; }))
        << toldText();
    std::vector<std::string> expected;
    for (const Row& row : rows)
        if (!row.told.empty())
            expected.push_back(row.told);
    expected.push_back("onMessageIncoming(*," + std::to_string(acc) + "," + ann + ",end)");
    // Three of the five rows have a text, and with the closing message that makes four calls. An
    // equal count shows that the two requests without a body reached no callback.
    ASSERT_EQ(told.size(), expected.size()) << toldText();
    // Starting at 0 also requires the first id to be above 0.
    uint32_t lastId = 0;
    for (std::size_t i = 0; i < told.size(); ++i) {
        std::string call = told[i];
        if (call.rfind("onMessageIncoming(", 0) == 0) {
            // Message ids are the user agent's, each new one higher.
            const std::size_t open = call.find('(') + 1;
            // stoul stops at the first comma, so "onMessageIncoming(12,1," gives 12.
            const uint32_t msgId = static_cast<uint32_t>(std::stoul(call.substr(open)));
            EXPECT_GT(msgId, lastId);
            lastId = msgId;
            // With the id replaced by the asterisk the rest can be compared as a whole, order
            // included.
            call.replace(open, call.find(',') - open, "*");
        }
        EXPECT_EQ(call, expected[i]);
    }
}

// Our MESSAGE as the peer receives it: the destination the module built,
// the body as plain text, and the peer's answer reported as the sent state.
TEST_F(Messaging, AMessageGoesToTheBuiltDestinationAndItsAnswerIsTheSentState)
{
    const uint32_t acc = addAccount("127.0.0.1", "alice", freePort(Protocol::Udp), 0);
    LoopbackSocket peer;
    uint32_t id = 0;
    // The extension is a full SIP address with a port, so the MESSAGE goes straight to the peer
    // and not to the account's server, where nothing needs to answer.
    ASSERT_EQ(module.messageSend(message("sip:raw@127.0.0.1:" + std::to_string(peer.port), acc, "hi raw"), &id),
              ORVN_OK);
    EXPECT_NE(id, 0u);
    const std::string received = peer.receive(5000);
    ASSERT_EQ(received.rfind("MESSAGE sip:raw@127.0.0.1:" + std::to_string(peer.port), 0), 0u) << received;
    EXPECT_NE(received.find("Content-Type: text/plain"), std::string::npos) << received;
    // "hi raw" has 6 characters, and the body is the last thing in the datagram.
    EXPECT_EQ(received.substr(received.size() - 6), "hi raw");
    // The account's port was not kept, so it is read from the Via header. The searched text is 27
    // characters long and the number begins right behind it; stoi stops at the first character
    // that is no digit.
    const int ourPort = [&] {
        const std::size_t via = received.find("Via: SIP/2.0/UDP 127.0.0.1:") + 27;
        return std::stoi(received.substr(via));
    }();
    // The answer has to carry the request's own headers, or the module could not match it to the
    // MESSAGE and would report no success.
    peer.sendTo(ourPort, okFor(received));
    EXPECT_TRUE(waitForCall("onMessageSentState(" + std::to_string(id) + ",1,200 OK)")) << toldText();
}

// baresip on loopback, a softphone of another maker: our MESSAGE reaches it
// (its SIP trace shows the body) and its answer is the sent state; its
// MESSAGE reaches the host with sender and body.
TEST_F(Messaging, MessagesGoBothWaysBetweenTheHostAndBaresip)
{
    if (!Baresip::binary())
        GTEST_SKIP() << Baresip::kMissing;
    const uint16_t port = freePort(Protocol::Udp);
    const uint32_t acc = addAccount("127.0.0.1", "alice", port, 0);
    BaresipOptions options;
    // The contact gives baresip the address to write to, so the MESSAGE it sends later goes
    // directly to this account's port.
    options.contact = "\"Alice\" <sip:alice@127.0.0.1:" + std::to_string(port) + ">";
    Baresip baresip(options);
    baresip.start();

    uint32_t id = 0;
    ASSERT_EQ(module.messageSend(message(baresip.aor(), acc, "hello baresip"), &id), ORVN_OK);
    EXPECT_TRUE(waitForCall("onMessageSentState(" + std::to_string(id) + ",1,200 OK)")) << toldText();
    // The sent state alone shows that baresip answered; its output shows that the body arrived
    // too.
    EXPECT_TRUE(baresip.waitForOutput("hello baresip")) << baresip.output();

    // The account's transport may still be on its way: baresip's MESSAGE is
    // sent again until the host has heard one.
    bool heard = false;
    // At most 5 tries of 3 seconds. A message that arrives late still counts, because waitFor also
    // looks through the calls collected before.
    for (int attempt = 0; attempt < 5 && !heard; ++attempt) {
        const BaresipReply reply = baresip.command("message", "hello host");
        ASSERT_TRUE(reply.ok) << reply.raw;
        heard = waitFor([](const std::string& call) { return call.find(",hello host)") != std::string::npos; }, 3s);
    }
    ASSERT_TRUE(heard) << toldText() << baresip.output();
    // baresip sends no display name, so the address is expected without quotes and angle brackets.
    const std::string sender = "sip:bob@127.0.0.1:" + std::to_string(baresip.sipPort());
    EXPECT_NE(toldText().find("," + std::to_string(acc) + "," + sender + ",hello host)"), std::string::npos)
        << toldText();
}

// The second host: its own process, its lines on stdout.
class PeerHost {
public:
    // Starts the second process with its home folder, server, extension, port, the user it replies
    // to and the path of the stop file. That path is how stop() later asks it to end.
    PeerHost(const std::string& server, const std::string& extension, const std::string& replyTo)
        : stopFile(dir / "stop")
    {
        ChildProcess::Options o;
        o.args = {ORVANE_PEER_HOST, (dir / "home").string(), server, extension,
                  std::to_string(freePort(Protocol::Udp)), replyTo, stopFile.string()};
        o.name = "peer-" + extension;
        // Made before the process is created, so the peer finds its home folder on start.
        std::filesystem::create_directories(dir / "home");
        process = std::make_unique<ChildProcess>(o);
    }
    ~PeerHost() { stop(); }

    // Searches the whole output so far, so a line printed before the call counts as well, and the
    // text may stand anywhere in a line.
    bool waitForLine(const std::string& part, std::chrono::seconds limit = 15s)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (process->stdoutText().find(part) != std::string::npos)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    // Stops the module and ends; the exit status.
    ExitStatus stop()
    {
        // Makes stop() repeatable: TearDown calls it for the exit status and the destructor calls
        // it again.
        if (process->status())
            return *process->status();
        // Creating the file is the request to stop; the temporary stream closes it at the end of
        // this statement.
        std::ofstream(stopFile).put('\n');
        // The peer gets 20 seconds to stop its module and leave by itself before it is terminated,
        // which then shows in the status returned.
        if (const auto status = process->wait(20s))
            return *status;
        return process->terminate();
    }
    std::string output() const { return process->stdoutText() + process->stderrText(); }

private:
    // Comes before stopFile, whose path is built from it, and before the process, so the folder is
    // still there while the process is being ended.
    TempDir dir{"orvane-peer"};
    std::filesystem::path stopFile;
    std::unique_ptr<ChildProcess> process;
};

class TwoHosts : public Messaging {
protected:
    void SetUp() override
    {
        // A skip here leaves the module unstarted and peer empty. googletest still runs TearDown
        // after it, which is why peer is tested there.
        if (!Kamailio::binary())
            GTEST_SKIP() << Kamailio::kMissing;
        if (!Kamailio::presenceModules())
            GTEST_SKIP() << Kamailio::kPresenceMissing;
        Messaging::SetUp();

        SippOptions calleeOptions;
        calleeOptions.scenario = supportScenario("uas.xml").string();
        calleeOptions.timeout = 30s;
        calleeOptions.name = "callee";
        // Created before kamailio because its port goes into the server's configuration, but
        // started only by the test that places a call.
        callee = std::make_unique<Sipp>(calleeOptions);

        KamailioOptions o;
        o.tcp = false;
        o.port = freePort(Protocol::Udp, o.host);
        o.presence = true;
        o.presenceCallee = callee->localPort();
        kamailio = std::make_unique<Kamailio>(o);
        kamailio->start();
        server = "127.0.0.1:" + std::to_string(kamailio->port());

        acc = addAccount(server, "alice", freePort(Protocol::Udp), 60);
        // alice has to be registered before bob starts, since bob's replies are routed to her
        // through the server.
        ASSERT_TRUE(waitForCall("onAccountRegState(" + std::to_string(acc) + ",0,200 OK)")) << kamailio->log();
        peer = std::make_unique<PeerHost>(server, "bob", "alice");
        // bob's own registration, read from the peer's output; without it a MESSAGE to him would
        // find no contact.
        ASSERT_TRUE(peer->waitForLine(" 0 200 OK")) << peer->output() << kamailio->log();
    }
    void TearDown() override
    {
        if (peer) {
            // The peer is stopped while kamailio still runs. A crash, a stop that hangs or a
            // failed stop of its module fails the test here, even if the test body had passed.
            const ExitStatus status = peer->stop();
            EXPECT_TRUE(status.success()) << status.describe() << "\n" << peer->output();
            EXPECT_NE(peer->output().find("stopped 0"), std::string::npos) << peer->output();
        }
        Messaging::TearDown();
    }

    // Members are destroyed in reverse order, so the peer process goes first, then the server,
    // then the callee it points to.
    std::unique_ptr<Sipp> callee;
    std::unique_ptr<Kamailio> kamailio;
    std::unique_ptr<PeerHost> peer;
    std::string server;
    uint32_t acc = 0;
};

// alice (this process) writes to bob (the peer host), bob answers with an
// echo: each side sees the other's MESSAGE and its own sent state. A MESSAGE
// for a user nobody registered and one too large for a datagram fail, and
// the host learns of it from the sent state only.
TEST_F(TwoHosts, MessagesGoBothWaysThroughKamailioWithTheirSentStates)
{
    uint32_t id = 0;
    ASSERT_EQ(module.messageSend(message("bob", acc, "hello bob"), &id), ORVN_OK);
    EXPECT_TRUE(waitForCall("onMessageSentState(" + std::to_string(id) + ",1,200 OK)")) << toldText();
    EXPECT_TRUE(peer->waitForLine(" sip:alice@127.0.0.1:" + std::to_string(kamailio->port()) + " hello bob"))
        << peer->output();
    // The text after the account id: bob is shown with the server's port, since his address
    // belongs to the server and not to the port of his process.
    const std::string echo = ",sip:bob@127.0.0.1:" + std::to_string(kamailio->port()) + ",echo:hello bob)";
    EXPECT_TRUE(waitFor([&](const std::string& call) {
        return call.rfind("onMessageIncoming(", 0) == 0 && call.find("," + std::to_string(acc) + echo) != std::string::npos;
    })) << toldText() << peer->output();
    // The peer prints the result code of its own send, 0 for success, followed by the message id.
    ASSERT_TRUE(peer->waitForLine("send 0 ")) << peer->output();
    const std::string out = peer->output();
    // "send 0 " has 7 characters, and the id behind it ends at the first character that is no
    // digit. The id is needed to find bob's sent state among his lines.
    const std::string echoId = std::to_string(std::stoul(out.substr(out.find("send 0 ") + 7)));
    EXPECT_NE(echoId, "0");
    EXPECT_TRUE(peer->waitForLine("sent " + echoId + " 1 200 OK")) << "bob's sent state\n" << peer->output();

    uint32_t nobody = 0;
    // The send itself succeeds, as the server's refusal arrives later; state 0 with the server's
    // reason is how the host learns of it.
    ASSERT_EQ(module.messageSend(message("nobody", acc, "anyone?"), &nobody), ORVN_OK);
    EXPECT_TRUE(waitForCall("onMessageSentState(" + std::to_string(nobody) + ",0,404 Not Found)")) << toldText();

    uint32_t large = 0;
    // 70000 bytes exceed the 65535 that the length field of a UDP datagram can express, yet the
    // export accepts the record. The wait is by prefix, as the reason text is not part of the
    // check, and longer because the failure may take its time.
    ASSERT_EQ(module.messageSend(message("bob", acc, std::string(70000, 'x')), &large), ORVN_OK);
    EXPECT_TRUE(waitForPrefix("onMessageSentState(" + std::to_string(large) + ",0,", 40s)) << toldText();
}

// alice watches carol's extension through the presence server (nobody
// registered carol: her calls go to a sipp callee): the created report, the
// NOTIFY bodies while no call runs and while a call to carol rings and is
// answered, a second watch of the same extension refused, then
// Subscription_Destroy ends it on the wire and frees its record.
TEST_F(TwoHosts, ABusyLampSubscriptionSeesTheNotifiesAndEndsWhenDestroyed)
{
    const std::string carol = "carol";
    uint32_t id = 0;
    ASSERT_EQ(module.subscriptionCreate(blf(carol, acc), &id), ORVN_OK);
    const std::string sid = std::to_string(id);
    // State 0 reports the subscription as created, with an empty text; 1 carries a NOTIFY body and
    // 2 reports the end.
    ASSERT_TRUE(waitForCall("onSubscriptionState(" + sid + ",0,)")) << toldText() << kamailio->log();
    // Builds a test for NOTIFY bodies of one subscription. The strings are captured by value
    // because the returned function is used after notifyOf has returned.
    const auto notifyOf = [](uint32_t subscription, const std::string& part) {
        const std::string start = "onSubscriptionState(" + std::to_string(subscription) + ",1,";
        return [start, part](const std::string& call) {
            return call.rfind(start, 0) == 0 && call.find(part) != std::string::npos;
        };
    };
    const auto notifyWith = [&](const std::string& part) { return notifyOf(id, part); };
    // Without a call the server sends a dialog-info document for carol
    // with no active dialog.
    ASSERT_TRUE(waitFor(notifyWith("dialog-info"))) << toldText() << kamailio->log();
    EXPECT_NE(told.back().find(carol + "@127.0.0.1"), std::string::npos) << told.back();
    // Without a running call there must be no confirmed dialog in the document.
    EXPECT_EQ(told.back().find("confirmed"), std::string::npos) << told.back();

    uint32_t again = 0;
    // A second watch is refused, yet the id is written, unlike for a bad record: the host can go
    // on with the subscription it already has.
    EXPECT_EQ(module.subscriptionCreate(blf(carol, acc), &again), ORVN_ERR_SUBSCR_EXISTS);
    EXPECT_EQ(again, id) << "the first subscription's id";

    // A call to carol through the server (sipp plays both ends).
    callee->start();
    // The callee must be listening before the caller starts, or the first INVITE would go to a
    // closed port.
    ASSERT_TRUE(callee->waitListening());
    SippOptions callerOptions;
    callerOptions.remotePort = kamailio->port();
    callerOptions.service = carol;
    // sipp takes the pause within a call in milliseconds here, so the call stays answered for 2
    // seconds and the confirmed state lasts long enough to be reported.
    callerOptions.extraArgs = {"-d", "2000"};
    callerOptions.timeout = 30s;
    callerOptions.name = "caller";
    Sipp caller(callerOptions);
    caller.start();
    EXPECT_TRUE(waitFor(notifyWith("<state>early</state>"))) << toldText() << kamailio->log();
    EXPECT_TRUE(waitFor(notifyWith("<state>confirmed</state>"))) << toldText() << kamailio->log();
    // Both ends must have completed their scenario, so the states seen above come from a call that
    // really ran from start to end.
    EXPECT_EQ(caller.wait(), 0) << caller.report();
    EXPECT_EQ(callee->wait(), 0) << callee->report();
    EXPECT_TRUE(waitFor(notifyWith("<state>terminated</state>"))) << toldText();

    // Marks where the calls after the destroy begin, so earlier NOTIFY bodies do not count as the
    // final one.
    const std::size_t before = told.size();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(module.subscriptionDestroy(id), ORVN_OK);
    ASSERT_TRUE(waitForPrefix("onSubscriptionState(" + sid + ",2,")) << toldText() << kamailio->log();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "the server's final NOTIFY, not a time-out";
    bool finalNotify = false;
    // The last call is left out, so the body must have a call behind it. With 6 calls before and 8
    // now, index 6 is tested and index 7 is not. Adding 1 to i also avoids the wrap-around that
    // subtracting from an empty size would give.
    for (std::size_t i = before; i + 1 < told.size(); ++i)
        finalNotify = finalNotify || told[i].rfind("onSubscriptionState(" + sid + ",1,", 0) == 0;
    EXPECT_TRUE(finalNotify) << "the terminating NOTIFY's body comes first\n" << toldText();

    // The terminated report took the record away: the same watch is new.
    uint32_t next = 0;
    // Had the old record stayed, this would answer that the subscription exists, as the second
    // watch did above.
    ASSERT_EQ(module.subscriptionCreate(blf(carol, acc), &next), ORVN_OK);
    EXPECT_NE(next, id);
    ASSERT_TRUE(waitForCall("onSubscriptionState(" + std::to_string(next) + ",0,)")) << toldText();
    // Bound to the new id, because the documents of the first subscription are still in told and
    // would match otherwise.
    ASSERT_TRUE(waitFor(notifyOf(next, "dialog-info"))) << toldText();
    ASSERT_EQ(module.subscriptionDestroy(next), ORVN_OK);
    EXPECT_TRUE(waitForPrefix("onSubscriptionState(" + std::to_string(next) + ",2,")) << toldText();
}

TEST_F(TwoHosts, AWatchTheServerRefusesIsReportedTerminated)
{
    uint32_t id = 0;
    // Creating succeeds because the server's refusal comes later, as a terminated report with the
    // reason text and without a created report being required first.
    ASSERT_EQ(module.subscriptionCreate(blf("refused", acc), &id), ORVN_OK);
    EXPECT_TRUE(waitForCall("onSubscriptionState(" + std::to_string(id) + ",2,Forbidden)")) << toldText();
    uint32_t again = 0;
    // A new subscription to the same extension is accepted after the refusal, and the second wait
    // uses its own id, so the first report cannot satisfy it.
    EXPECT_EQ(module.subscriptionCreate(blf("refused", acc), &again), ORVN_OK) << "its record is gone";
    EXPECT_TRUE(waitForCall("onSubscriptionState(" + std::to_string(again) + ",2,Forbidden)")) << toldText();
}

TEST(DisplayAddress, QuotedNameDecodedAddressBracketedPortLeftOutWhenZero)
{
    struct Row {
        const char* nameAddr;
        const char* text;
    };
    // Without a display name the address stands bare, with one it goes into angle brackets. A port
    // of 5062 is shown, a missing one reads as 0 and is left out. %20 is decoded while a plus sign
    // stays, and IPv6 hosts keep their square brackets.
    const Row rows[] = {
        {"<sip:bob@example.com>", "sip:bob@example.com"},
        {"\"Bob\" <sip:bob@example.com:5062>", "\"Bob\" <sip:bob@example.com:5062>"},
        {"\"Ann%20Smith\" <sip:ann@[::1]:5060>", "\"Ann Smith\" <sip:ann@[::1]:5060>"},
        {"\"a+b\" <sips:10.0.0.1>", "\"a+b\" <sips:10.0.0.1>"},
        {"<sip:[2001:db8::5]>", "sip:[2001:db8::5]"},
    };
    for (const Row& row : rows) {
        // The text goes through resiprocate's own parser, so the function gets the display name
        // and the address in the form a received header would give them.
        const resip::NameAddr address{resip::Data(row.nameAddr)};
        EXPECT_EQ(Orvane::OrvaneConvMgr::formatDisplayAddress(address.displayName(), address.uri()), row.text)
            << row.nameAddr;
    }
}

} // namespace
