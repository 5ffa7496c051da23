// The account operations over a real user agent, against kamailio on
// loopback: registration over UDP, TCP and TLS, the registrar's refusal, a
// registrar that comes back, the transport and port rules, and bad input
// that must leave everything as it was. The user agent's processing thread
// plays the module's event side: it writes the reported states into the
// registry under the same mutex the "host" holds for each operation.
#include "AccountOperations.h"
#include "LogCapture.h"
#include "ModuleRegistry.h"
#include "UserAgentFixture.hxx"

#include "orvane.h"
#include "support/FreePort.h"
#include "support/Kamailio.h"
#include "support/ProcFs.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

using namespace Orvane;
using namespace orvane::testsupport;
using recon::ConversationProfileHandle;

namespace {

// The module's side of the user agent's reports, reduced to the registry.
class ModuleSideUserAgent : public recon::test::TestUserAgent {
public:
    ModuleSideUserAgent(std::mutex& mutex, ModuleRegistry& registry,
                        std::shared_ptr<recon::UserAgentMasterProfile> profile, std::function<uint64_t()> clock)
        : TestUserAgent(nullptr, std::move(profile), nullptr, std::move(clock))
        , mutex(mutex)
        , registry(registry)
    {
        unregisterAtShutdown = false;
    }

    void onRegistrationSuccess(ConversationProfileHandle id, const resip::SipMessage& response) override
    {
        report(id, RegStateValue::Registered, response);
    }
    void onRegistrationFailure(ConversationProfileHandle id, const resip::SipMessage& response) override
    {
        report(id, RegStateValue::Failed, response);
    }
    void onRegistrationRemoved(ConversationProfileHandle id, const resip::SipMessage& response) override
    {
        report(id, RegStateValue::Removed, response);
    }
    void onTransportCreated(recon::TransportHandle id, int port) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        registry.setTransportBoundPort(id, static_cast<uint32_t>(port));
    }
    void accUpdate(ConversationProfileHandle id, recon::AccDataPtr settings) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        TestUserAgent::accUpdate(id, std::move(settings));
    }

    // Under the mutex: the status code of each account's last report.
    std::map<ConversationProfileHandle, int> lastStatus;

private:
    void report(ConversationProfileHandle id, uint8_t state, const resip::SipMessage& response)
    {
        std::lock_guard<std::mutex> lock(mutex);
        registry.setRegState(id, state);
        lastStatus[id] = response.header(resip::h_StatusLine).statusCode();
    }

    std::mutex& mutex;
    ModuleRegistry& registry;
};

class AccountOperationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings.brandName = "OrvaneTest";
        auto master = recon::test::loopbackProfile();
        ua = std::make_unique<ModuleSideUserAgent>(mutex, registry, master, [this] { return now.load(); });
        ua->startStackThread();
        processing = std::thread([this] {
            while (!stopProcessing)
                ua->process(10);
        });
        accounts = std::make_unique<AccountOperations>(registry, *ua, settings);
    }

    void TearDown() override
    {
        if (!ua)
            return;
        ua->shutdown();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!ua->isShutDown() && std::chrono::steady_clock::now() < limit) {
            advance(2); // a forced shutdown is due 1.5 s after the graceful one
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stopProcessing = true;
        processing.join();
        EXPECT_TRUE(ua->isShutDown());
        ua->stopStackThread();
        ua.reset();
    }

    // False when kamailio is not installed (the test is skipped).
    bool startRegistrar()
    {
        if (!Kamailio::binary())
            return false;
        KamailioOptions o;
        o.users = {{"alice", "secret"}, {"bob", "secret"}};
        if (Kamailio::tlsModule()) {
            o.tlsPort = freePort(Protocol::Tcp);
            const auto files = resip::test::writeServerPki(pki, "Orvane Test Root");
            caFile = files.caFile;
            o.tlsCertificate = files.certFile;
            o.tlsPrivateKey = files.keyFile;
        }
        kamailio = std::make_unique<Kamailio>(o);
        kamailio->start();
        return true;
    }

    // An account of `user` at the registrar over `protocol` (0 UDP, 1 TCP, 2 TLS).
    std::unique_ptr<AccData> accountFor(const std::string& user, uint8_t protocol, const std::string& password = "secret")
    {
        auto a = std::make_unique<AccData>();
        const uint16_t port = protocol == 2 ? kamailio->tlsPort() : kamailio->port();
        a->sipServer.set("127.0.0.1:" + std::to_string(port));
        a->sipExtension.set(user);
        a->sipPassword.set(password);
        a->transpProtocol.set(protocol);
        a->transpBindAddr.set("127.0.0.1");
        a->transpPort.set(freePort(protocol == 0 ? Protocol::Udp : Protocol::Tcp));
        if (protocol == 2)
            a->transpTlsCaCert.set(caFile);
        a->expireTime.set(60);
        return a;
    }

    // An account that does not register.
    std::unique_ptr<AccData> quietAccount(const std::string& user, uint8_t protocol, uint16_t port = 0)
    {
        auto a = std::make_unique<AccData>();
        a->sipServer.set("127.0.0.1");
        a->sipExtension.set(user);
        a->transpProtocol.set(protocol);
        a->transpBindAddr.set("127.0.0.1");
        a->transpPort.set(port);
        a->expireTime.set(0);
        return a;
    }

    int32_t add(std::unique_ptr<AccData> a, uint32_t& id)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return accounts->add(std::move(a), id);
    }

    template <class Work>
    auto locked(Work&& work)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return work();
    }

    uint8_t regState(uint32_t id)
    {
        uint8_t state = 99;
        locked([&] { return accounts->getRegState(id, state); });
        return state;
    }

    // Real time, short: the user agent answers in milliseconds on loopback.
    bool waitState(uint32_t id, uint8_t state)
    {
        const auto limit = std::chrono::steady_clock::now() + recon::test::Watchdog;
        while (regState(id) != state) {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    void advance(int seconds)
    {
        now += static_cast<uint64_t>(seconds) * 1000;
        ua->wakeStack();
    }

    int lastStatus(uint32_t id)
    {
        return locked([&] { return ua->lastStatus.count(id) ? ua->lastStatus[id] : 0; });
    }

    std::string why() { return kamailio ? kamailio->log() : std::string(); }

    std::atomic<uint64_t> now{1000000};
    std::mutex mutex; // the module mutex
    IniData settings;
    ModuleRegistry registry{[this] { return now.load(); }};
    std::unique_ptr<ModuleSideUserAgent> ua;
    std::unique_ptr<AccountOperations> accounts;
    std::thread processing;
    std::atomic<bool> stopProcessing{false};
    TempDir pki{"orvane-account-pki"};
    std::string caFile;
    std::unique_ptr<Kamailio> kamailio;
};

// Added -> registered, seen through the state query; unregistered ->
// removed; deleted -> unknown, with its transport record gone.
TEST_F(AccountOperationsTest, AccountLifeOverUdpTcpAndTls)
{
    if (!startRegistrar())
        GTEST_SKIP() << Kamailio::kMissing;
    const struct {
        const char* name;
        uint8_t protocol;
    } rows[] = {{"UDP", 0}, {"TCP", 1}, {"TLS", 2}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.protocol == 2 && !Kamailio::tlsModule()) {
            ADD_FAILURE() << "kamailio's TLS module is missing (Debian package kamailio-tls-modules)";
            continue;
        }
        uint32_t id = 0;
        ASSERT_EQ(add(accountFor("alice", row.protocol), id), ORVN_OK);
        ASSERT_NE(id, 0u);
        const uint32_t transportId = locked([&] { return registry.accounts.at(id).transportId; });
        EXPECT_EQ(locked([&] { return registry.transports.at(transportId).protocol; }), row.protocol);
        ASSERT_TRUE(waitState(id, RegStateValue::Registered)) << "state " << int(regState(id)) << "\n" << why();
        EXPECT_EQ(lastStatus(id), 200);
        EXPECT_NE(locked([&] { return registry.transports.at(transportId).boundPort; }), 0u)
            << "the bound port was reported";

        EXPECT_EQ(locked([&] { return accounts->unRegister(id); }), ORVN_OK);
        ASSERT_TRUE(waitState(id, RegStateValue::Removed)) << why();

        EXPECT_EQ(locked([&] { return accounts->remove(id); }), ORVN_OK);
        uint8_t state = 0;
        EXPECT_EQ(locked([&] { return accounts->getRegState(id, state); }), ORVN_ERR_ACCOUNT_NOT_FOUND);
        EXPECT_EQ(state, RegStateValue::InProgress);
        EXPECT_FALSE(locked([&] { return registry.transports.count(transportId); })) << "its own transport goes";
    }
}

TEST_F(AccountOperationsTest, WrongPasswordFailsWithTheRegistrarsCode)
{
    if (!startRegistrar())
        GTEST_SKIP() << Kamailio::kMissing;
    LogCapture log;
    uint32_t id = 0;
    ASSERT_EQ(add(accountFor("alice", 0, "wrong-pass-123"), id), ORVN_OK);
    ASSERT_TRUE(waitState(id, RegStateValue::Failed)) << why();
    EXPECT_EQ(lastStatus(id), 403);
    for (const auto& [level, text] : LogCapture::lines())
        EXPECT_EQ(text.find("wrong-pass-123"), std::string::npos) << "the password is never logged: " << text;
}

// The registrar goes away: the next REGISTER fails over its lost connection,
// and the account is paced back in short steps, so it registers again soon
// after the registrar is back instead of at its retry time (two minutes).
// The stack runs on a fake clock, which moves only when told.
TEST_F(AccountOperationsTest, RegistrarStoppedAndStartedAgainIsRegisteredAgainBeforeTheRetryTime)
{
    if (!startRegistrar())
        GTEST_SKIP() << Kamailio::kMissing;
    uint32_t id = 0;
    ASSERT_EQ(add(accountFor("alice", 1), id), ORVN_OK);
    ASSERT_TRUE(waitState(id, RegStateValue::Registered)) << why();

    kamailio->stop();
    // A REGISTER written before the stack has seen the connection close would
    // wait for its response until Timer F, and the fake clock stands still.
    const auto closing = std::chrono::steady_clock::now() + recon::test::Watchdog;
    while (tcpConnectedTo(kamailio->port()) && std::chrono::steady_clock::now() < closing)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(tcpConnectedTo(kamailio->port())) << "the connection to the registrar is closed";
    advance(2); // past the one-second guard of register requests
    EXPECT_EQ(locked([&] { return accounts->registerAccount(id, 60); }), ORVN_OK);
    // Refused at once over TCP, so the clock has not moved since; unless the
    // reconnect, made from our listening port like the lost connection, meets
    // that connection's TIME_WAIT at the registrar's end: then it waits for
    // the kernel's SYN retry and is still in progress when the registrar is
    // back.
    if (waitState(id, RegStateValue::Failed))
        EXPECT_EQ(lastStatus(id), 503);
    else
        EXPECT_EQ(regState(id), RegStateValue::InProgress) << "status " << lastStatus(id) << "\n" << why();

    kamailio->start();
    int seconds = 0;
    // One fake second per 50 ms keeps a slow (sanitizer) build's real round
    // trips from letting the fake clock run past the transaction timers.
    while (regState(id) != RegStateValue::Registered && seconds < 300) {
        advance(1);
        seconds += 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(regState(id), RegStateValue::Registered) << why();
    EXPECT_LT(seconds, 120) << "well before the retry time";
    EXPECT_EQ(lastStatus(id), 200);
}

TEST_F(AccountOperationsTest, SharedUdpAndPortRules)
{
    LogCapture log;
    settings.shareUdpTransport = 1;
    uint32_t udp1 = 0, udp2 = 0, tcp1 = 0, tcp2 = 0, tcp3 = 0;
    ASSERT_EQ(add(quietAccount("u1", 0), udp1), ORVN_OK);
    ASSERT_EQ(add(quietAccount("u2", 0), udp2), ORVN_OK);
    const uint32_t sharedId = locked([&] { return registry.accounts.at(udp1).transportId; });
    EXPECT_EQ(locked([&] { return registry.accounts.at(udp2).transportId; }), sharedId);
    EXPECT_EQ(locked([&] { return registry.transports.size(); }), 1u);
    const uint16_t randomPort = locked([&] { return registry.transports.at(sharedId).port; });
    EXPECT_GE(randomPort, 5060);
    EXPECT_LE(randomPort, 65059);
    EXPECT_EQ(locked([&] { return registry.accounts.at(udp1).regState; }), RegStateValue::Removed);

    // Two TCP accounts on one port: the second moves on only once the first
    // one's bound port is known.
    const uint16_t port = freePort(Protocol::Tcp);
    locked([&] {
        EXPECT_EQ(accounts->add(quietAccount("t1", 1, port), tcp1), ORVN_OK);
        EXPECT_EQ(accounts->add(quietAccount("t2", 1, port), tcp2), ORVN_OK);
        EXPECT_EQ(registry.transports.at(registry.accounts.at(tcp2).transportId).port, port)
            << "no bound port reported yet";
        return 0;
    });
    const uint32_t tcpTransport = locked([&] { return registry.accounts.at(tcp1).transportId; });
    const auto limit = std::chrono::steady_clock::now() + recon::test::Watchdog;
    while (locked([&] { return registry.transports.at(tcpTransport).boundPort; }) != port
           && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const uint32_t tcp2Transport = locked([&] { return registry.accounts.at(tcp2).transportId; });
    while (locked([&] { return registry.transports.at(tcp2Transport).boundPort; }) == 0
           && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(add(quietAccount("t3", 1, port), tcp3), ORVN_OK);
    locked([&] {
        // Past every port a TCP transport is bound to, from the one asked for.
        uint16_t expected = port;
        while (registry.transports.at(tcpTransport).boundPort == expected
               || registry.transports.at(tcp2Transport).boundPort == expected)
            ++expected;
        EXPECT_GT(expected, port);
        EXPECT_EQ(registry.transports.at(registry.accounts.at(tcp3).transportId).port, expected);
        return 0;
    });
    // The second UDP account's line names the random port written into its
    // record, although it made no transport.
    const std::string mark = "Added account: u2@127.0.0.1/|";
    int logged = -1;
    for (const auto& [level, text] : LogCapture::lines())
        if (const auto at = text.find(mark); level == 2 && at != std::string::npos)
            logged = std::stoi(text.substr(at + mark.size()));
    EXPECT_GE(logged, 5060);
    EXPECT_LE(logged, 65059);

    // A TCP account goes with its transport even while UDP accounts share
    // theirs; a UDP account leaves the shared one to the others.
    EXPECT_EQ(locked([&] { return accounts->remove(tcp1); }), ORVN_OK);
    EXPECT_FALSE(locked([&] { return registry.transports.count(tcpTransport); }));
    EXPECT_EQ(locked([&] { return accounts->remove(udp1); }), ORVN_OK);
    EXPECT_TRUE(locked([&] { return registry.transports.count(sharedId); }));
    EXPECT_EQ(locked([&] { return accounts->remove(udp2); }), ORVN_OK);
    EXPECT_FALSE(locked([&] { return registry.transports.count(sharedId); }));

    settings.shareUdpTransport = 0;
    uint32_t own1 = 0, own2 = 0;
    ASSERT_EQ(add(quietAccount("o1", 0), own1), ORVN_OK);
    ASSERT_EQ(add(quietAccount("o2", 0), own2), ORVN_OK);
    EXPECT_NE(locked([&] { return registry.accounts.at(own1).transportId; }),
              locked([&] { return registry.accounts.at(own2).transportId; }));
}

// Every refusal answers its code and leaves the registry as it was.
TEST_F(AccountOperationsTest, BadInputChangesNothing)
{
    uint32_t id = 0;
    ASSERT_EQ(add(quietAccount("alice", 0), id), ORVN_OK);
    const auto snapshot = [&] {
        return locked([&] { return std::make_pair(registry.accounts.size(), registry.transports.size()); });
    };
    const auto before = snapshot();

    const struct {
        const char* name;
        std::function<void(AccData&)> change;
        int32_t code;
    } addRows[] = {
        {"no server", [](AccData& a) { a.sipServer.set(""); }, ORVN_ERR_SIP_SERVER_EMPTY},
        {"no extension", [](AccData& a) { a.sipExtension.set(""); }, ORVN_ERR_SIP_EXTENSION_EMPTY},
        {"secure media 200", [](AccData& a) { a.secureMediaMode.set(200); }, ORVN_ERR_BAD_SECURE_MEDIA_MODE},
        {"protocol 9", [](AccData& a) { a.transpProtocol.set(9); }, ORVN_ERR_BAD_TRANSPORT_PROTOCOL},
        {"port 80", [](AccData& a) { a.transpPort.set(80); }, ORVN_ERR_BAD_SIP_PORT},
        {"same account", [](AccData&) {}, ORVN_ERR_ACCOUNT_EXISTS},
    };
    for (const auto& row : addRows) {
        SCOPED_TRACE(row.name);
        auto a = quietAccount("alice", 0);
        row.change(*a);
        uint32_t out = 0;
        EXPECT_EQ(add(std::move(a), out), row.code);
        EXPECT_EQ(out, row.code == ORVN_ERR_ACCOUNT_EXISTS ? id : 0u);
        EXPECT_EQ(snapshot(), before);
    }

    // Texts the SIP address cannot carry: refused by an exception before
    // anything exists (the export's frame turns it into its code).
    const struct {
        const char* name;
        std::function<void(AccData&)> change;
    } throwRows[] = {
        {"blank in the server", [](AccData& a) { a.sipServer.set("pbx example"); }},
        {"port beyond 65535", [](AccData& a) { a.sipServer.set("pbx:70000"); }},
        {"bad proxy", [](AccData& a) { a.sipProxyServer.set("proxy\r\nX: 1"); }},
    };
    for (const auto& row : throwRows) {
        SCOPED_TRACE(row.name);
        auto a = quietAccount("bob", 0);
        row.change(*a);
        uint32_t out = 0;
        EXPECT_ANY_THROW(add(std::move(a), out));
        EXPECT_EQ(snapshot(), before);
    }
    // Long texts that fit a SIP address are taken as they are.
    auto longUser = quietAccount(std::string(4096, 'x'), 0);
    longUser->sipServer.set(std::string(70000, 'h') + ".example");
    longUser->displayName.set(std::string(4096, 'N') + "\r\n\"");
    uint32_t longId = 0;
    EXPECT_EQ(add(std::move(longUser), longId), ORVN_OK);
    EXPECT_EQ(locked([&] { return accounts->remove(longId); }), ORVN_OK);

    for (const uint32_t unknown : {0u, 9999u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(unknown);
        uint8_t state = 0;
        EXPECT_EQ(locked([&] { return accounts->getRegState(unknown, state); }), ORVN_ERR_ACCOUNT_NOT_FOUND);
        EXPECT_EQ(state, RegStateValue::InProgress);
        EXPECT_EQ(locked([&] { return accounts->update(std::make_unique<AccData>(), unknown); }),
                  ORVN_ERR_ACCOUNT_NOT_FOUND);
        EXPECT_EQ(locked([&] { return accounts->registerAccount(unknown, 60); }), ORVN_ERR_ACCOUNT_NOT_FOUND);
        EXPECT_EQ(locked([&] { return accounts->unRegister(unknown); }), ORVN_ERR_ACCOUNT_NOT_FOUND);
        EXPECT_EQ(locked([&] { return accounts->remove(unknown); }), ORVN_ERR_ACCOUNT_NOT_FOUND);
        EXPECT_EQ(snapshot(), before);
    }

    // An account in a call or with a subscription stays.
    locked([&] {
        registry.addCall(201, id, true);
        EXPECT_EQ(accounts->update(std::make_unique<AccData>(), id), ORVN_ERR_ACCOUNT_HAS_CALLS);
        EXPECT_EQ(accounts->remove(id), ORVN_ERR_ACCOUNT_HAS_CALLS);
        registry.calls.clear();
        SubscrData subscription;
        subscription.accountId = id;
        registry.addSubscription(101, subscription);
        EXPECT_EQ(accounts->remove(id), ORVN_ERR_ACCOUNT_HAS_SUBSCRIPTIONS);
        registry.subscriptions.clear();
        return 0;
    });
    EXPECT_EQ(snapshot(), before);
}

// A second register request within a second sends nothing and still
// answers 0; an update keeps server and extension and hands the record on.
TEST_F(AccountOperationsTest, RegisterSkipAndUpdate)
{
    LogCapture log;
    uint32_t id = 0;
    auto a = quietAccount("alice", 0);
    a->sipServer.set("127.0.0.1:" + std::to_string(freePort(Protocol::Udp))); // nobody answers there
    a->expireTime.set(60); // created now: a register at once is skipped
    ASSERT_EQ(add(std::move(a), id), ORVN_OK);
    const auto hasLine = [&](const std::string& text) {
        for (const auto& [level, line] : LogCapture::lines())
            if (level == 2 && line.find(text) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_EQ(locked([&] { return accounts->registerAccount(id, 0); }), ORVN_OK);
    EXPECT_TRUE(hasLine("accRegister accId:" + std::to_string(id) + " expireTime:0 exist:1 skip:1"));
    const auto lastSkip = [&] {
        const std::string& line = LogCapture::lines().back().second;
        return line.find(" skip:1") != std::string::npos;
    };
    now += 999;
    EXPECT_EQ(locked([&] { return accounts->registerAccount(id, 0); }), ORVN_OK);
    EXPECT_TRUE(lastSkip());
    now += 500;
    EXPECT_EQ(locked([&] { return accounts->registerAccount(id, 0); }), ORVN_OK);
    EXPECT_TRUE(lastSkip()) << "the skipped request moved the time of the last one";
    now += 1000;
    EXPECT_EQ(locked([&] { return accounts->registerAccount(id, 0); }), ORVN_OK);
    EXPECT_FALSE(lastSkip());
    EXPECT_TRUE(hasLine("accRegister accId:" + std::to_string(id) + " expireTime:0 exist:1 skip:0"));

    auto change = std::make_unique<AccData>();
    change->sipServer.set("other");
    change->verifyIncomingCall.set(1);
    change->audioCodecs.set({'A', 'A', 'F'});
    EXPECT_EQ(locked([&] { return accounts->update(std::move(change), id); }), ORVN_OK);
    EXPECT_TRUE(locked([&] { return registry.accounts.at(id).verifyIncomingCall; }));
    EXPECT_EQ(locked([&] { return registry.accounts.at(id).upgradeToVideoMode; }), 1) << "unset: kept";
    const auto limit = std::chrono::steady_clock::now() + recon::test::Watchdog;
    while (locked([&] { return ua->updates.size(); }) == 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    locked([&] {
        EXPECT_EQ(ua->updates.size(), 1u);
        if (ua->updates.size() == 1) {
            const AccData& handed = *ua->updates[0].second;
            EXPECT_EQ(handed.sipServer.value.rfind("127.0.0.1:", 0), 0u);
            EXPECT_EQ(handed.sipExtension.value, "alice");
            EXPECT_EQ(handed.audioCodecs.value, (CodecList{'A', 'F'}));
        }
        return 0;
    });
}

} // namespace
