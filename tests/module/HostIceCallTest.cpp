// Two C hosts, each in its own process, call each other through kamailio
// (registrar and record-routing proxy, which logs every INVITE's body) with
// ICE: host and server-reflexive candidates from coturn in the offer, the
// caller's updated offer after ICE names the selected pair, and each host
// hears the other's tone. Also an ICE host with one without ICE, DTLS-SRTP
// and Opus, and two hosts in network namespaces of the test's own that
// cannot reach each other directly, so that only coturn's relayed
// candidates connect them.

#include "support/ChildProcess.h"
#include "support/Coturn.h"
#include "support/FreePort.h"
#include "support/HostProcess.h"
#include "support/Kamailio.h"
#include "support/NetNamespace.h"
#include "support/RecordedTone.h"
#include "support/TempDir.h"

#include "support/AudioHelpers.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace orvane::testsupport;
using namespace std::chrono_literals;
namespace mt = orvane::mediatest;

// Two host processes register with kamailio and call each other, and the outcome is read from
// three places: the events in each host's transcript, the INVITE bodies in kamailio's log and the
// tone in each host's recording. HostIceCalls supplies the steps, used in the order startServers,
// settings with registerHost, connect, expectTonesBothWays, hangUp, because settings reads the
// running servers' addresses and the later steps need the call ids from connect. The parameterised
// test runs them on loopback for each row of kHostIceRows. The relay test starts each host from a
// HostIceNamespaceThread, since a process inherits the network namespace of the thread that starts
// it.
constexpr double kAliceTone = 1000;
// The tones differ so that a host hearing only itself fails: alice's recording is searched for 600
// Hz and bob's for 1000 Hz. Both lie well below the 4 kHz that PCMU can carry.
constexpr double kBobTone = 600;
constexpr const char* kIcePassword = "host-ice-call-secret";

// kamailio's own config with record-routing (so that the updated offer goes
// through it too) and every INVITE body in its log.
std::string iceProxyConfig(const KamailioOptions& options, const std::filesystem::path& db)
{
    std::string c = Kamailio::makeConfig(options, db);
    // Inserts text behind the first occurrence of a mark in the generated config. A missing mark
    // throws, so a change in makeConfig shows up here instead of as an INVITE that is silently not
    // logged.
    const auto insertAfter = [&](const std::string& mark, const std::string& text) {
        const std::size_t at = c.find(mark);
        if (at == std::string::npos)
            throw std::runtime_error("kamailio config: no " + mark);
        c.insert(at + mark.size(), text);
    };
    // Sits at the top of the route, so an INVITE is logged before any later branch can answer or
    // relay it. inviteBodies() splits the log at the INVITE-BODY mark, so the two have to change
    // together.
    insertAfter("request_route {\n", "\tif (is_method(\"INVITE\")) {\n\t\txlog(\"L_ALERT\", \"INVITE-BODY $rb\\n\");\n\t}\n");
    // Requests inside a dialog carry a To tag. Those that follow the recorded route, such as the
    // updated offer and the BYE, are relayed here, and the exit keeps them out of the rest of the
    // block.
    insertAfter("\tif (has_totag()) {\n", "\t\tif (loose_route()) {\n\t\t\tt_relay();\n\t\t\texit;\n\t\t}\n");
    const std::string lookup = "\tif (!lookup(\"location\")) {\n\t\tsl_send_reply(\"404\"";
    // The last location lookup is the one wanted, and record_route() goes in front of it so that
    // the header is added before the request is relayed. Without it the hosts would send the
    // updated offer directly to each other and it would be missing from the log.
    const std::size_t at = c.rfind(lookup);
    if (at == std::string::npos)
        throw std::runtime_error("kamailio config: no lookup");
    c.insert(at, "\trecord_route();\n");
    return c;
}

// A thread that lives in a network namespace of its own and runs what it is
// given there; the host processes it starts live there too.
class HostIceNamespaceThread {
public:
    HostIceNamespaceThread()
        : thread_([this] { loop(); })
    {
        // run() waits, so ns and tid are set when the constructor returns. The namespace is made
        // on the new thread because entering one affects the calling thread alone.
        run([this] {
            ns = std::make_unique<NetNamespace>();
            // The thread's own id and not the process id: the relay test uses it to name this
            // namespace when it moves an interface in, and the process id would name the main
            // thread's namespace.
            tid = static_cast<pid_t>(::syscall(SYS_gettid));
        });
    }
    ~HostIceNamespaceThread()
    {
        // The host goes before the namespace it lives in, and both are destroyed on the thread
        // that made them.
        run([this] {
            host.reset();
            ns.reset();
        });
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    HostIceNamespaceThread(const HostIceNamespaceThread&) = delete;
    HostIceNamespaceThread& operator=(const HostIceNamespaceThread&) = delete;

    // Runs work on the namespace thread and blocks until it is done, so work may capture the
    // caller's locals by reference. An exception from it is rethrown here by get(). It must not be
    // called from the namespace thread itself, which would then wait for its own loop.
    void run(std::function<void()> work)
    {
        std::packaged_task<void()> task(std::move(work));
        auto finished = task.get_future();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            tasks_.push(std::move(task));
        }
        wake_.notify_one();
        finished.get();
    }

    // Set and reset inside run(). The caller reads these members after run() has returned, and the
    // future it waited on orders the accesses.
    std::unique_ptr<NetNamespace> ns;
    std::unique_ptr<HostProcess> host;
    pid_t tid = 0;

private:
    void loop()
    {
        for (;;) {
            std::packaged_task<void()> task;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return done_ || !tasks_.empty(); });
                // Leaves only once the queue is empty, so work queued before done_ was set still
                // runs.
                if (tasks_.empty())
                    return;
                task = std::move(tasks_.front());
                tasks_.pop();
            }
            // Runs with the mutex released, so the task may take its time without blocking a
            // caller that queues another.
            task();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::queue<std::packaged_task<void()>> tasks_;
    bool done_ = false;
    std::thread thread_; // last: starts once the rest exists
};

// One side's media settings: ice on or off, its server ("stun" or "turn"
// with coturn, or none), its secure media and codecs.
struct HostIceSide {
    // The defaults describe a host with ICE, STUN and plain PCMU, which is what an empty {} in the
    // rows stands for.
    bool ice = true;
    // Text other than "stun" or "turn", such as the "" in the rows, adds no server to the
    // settings.
    const char* server = "stun";
    const char* srtp = "none";
    const char* codecs = "pcmu,telephone-event";
};

struct HostIceRow {
    // Becomes part of the test's name, so it has to be unique and made of letters and digits.
    const char* name;
    HostIceSide alice;
    HostIceSide bob;
    std::vector<std::string> inOffer; // texts of alice's first INVITE body
    // When false, the test instead checks that no second INVITE follows.
    bool reoffer; // alice offers again after ICE
};

class HostIceCalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so startServers can count on both
        // programs being present.
        if (!Kamailio::binary())
            GTEST_SKIP() << Kamailio::kMissing;
        if (!Coturn::binary())
            GTEST_SKIP() << Coturn::kMissing;
        aliceTone = (files / "alice.mp3").string();
        bobTone = (files / "bob.mp3").string();
        mt::writeFile(aliceTone, mt::encodeMp3(mt::sine(kAliceTone, 8000, 48000 * 30)));
        mt::writeFile(bobTone, mt::encodeMp3(mt::sine(kBobTone, 8000, 48000 * 30)));
    }

    // kamailio and coturn on `address` (both started by the calling thread,
    // so in its namespace).
    void startServers(const std::string& address)
    {
        KamailioOptions o;
        o.host = address;
        o.tcp = false;
        o.port = freePort(Protocol::Udp, address);
        o.users = {{"alice", kIcePassword}, {"bob", kIcePassword}};
        // The config is generated from o, so host, port and users have to be filled in before this
        // line.
        o.config = iceProxyConfig(o, "@DB_DIR@");
        kamailio = std::make_unique<Kamailio>(o);
        kamailio->start();
        CoturnOptions c;
        c.host = address;
        coturn = std::make_unique<Coturn>(c);
        coturn->start();
    }

    // `port` 0: a free one on loopback.
    std::vector<std::pair<std::string, std::string>> settings(const std::string& user, const HostIceSide& side,
                                                              const std::string& bind, uint16_t port = 0)
    {
        // Needs startServers first, since the addresses of kamailio and coturn are read from the
        // running objects. A port of 0 is replaced by one that is free on the bind address, looked
        // up in the calling thread's namespace.
        std::vector<std::pair<std::string, std::string>> s = {
            {"server", kamailio->host() + ":" + std::to_string(kamailio->port())},
            {"extension", user},
            {"password", kIcePassword},
            {"bind", bind},
            {"port", std::to_string(port != 0 ? port : freePort(Protocol::Udp, bind))},
            {"expire", "60"},
            {"ice", side.ice ? "on" : "off"},
            {"srtp", side.srtp},
            {"audiocodecs", side.codecs},
            {"loglevel", "0"},
        };
        const std::string server = coturn->options().host + ":" + std::to_string(coturn->port());
        // The field is a const char*, so it is made a std::string to compare the text and not the
        // pointers. "stun" adds one setting, "turn" adds three with the credentials, and both
        // point at the same coturn.
        if (std::string(side.server) == "stun")
            s.emplace_back("stun", server);
        if (std::string(side.server) == "turn") {
            s.emplace_back("turn", server);
            s.emplace_back("turnuser", coturn->options().user);
            s.emplace_back("turnpassword", coturn->options().password);
        }
        return s;
    }

    static void registerHost(HostProcess& host, const std::vector<std::pair<std::string, std::string>>& s)
    {
        const HostReply reply = host.start(s);
        ASSERT_TRUE(reply.answered && reply.result == 0) << reply.line << host.transcript();
        // The start reply gives the account id, and the event has to name that id with state 0.
        // Waiting for it matters because a call to a user who is not registered yet would get the
        // proxy's 404.
        ASSERT_TRUE(host.waitFor("onAccountRegState " + std::to_string(reply.value) + " 0", 15s))
            << host.transcript();
    }

    // alice calls bob, bob answers; both call ids once connected.
    std::pair<unsigned long, unsigned long> connect(HostProcess& alice, HostProcess& bob)
    {
        // The function returns a value, so it can only use EXPECT. When no call reaches bob it
        // returns {0, 0}, and callers test bobCall against 0 before going on.
        const HostReply call = alice.command("call bob");
        EXPECT_TRUE(call.answered && call.result == 0) << call.line << alice.transcript();
        const auto incoming = bob.waitFor("onCallIncoming ", 15s);
        EXPECT_TRUE(incoming) << bob.transcript() << kamailio->log();
        if (!incoming)
            return {0, 0};
        // The second word of the event is the id: "onCallIncoming 7 ..." gives 7. The ids come
        // from separate processes, so the two sides of one call can have different numbers and
        // both are returned.
        const unsigned long bobCall = std::stoul(hostWords(*incoming)[1]);
        const HostReply answer = bob.command("answer " + std::to_string(bobCall));
        EXPECT_TRUE(answer.answered && answer.result == 0) << answer.line;
        EXPECT_TRUE(alice.waitFor("onCallConnected " + std::to_string(call.value), 15s)) << alice.transcript();
        EXPECT_TRUE(bob.waitFor("onCallConnected " + std::to_string(bobCall), 15s)) << bob.transcript();
        return {call.value, bobCall};
    }

    // Each plays its tone and records the call; each must hear the other's.
    void expectTonesBothWays(HostProcess& alice, unsigned long aliceCall, HostProcess& bob, unsigned long bobCall)
    {
        const std::string aliceHeard = (files / "alice-heard.mp3").string();
        const std::string bobHeard = (files / "bob-heard.mp3").string();
        // Both tones are started before either recording, so each recording falls within the time
        // the other side is playing.
        EXPECT_EQ(alice.command("play " + std::to_string(aliceCall) + " " + aliceTone + " 1").result, 0);
        EXPECT_EQ(bob.command("play " + std::to_string(bobCall) + " " + bobTone + " 1").result, 0);
        EXPECT_EQ(alice.command("record " + std::to_string(aliceCall) + " " + aliceHeard).result, 0);
        EXPECT_EQ(bob.command("record " + std::to_string(bobCall) + " " + bobHeard).result, 0);
        std::this_thread::sleep_for(2500ms);
        EXPECT_EQ(alice.command("stoprecord " + std::to_string(aliceCall)).result, 0);
        EXPECT_EQ(bob.command("stoprecord " + std::to_string(bobCall)).result, 0);
        std::this_thread::sleep_for(300ms);
        // A mixed recording can hold the host's own tone as well, so each file is searched for the
        // frequency of the other side.
        const RecordedTone atAlice = recordedTone(aliceHeard, kBobTone, RecordedSide::Mixed, 1.0);
        const RecordedTone atBob = recordedTone(bobHeard, kAliceTone, RecordedSide::Mixed, 1.0);
        EXPECT_TRUE(atAlice.holds()) << atAlice.describe() << alice.transcript();
        EXPECT_TRUE(atBob.holds()) << atBob.describe() << bob.transcript();
    }

    // The INVITE bodies kamailio logged, in order.
    std::vector<std::string> inviteBodies() const
    {
        std::vector<std::string> bodies;
        const std::string log = kamailio->log();
        // Each piece runs from one mark to the next, or to the end of the log. With marks at 100
        // and 900 in a log of 1500 characters, the pieces are 100 to 899 and 900 to 1499. A piece
        // can therefore also hold other log lines that follow the body, so callers search it for
        // texts and do not compare it whole.
        for (std::size_t at = log.find("INVITE-BODY "); at != std::string::npos;
             at = log.find("INVITE-BODY ", at + 1)) {
            const std::size_t end = log.find("INVITE-BODY ", at + 1);
            bodies.push_back(log.substr(at, end == std::string::npos ? std::string::npos : end - at));
        }
        return bodies;
    }

    bool waitForInvites(std::size_t count, std::chrono::seconds limit = 10s) const
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // Reads the whole log again every 50 ms. More INVITEs than asked for also count as
        // success, so a test that wants an exact number has to check the size itself.
        while (inviteBodies().size() < count) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    void hangUp(HostProcess& alice, unsigned long aliceCall, HostProcess& bob, unsigned long bobCall)
    {
        // alice ends the call, and bob's own terminated event shows that her BYE reached him. Each
        // side is asked about its own id.
        EXPECT_EQ(alice.command("hangup " + std::to_string(aliceCall)).result, 0);
        EXPECT_TRUE(alice.waitFor("onCallTerminated " + std::to_string(aliceCall), 10s)) << alice.transcript();
        EXPECT_TRUE(bob.waitFor("onCallTerminated " + std::to_string(bobCall), 10s)) << bob.transcript();
    }

    // Declared first and so destroyed last, after both servers. The hosts belong to the test
    // bodies and are gone before the fixture is.
    TempDir files{"orvane-host-ice-files"};
    std::string aliceTone;
    std::string bobTone;
    std::unique_ptr<Kamailio> kamailio;
    std::unique_ptr<Coturn> coturn;
};

// Only the row test needs a parameter. The relay test uses the base fixture with TEST_F, which a
// parameterised fixture does not allow.
class HostIceCallRows : public HostIceCalls, public ::testing::WithParamInterface<HostIceRow> {
};

// The updated offer depends on the caller alone: reoffer is true in the rows where alice has ICE
// and false where she has not, whatever bob's setting is.
const HostIceRow kHostIceRows[] = {
    {"IceWithStunOnBoth", {}, {}, {"a=ice-ufrag:", " typ host", " typ srflx raddr "}, true},
    {"IceDtlsOpus",
     {true, "stun", "dtls", "opus,pcmu,telephone-event"},
     {true, "stun", "dtls", "opus,pcmu,telephone-event"},
     {"UDP/TLS/RTP/SAVP", "a=fingerprint:sha-256 ", " opus/48000/2", " typ srflx "},
     true},
    // The caller's ICE completes on the plain pair: it offers that again.
    {"IceCallerNoIceCallee", {}, {false, "", "none", "pcmu,telephone-event"}, {" typ host"}, true},
    {"NoIceCallerIceCallee", {false, "", "none", "pcmu,telephone-event"}, {}, {"m=audio "}, false},
    {"DtlsOpusWithoutIce",
     {false, "", "dtls", "opus,pcmu,telephone-event"},
     {false, "", "dtls", "opus,pcmu,telephone-event"},
     {"UDP/TLS/RTP/SAVP", "a=fingerprint:sha-256 ", " opus/48000/2"},
     false},
};
// The row's name ends the test's name, as in
// Media/HostIceCallRows.CandidatesChecksUpdatedOfferAndAudio/IceDtlsOpus.
INSTANTIATE_TEST_SUITE_P(Media, HostIceCallRows, ::testing::ValuesIn(kHostIceRows),
                         [](const ::testing::TestParamInfo<HostIceRow>& info) { return info.param.name; });

TEST_P(HostIceCallRows, CandidatesChecksUpdatedOfferAndAudio)
{
    const HostIceRow& row = GetParam();
    startServers("127.0.0.1");
    HostProcess alice(ORVANE_CALL_HOST, "alice");
    HostProcess bob(ORVANE_CALL_HOST, "bob");
    registerHost(alice, settings("alice", row.alice, "127.0.0.1"));
    registerHost(bob, settings("bob", row.bob, "127.0.0.1"));
    const auto [aliceCall, bobCall] = connect(alice, bob);
    ASSERT_NE(bobCall, 0u);
    ASSERT_TRUE(waitForInvites(1));
    const std::string offer = inviteBodies().front();
    for (const std::string& text : row.inOffer)
        EXPECT_NE(offer.find(text), std::string::npos) << text << "\n" << offer;
    // This attribute names the peer's side of a selected pair, and at the first offer no pair has
    // been selected yet.
    EXPECT_EQ(offer.find("a=remote-candidates"), std::string::npos) << offer;
    // A host without ICE writes no ICE attribute.
    if (!row.alice.ice) {
        EXPECT_EQ(offer.find("a=ice-"), std::string::npos) << offer;
    }
    if (row.reoffer) {
        ASSERT_TRUE(waitForInvites(2)) << kamailio->log();
        const std::string update = inviteBodies()[1];
        // The 1 is the component id, which is RTP.
        EXPECT_NE(update.find("a=remote-candidates:1 "), std::string::npos) << update;
    } else {
        // An INVITE that must not come cannot be waited for, so the test allows one second for it
        // and then expects the first one to be alone.
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(inviteBodies().size(), 1u) << kamailio->log();
    }
    // Checked after the updated offer, so the tones also show that the audio survives that second
    // exchange.
    expectTonesBothWays(alice, aliceCall, bob, bobCall);
    hangUp(alice, aliceCall, bob, bobCall);
}

// alice and bob in namespaces of their own, each joined by a veth pair to
// the test's namespace with kamailio and coturn on 10.27.1.1; that namespace
// forwards nothing, so neither host's candidates reach the other: only
// coturn's relayed candidates connect the call.
TEST_F(HostIceCalls, RelayedCandidatesConnectHostsThatCannotReachEachOther)
{
    if (!findProgram("unshare"))
        GTEST_SKIP() << "unshare (util-linux) not found";
    // Entered by the test's own thread, so the servers that startServers launches below live in
    // this namespace.
    NetNamespace serverNs;
    if (!serverNs.entered())
        GTEST_SKIP() << serverNs.error();
    HostIceNamespaceThread aliceNs;
    HostIceNamespaceThread bobNs;
    ASSERT_TRUE(aliceNs.ns && aliceNs.ns->entered());
    ASSERT_TRUE(bobNs.ns && bobNs.ns->entered());
    // near stays in the servers' namespace with serverAddress, and far moves into the host's
    // namespace with hostAddress.
    struct Wire {
        HostIceNamespaceThread* side;
        const char* near;
        const char* far;
        const char* serverAddress;
        const char* hostAddress;
    };
    // The two wires are separate /24 networks, so alice and bob share no link and each has the
    // servers' namespace as its only neighbour.
    const Wire wires[] = {{&aliceNs, "va0", "va1", "10.27.1.1/24", "10.27.1.2/24"},
                          {&bobNs, "vb0", "vb1", "10.27.2.1/24", "10.27.2.2/24"}};
    for (const Wire& w : wires) {
        ASSERT_EQ(serverNs.ip({"link", "add", w.near, "type", "veth", "peer", "name", w.far}), "");
        // Both ends are created in the servers' namespace. The far end has to move before it is
        // configured, because its new namespace cannot see it earlier and a move drops its
        // addresses.
        ASSERT_EQ(serverNs.ip({"link", "set", w.far, "netns", std::to_string(w.side->tid)}), "");
        // Without an address generation mode the kernel gives the link no IPv6 link-local address,
        // which leaves the IPv4 one as the only address on it. The mode has to be set before the
        // link comes up.
        ASSERT_EQ(serverNs.ipBatch({std::string("link set ") + w.near + " addrgenmode none",
                                    std::string("addr add ") + w.serverAddress + " dev " + w.near,
                                    std::string("link set ") + w.near + " up"}),
                  "");
        // Carried out of the lambda and checked on the test's thread, since a failed ASSERT inside
        // the lambda would leave only the lambda.
        std::string error;
        w.side->run([&] {
            const std::string gateway = std::string(w.serverAddress).substr(0, std::string(w.serverAddress).find('/'));
            error = w.side->ns->ipBatch({std::string("link set ") + w.far + " addrgenmode none",
                                         std::string("addr add ") + w.hostAddress + " dev " + w.far,
                                         std::string("link set ") + w.far + " up", "route add default via " + gateway});
        });
        ASSERT_EQ(error, "");
    }
    startServers("10.27.1.1");
    const HostIceSide relayed{true, "turn", "none", "pcmu,telephone-event"};
    // Built on the namespace thread so that the child process starts in that namespace.
    aliceNs.run([&] { aliceNs.host = std::make_unique<HostProcess>(ORVANE_CALL_HOST, "alice"); });
    bobNs.run([&] { bobNs.host = std::make_unique<HostProcess>(ORVANE_CALL_HOST, "bob"); });
    HostProcess& alice = *aliceNs.host;
    HostProcess& bob = *bobNs.host;
    // The port is given because the search for a free one would run on this thread, whose
    // namespace does not have the host's address. Both hosts can use 5070, as their namespaces are
    // separate.
    registerHost(alice, settings("alice", relayed, "10.27.1.2", 5070));
    registerHost(bob, settings("bob", relayed, "10.27.2.2", 5070));
    const auto [aliceCall, bobCall] = connect(alice, bob);
    ASSERT_NE(bobCall, 0u);
    ASSERT_TRUE(waitForInvites(2)) << kamailio->log();
    const std::string offer = inviteBodies().front();
    EXPECT_NE(offer.find(" typ relay raddr "), std::string::npos) << offer;
    // alice still offers her own address next to the relayed one, so the call has to get past a
    // candidate that bob cannot reach.
    EXPECT_NE(offer.find(" 10.27.1.2 "), std::string::npos) << offer;
    // bob's side of the selected pair is one of coturn's relayed addresses.
    const std::string update = inviteBodies()[1];
    EXPECT_NE(update.find("a=remote-candidates:1 10.27.1.1 "), std::string::npos) << update;
    expectTonesBothWays(alice, aliceCall, bob, bobCall);
    hangUp(alice, aliceCall, bob, bobCall);
    // The hosts end on their own threads while the servers are still up.
    aliceNs.run([&] { aliceNs.host.reset(); });
    bobNs.run([&] { bobNs.host.reset(); });
    // The servers are fixture members and would outlive serverNs, a local of this test, so they
    // are shut down here while their namespace still exists.
    coturn.reset();
    kamailio.reset();
}

} // namespace
