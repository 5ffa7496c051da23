// Module start and stop with the whole system behind it: repeated starts,
// the threads they leave, host callbacks that call back into the module, and
// stops racing with events and with other host threads.

#include "CallbackTestSupport.h"
#include "EventRecords.h"
#include "OrvaneModule.h"
#include "SettingsRecords.h"
#include "support/FreePort.h"
#include "support/Kamailio.h"
#include "support/TempDir.h"
#include "orvane_media_testing.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace {

using callback_test::Host;
using namespace std::chrono_literals;
using Orvane::CallbackMsgId;
using Orvane::OrvaneModule;
using Orvane::RegStateData;
using orvane::testsupport::TempDir;

// Counts the threads of this process as entries of /proc/self/task, where Linux keeps one
// directory per thread; names starting with a dot are skipped. The caller's own thread is
// included, and so is a running Watchdog's, so two readings compare only when the same helper
// threads are alive at both. A directory that cannot be opened gives 0.
int threadCount()
{
    int n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir))
            n += entry->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}

// Ends the process when the guarded block hangs: a deadlock is a failure,
// not a test run that never ends.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit, const char* what)
        : thread([this, limit, what] {
              std::unique_lock<std::mutex> lock(mutex);
              // The predicate form ignores spurious wake-ups and returns at once when finished was
              // set before this thread got the lock. It is false only if the limit passed with
              // finished still unset.
              if (!done.wait_for(lock, limit, [this] { return finished; })) {
                  std::fprintf(stderr, "watchdog: %s hangs\n", what);
                  // _Exit runs no destructors and no atexit handlers, which could themselves block
                  // on the threads that hang.
                  std::_Exit(3);
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            // The flag changes under the mutex so that the waiter cannot test it, miss the notify
            // and then sleep until the limit.
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
        }
        done.notify_all();
        // The thread uses the members above it, so it has to end before they go; destroying a
        // joinable std::thread would also terminate the process.
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    // Declared last: members are built in declaration order, and the thread starts using the
    // mutex, the condition and the flag as soon as it exists.
    std::thread thread;
};

// The callbacks are plain function pointers without a context argument, so they find the module
// under test here. SetUp sets it before a start and TearDown clears it after the stop.
OrvaneModule* current = nullptr; // for the C callbacks

class ModuleLifecycle : public ::testing::Test {
protected:
    void SetUp() override
    {
        Host::get().reset();
        current = &module;
    }
    void TearDown() override
    {
        // Covers tests that an ASSERT ended early; after a test that stopped the module itself
        // this answers an error, which is ignored. It comes before current is cleared because a
        // callback may still use that pointer until the stop returns.
        module.unInitialize();
        current = nullptr;
        Host::get().reset();
    }

    // Builds a new record per call because initialize takes it over, even when it refuses the
    // start; a record must not be passed twice or deleted by the test.
    IniData* settings(int logLevel = 2) const
    {
        auto* ini = new IniData;
        ini->homeFolder = home.path();
        ini->brandName = "Test Brand";
        ini->logLevelFile = static_cast<uint8_t>(logLevel);
        ini->logLevelIde = 5;
        ini->dmpOnUnhandledExc = 0;
        return ini;
    }

    // An event as a producer posts it.
    bool raise(uint32_t accId, uint8_t state = 0)
    {
        return module.callbackGate().post(orvn_rtc::Location("test", __FILE__), CallbackMsgId::regState,
                                          RegStateData{accId, state, "200 OK"});
    }

    // Declared before the module, so the folder is removed only after the module that writes its
    // log there is destroyed.
    TempDir home{"orvane-module"};
    OrvaneModule module;
};

TEST_F(ModuleLifecycle, StartAndStopAnswerTheirCodesAndRestartFromScratch)
{
    Watchdog watchdog(60s, "start and stop");
    EXPECT_EQ(module.unInitialize(), ORVN_ERR_NOT_INITIALIZED);
    EXPECT_EQ(module.initialize(nullptr), ORVN_ERR_ARGUMENT_NULL);
    // Before the first start the folder is an empty string, not a null pointer.
    EXPECT_STREQ(module.homeFolder(), "");

    ASSERT_EQ(module.initialize(settings()), ORVN_OK);
    EXPECT_EQ(module.isInitialized(), 1);
    const std::string folder = module.homeFolder();
    EXPECT_EQ(folder, home.path() + "/");
    EXPECT_TRUE(std::filesystem::exists(folder + "TestBrand.log")) << "the brand loses its blanks";
    EXPECT_EQ(module.initialize(settings()), ORVN_ERR_ALREADY_INITIALIZED) << "and its record is freed";
    EXPECT_EQ(module.isInitialized(), 1) << "the first start stays intact";

    ASSERT_EQ(module.callbackSetAccountRegState(callback_test::cAccountRegState), ORVN_OK);
    // Account 7 with the default state 0 comes back from the recording callback as
    // "onAccountRegState(7,0,200 OK)".
    ASSERT_TRUE(raise(7));
    ASSERT_TRUE(Host::get().waitForCalls(1));
    EXPECT_EQ(Host::get().takeCalls(), std::vector<std::string>{"onAccountRegState(7,0,200 OK)"});

    ASSERT_EQ(module.unInitialize(), ORVN_OK);
    EXPECT_EQ(module.isInitialized(), 0);
    EXPECT_EQ(module.unInitialize(), ORVN_ERR_NOT_INITIALIZED);
    EXPECT_EQ(std::string(module.homeFolder()), folder) << "the last start's folder after the stop";
    EXPECT_FALSE(raise(8)) << "nothing reaches a thread that is gone";

    uint8_t regState = 9;
    // Starts at 5 so that the 0 checked below shows the export writes the length even when it
    // finds no call.
    uint32_t length = 5;
    EXPECT_EQ(module.accGetRegState(1, &regState), ORVN_ERR_NOT_INITIALIZED);
    EXPECT_EQ(module.getSipHeader(1, "To", nullptr, &length), ORVN_ERR_CALL_NOT_FOUND);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(module.stopRingtone(), ORVN_OK);
    EXPECT_EQ(module.callbackSetAccountRegState(callback_test::cAccountRegState), ORVN_ERR_NOT_INITIALIZED);

    ASSERT_EQ(module.initialize(settings()), ORVN_OK);
    // No account callback has been set since the restart, so this event has to pass without a
    // recorded call.
    ASSERT_TRUE(raise(9));
    // A marker set after the event proves the event was handled first.
    ASSERT_EQ(module.callbackSetDevicesAudioChanged(callback_test::cDevicesAudioChanged), ORVN_OK);
    ASSERT_TRUE(module.callbackGate().post(orvn_rtc::Location("test", __FILE__), CallbackMsgId::devicesAudioChanged,
                                           int32_t{1}));
    ASSERT_TRUE(Host::get().waitForCalls(1));
    EXPECT_EQ(Host::get().takeCalls(), std::vector<std::string>{"onDevicesAudioChanged()"})
        << "a new start clears the callbacks of the last one";
    EXPECT_EQ(module.unInitialize(), ORVN_OK);
}

TEST_F(ModuleLifecycle, LogLevelFiveStartsWithoutALogFile)
{
    auto* ini = settings(5);
    ini->logLevelIde = 5;
    ASSERT_EQ(module.initialize(ini), ORVN_OK);
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/TestBrand.log"));
    EXPECT_EQ(module.unInitialize(), ORVN_OK);
}

TEST_F(ModuleLifecycle, EveryThreadOfAStartIsJoinedByItsStop)
{
    Watchdog watchdog(60s, "thread count");
    // Taken after the watchdog started, so its thread is in both readings and cancels out.
    const int before = threadCount();
    ASSERT_EQ(module.initialize(settings()), ORVN_OK);
    // With 2 threads before, the started module must bring the count to at least 5.
    EXPECT_GT(threadCount(), before + 2) << "SIP processing, stack and callback threads at least";
    ASSERT_EQ(module.unInitialize(), ORVN_OK);
    EXPECT_EQ(threadCount(), before);
}

TEST_F(ModuleLifecycle, AMediaEngineThatFailsToStartFailsTheStartAndLeavesNothingRunning)
{
    Watchdog watchdog(60s, "failed start");
    const int before = threadCount();
    // Affects one start: the later initialize in this test succeeds without anything being
    // switched back.
    libwebrtc::testing::FailNextFactoryCreation();
    EXPECT_EQ(module.initialize(settings()), ORVN_ERR_INITIALIZE_FAILURE);
    EXPECT_EQ(module.isInitialized(), 0);
    EXPECT_EQ(threadCount(), before);
    EXPECT_EQ(module.unInitialize(), ORVN_ERR_NOT_INITIALIZED);
    ASSERT_EQ(module.initialize(settings()), ORVN_OK) << "the next start works";
    EXPECT_EQ(module.unInitialize(), ORVN_OK);
}

// What a host callback got from the exports it called.
std::atomic<int32_t> fromCallback{0};
// Used as a flag: 1 when the callback saw a folder that is not empty. Like the result above it is
// atomic because the callback thread writes it and the test thread reads it.
std::atomic<int> homeFolderSeen{0};

// Calls three exports from the callback thread. The record comes last because the test waits for
// it before it reads the stored results.
void callsExports(uint32_t, int32_t, const char*)
{
    uint8_t state = 0;
    fromCallback = current->accGetRegState(1, &state);
    homeFolderSeen = current->homeFolder()[0] != '\0';
    current->callbackSetDevicesAudioChanged(callback_test::cDevicesAudioChanged);
    Host::get().record("regState");
}

// Tries to stop the module from the very thread that the stop would have to join, so the module
// has to refuse instead of waiting for itself.
void stopsTheModule(uint32_t, int32_t, const char*)
{
    fromCallback = current->unInitialize();
    Host::get().record("regState");
}

TEST_F(ModuleLifecycle, AHostCallbackMayCallExportsButNotStopTheModule)
{
    Watchdog watchdog(60s, "callbacks into the module");
    ASSERT_EQ(module.initialize(settings()), ORVN_OK);
    ASSERT_EQ(module.callbackSetAccountRegState(callsExports), ORVN_OK);
    ASSERT_TRUE(raise(1));
    ASSERT_TRUE(Host::get().waitForCalls(1));
    EXPECT_NE(fromCallback.load(), ORVN_ERR_NOT_INITIALIZED) << "the module mutex is free during a callback";
    EXPECT_EQ(homeFolderSeen.load(), 1);
    ASSERT_TRUE(module.callbackGate().post(orvn_rtc::Location("test", __FILE__), CallbackMsgId::devicesAudioChanged,
                                           int32_t{1}));
    // The first call has not been taken yet, so the count to wait for is 2; takeCalls then empties
    // the list and the next wait starts from 1 again.
    ASSERT_TRUE(Host::get().waitForCalls(2));
    EXPECT_EQ(Host::get().takeCalls(), (std::vector<std::string>{"regState", "onDevicesAudioChanged()"}))
        << "a setter called from a callback applies to later events";

    ASSERT_EQ(module.callbackSetAccountRegState(stopsTheModule), ORVN_OK);
    ASSERT_TRUE(raise(2));
    ASSERT_TRUE(Host::get().waitForCalls(1));
    EXPECT_EQ(fromCallback.load(), ORVN_ERR_INITIALIZE_FAILURE);
    EXPECT_EQ(module.isInitialized(), 1) << "the refused stop changed nothing";
    // Runs stopsTheModule a second time, so a second refusal must leave the callback thread
    // working too.
    ASSERT_TRUE(raise(3));
    ASSERT_TRUE(Host::get().waitForCalls(2)) << "the callback thread still delivers";
    EXPECT_EQ(module.unInitialize(), ORVN_OK);
}

std::atomic<bool> looping{false};
std::atomic<int32_t> startFromCallback{0};

// Keeps calling an export until the module is found stopped, then tries to
// start it while the stop still waits for this thread.
void loopsOnAnExport(uint32_t, int32_t, const char*)
{
    // The first event enters the loop; those queued behind it return here at once, so they cannot
    // loop again or overwrite the stored result.
    if (looping.exchange(true))
        return;
    uint8_t hold = 0;
    // Ends only if the stop marks the module as stopped before it waits for this thread. With the
    // opposite order both would wait for each other.
    while (current->getHoldState(1, &hold) != ORVN_ERR_NOT_INITIALIZED)
        std::this_thread::yield();
    // The stop is still waiting for this thread, so a start that waited for the stop would
    // deadlock here.
    startFromCallback = current->initialize(new IniData);
}

TEST_F(ModuleLifecycle, StopEndsWhileACallbackLoopsOnAnExportAndAStartWaitsForIt)
{
    Watchdog watchdog(60s, "stop against a looping callback");
    ASSERT_EQ(module.initialize(settings()), ORVN_OK);
    ASSERT_EQ(module.callbackSetAccountRegState(loopsOnAnExport), ORVN_OK);
    for (uint32_t i = 0; i < 20; ++i)
        ASSERT_TRUE(raise(i)); // queued behind the looping one
    // Makes sure the stop below meets a callback that is already running, not one still in the
    // queue.
    while (!looping)
        std::this_thread::yield();

    auto restart = std::async(std::launch::async, [&] {
        // The module reads as stopped early in the stop, while the callback thread is still being
        // joined, so the start that follows overlaps the rest of the stop.
        while (module.isInitialized())
            std::this_thread::yield();
        return module.initialize(settings()); // lands in the middle of the stop
    });
    EXPECT_EQ(module.unInitialize(), ORVN_OK);
    // Can be read here because the stop has joined the callback thread, which stored the value
    // before it returned.
    EXPECT_EQ(startFromCallback.load(), ORVN_ERR_ALREADY_INITIALIZED) << "answered, not waited for";
    EXPECT_EQ(restart.get(), ORVN_OK);
    EXPECT_EQ(module.isInitialized(), 1) << "the restarted module was not taken apart by the stop";
    // The restart cleared the callbacks. The looping one recorded nothing, so the first recorded
    // call belongs to the event raised next.
    ASSERT_EQ(module.callbackSetAccountRegState(callback_test::cAccountRegState), ORVN_OK);
    ASSERT_TRUE(raise(5));
    EXPECT_TRUE(Host::get().waitForCalls(1)) << "and it delivers";
    EXPECT_EQ(module.unInitialize(), ORVN_OK);
}

// The environment variable replaces the default of 1000 cycles; text that atoi cannot read counts
// as 0.
int cycleCount()
{
    const char* text = std::getenv("ORVANE_MODULE_CYCLES");
    return text ? std::atoi(text) : 1000;
}

void countsAndCallsIn(uint32_t, int32_t, const char*)
{
    uint8_t state = 0;
    current->accGetRegState(1, &state);
    Host::get().record("regState");
}

// An account of alice at the registrar, or at a port nobody answers.
AccData* accountAt(uint16_t port)
{
    auto* account = new AccData;
    account->sipServer.set("127.0.0.1:" + std::to_string(port));
    account->sipExtension.set("alice");
    account->sipPassword.set("secret");
    account->transpProtocol.set(0);
    account->transpBindAddr.set("127.0.0.1");
    // A free port per account, so that a new one does not depend on the port of an account from an
    // earlier cycle.
    account->transpPort.set(orvane::testsupport::freePort(orvane::testsupport::Protocol::Udp));
    account->expireTime.set(60);
    return account;
}

// Start and stop in a loop while another thread keeps raising events and a
// host callback calls into the module: no hang, nothing left behind. Every
// tenth start adds an account right before its stop, so the stop meets a
// REGISTER in flight; every fiftieth waits for the registrar's answer first,
// so the stop also unregisters.
TEST_F(ModuleLifecycle, ThousandStartsAndStopsWithEventsInFlight)
{
    using orvane::testsupport::Kamailio;
    // Stays empty when kamailio is not installed; the test then runs against a port without a
    // registrar and skips the registration count.
    std::unique_ptr<Kamailio> registrar;
    if (Kamailio::binary()) {
        orvane::testsupport::KamailioOptions o;
        o.tcp = false;
        o.users = {{"alice", "secret"}};
        registrar = std::make_unique<Kamailio>(o);
        registrar->start();
    }
    const uint16_t registrarPort =
        registrar ? registrar->port() : orvane::testsupport::freePort(orvane::testsupport::Protocol::Udp);
    int registered = 0;
    // Read after the registrar started and before the producer exists; the closing count comes
    // after the producer is joined, so both cover the same threads.
    const int before = threadCount();
    std::atomic<bool> stop{false};
    std::atomic<int> accepted{0};
    // Raises events without regard to the cycle, so they also hit a module that is starting,
    // stopping or stopped. Refused posts are expected and not counted.
    std::thread producer([&] {
        uint32_t id = 0;
        while (!stop) {
            if (raise(++id))
                ++accepted;
            std::this_thread::sleep_for(50us); // a steady stream, not a flood
        }
    });
    const int cycles = cycleCount();
    for (int i = 0; i < cycles; ++i) {
        // Created anew per cycle, so the 60 seconds limit one start and stop and not the whole
        // loop.
        Watchdog watchdog(60s, "a start and stop cycle");
        // Even cycles run with a log file and odd ones at level 5, without it.
        ASSERT_EQ(module.initialize(settings(i % 2 ? 5 : 2)), ORVN_OK) << "cycle " << i;
        ASSERT_EQ(module.callbackSetAccountRegState(countsAndCallsIn), ORVN_OK);
        // The result is ignored: the wait gives an event the chance to be delivered before the
        // stop, but a cycle without one is still valid.
        Host::get().waitForCalls(1, std::chrono::seconds(1));
        if (i % 10 == 0) {
            uint32_t accId = 0;
            ASSERT_EQ(module.accAdd(accountAt(registrarPort), &accId), ORVN_OK) << "cycle " << i;
            // Starting as in progress lets the polling loop begin, and a cycle that does not poll
            // keeps this value and is not counted as registered.
            uint8_t state = ORVN_REG_IN_PROGRESS;
            // Polls at most 500 times 10 ms, about 5 seconds. Cycle 50 waits here; cycle 10, or a
            // run without a registrar, goes straight on to the stop.
            for (int wait = 0; registrar && i % 50 == 0 && state == ORVN_REG_IN_PROGRESS && wait < 500; ++wait) {
                std::this_thread::sleep_for(10ms); // real time: the registrar's answer on loopback
                module.accGetRegState(accId, &state);
            }
            registered += state == ORVN_REG_SUCCEEDED;
        }
        ASSERT_EQ(module.unInitialize(), ORVN_OK) << "cycle " << i;
        // Empties the list after the stop, so the next cycle's wait is met by a call of its own
        // start.
        Host::get().takeCalls();
    }
    stop = true;
    producer.join();
    EXPECT_GT(accepted.load(), 0);
    EXPECT_EQ(threadCount(), before);
    if (registrar) {
        // Rounds up because cycle 0 waits too: 1000 cycles give 20 registrations, 51 give 2.
        EXPECT_EQ(registered, (cycles + 49) / 50) << "the waited-for registrations all succeeded";
    }
}

} // namespace

namespace {

TEST(MasterProfileSettings, DnsServersKeepEveryEntryEvenInsideAnother)
{
    EXPECT_EQ(Orvane::NetMonitor::formatDnsServers({}), "");
    EXPECT_EQ(Orvane::NetMonitor::formatDnsServers({"2.2.2.2", "12.2.2.2"}), "/12.2.2.2, /2.2.2.2");
}

} // namespace
