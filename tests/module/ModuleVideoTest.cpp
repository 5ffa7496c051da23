// The video outputs a host sets through Call_SetVideoWindow and
// Call_SetVideoRenderer, with the module in the test process: a window on
// an Xvfb display or a renderer object of the host's, for a call's remote
// video or for the local preview (call id 0). The calls are VP8 video calls
// with baresip on loopback (its fake camera one way, our test pattern the
// other).

#include "CallbackTestSupport.h"
#include "OrvaneModule.h"
#include "SettingsRecords.h"
#include "XvfbDisplay.h"
#include "orvane.h"
#include "orvane_media_testing_video.h"
#include "support/Baresip.h"
#include "support/FreePort.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using callback_test::Host;
using namespace std::chrono_literals;
using namespace orvane::testsupport;
using orvane::videotest::near;
using orvane::videotest::Rgb;
using orvane::videotest::XvfbDisplay;

// Half a minute of a 400 Hz tone as 8 kHz 16-bit mono WAV: baresip's
// microphone, which must be S16LE for its calls to start, and which ends
// its calls when the file ends.
std::string moduleVideoToneWav(const TempDir& dir)
{
    std::string data;
    for (int i = 0; i < 8000 * 30; ++i) {
        const auto v = static_cast<int16_t>(8000 * std::sin(2 * 3.14159265 * 400 * i / 8000.0));
        data.push_back(static_cast<char>(v & 0xff));
        data.push_back(static_cast<char>((v >> 8) & 0xff));
    }
    auto le = [](uint32_t v, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i)
            out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
        return out;
    };
    const std::string wav = "RIFF" + le(36 + static_cast<uint32_t>(data.size()), 4) + "WAVEfmt " + le(16, 4) +
                            le(1, 2) + le(1, 2) + le(8000, 4) + le(16000, 4) + le(2, 2) + le(16, 2) + "data" +
                            le(static_cast<uint32_t>(data.size()), 4) + data;
    return dir.write("tone.wav", wav);
}

OrvnWindow videoWindowOf(uint32_t xid) { return reinterpret_cast<OrvnWindow>(static_cast<uintptr_t>(xid)); }

// A host renderer that counts frames and notes their size; it can be slow,
// and it notes a frame that comes when the host has taken it away.
class ModuleVideoHostRenderer final : public Orvane::IVideoRenderer {
public:
    void onFrame(const Orvane::IVideoFrame& frame) override
    {
        std::vector<uint8_t> pixels(16 * 16 * 4);
        const int32_t converted = frame.convertToARGB(0, pixels.data(), 16, 16, 0);
        if (delay.count() > 0)
            std::this_thread::sleep_for(delay);
        std::lock_guard lock(mutex);
        ++frames;
        width = frame.width();
        height = frame.height();
        if (converted != 0)
            ++badConversions;
        if (removed)
            ++afterRemoval;
    }
    int count()
    {
        std::lock_guard lock(mutex);
        return frames;
    }
    bool waitMore(int more, std::chrono::seconds limit = 15s)
    {
        const int target = count() + more;
        for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
            if (count() >= target)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    std::pair<int, int> size()
    {
        std::lock_guard lock(mutex);
        return {width, height};
    }
    void markRemoved(bool value)
    {
        std::lock_guard lock(mutex);
        removed = value;
    }

    std::chrono::milliseconds delay{0};
    std::mutex mutex;
    int frames = 0;
    int width = 0, height = 0;
    int badConversions = 0;
    int afterRemoval = 0;
    bool removed = false;
};

class ModuleVideo : public ::testing::Test, protected callback_test::HostTold {
protected:
    static void SetUpTestSuite() { display = new XvfbDisplay; }
    static void TearDownTestSuite()
    {
        delete display;
        display = nullptr;
    }

    void SetUp() override
    {
        libwebrtc::testing::AddVideoDevice("pattern", "pattern-module-video");
        Host::get().reset();
        auto* ini = new IniData;
        ini->homeFolder = home.path();
        ini->brandName = "video";
        ini->logLevelIde = 5;
        ini->dmpOnUnhandledExc = 0;
        ASSERT_EQ(Module_Initialize(&module, ini), ORVN_OK);
        using namespace callback_test;
        ASSERT_EQ(module.callbackSetCallIncoming(cCallIncoming), ORVN_OK);
        ASSERT_EQ(module.callbackSetCallConnected(cCallConnected), ORVN_OK);
        ASSERT_EQ(module.callbackSetCallTerminated(cCallTerminated), ORVN_OK);
        ASSERT_EQ(module.callbackSetCallVideoUpgraded(cCallVideoUpgraded), ORVN_OK);
        port = freePort(Protocol::Udp);
        auto* a = new AccData;
        a->sipServer.set("127.0.0.1");
        a->sipExtension.set("alice");
        a->transpBindAddr.set("127.0.0.1");
        a->transpPort.set(port);
        a->expireTime.set(0);
        ASSERT_EQ(module.accAdd(a, &account), ORVN_OK);
    }

    void TearDown() override
    {
        EXPECT_EQ(Module_UnInitialize(&module), ORVN_OK);
        Host::get().reset();
        libwebrtc::testing::RemoveAllVideoDevices();
    }

    // baresip answering at once, with video; its microphone a tone.
    BaresipOptions videoPeerOptions()
    {
        BaresipOptions options;
        options.answerMode = "auto";
        options.video = true;
        options.microphoneWav = moduleVideoToneWav(home);
        return options;
    }

    // A video call to baresip, which answers at once; 0 when it fails.
    uint32_t callWithVideo(Baresip& peer, bool video = true)
    {
        auto* d = new DestData;
        d->extension = peer.aor();
        d->accountId = account;
        d->videoCall = video ? 1 : 0;
        uint32_t id = 0;
        if (Call_Invite(&module, d, &id) != ORVN_OK)
            return 0;
        if (!waitForPrefix("onCallConnected(" + std::to_string(id) + ","))
            return 0;
        return id;
    }

    // Asks for video in the call (or for its removal): the host is told the
    // outcome, and the call's video state says the same.
    void changeVideo(uint32_t id, bool video, const Baresip& peer)
    {
        const std::string n = std::to_string(id);
        told.clear();
        ASSERT_EQ(video ? Call_UpgradeToVideo(&module, id) : module.upgradeToVideo(id, 0), ORVN_OK);
        ASSERT_TRUE(waitForPrefix("onCallVideoUpgraded(" + n + ",")) << toldText() << peer.output();
        EXPECT_NE(toldText().find("onCallVideoUpgraded(" + n + "," + (video ? "1)" : "0)")), std::string::npos)
            << toldText();
        uint8_t state = 9;
        ASSERT_EQ(Call_GetVideoState(&module, id, &state), ORVN_OK);
        EXPECT_EQ(state, video ? 1 : 0);
    }

    // Waits until the call is gone for the host's requests.
    bool waitGone(uint32_t id)
    {
        for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
            uint8_t hold = 0;
            if (Call_GetHoldState(&module, id, &hold) == ORVN_ERR_CALL_NOT_FOUND)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    template <class Check>
    XvfbDisplay::Picture shotWhen(uint32_t w, Check check)
    {
        XvfbDisplay::Picture p;
        for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
            p = display->screenshot(w);
            if (!p.pixels.empty() && check(p))
                break;
            std::this_thread::sleep_for(50ms);
        }
        return p;
    }

    static XvfbDisplay* display;
    TempDir home{"orvane-module-video"};
    Orvane::OrvaneModule module;
    uint16_t port = 0;
    uint32_t account = 0;
};
XvfbDisplay* ModuleVideo::display = nullptr;

// The colour bars of the test pattern found along the picture's middle row.
int moduleVideoBarsIn(const XvfbDisplay::Picture& p)
{
    const Rgb bars[] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                        {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
    int found = 0;
    for (const Rgb& bar : bars)
        for (int x = 0; x < p.width; ++x)
            if (near(p.at(x, p.height / 2), bar, 40)) {
                ++found;
                break;
            }
    return found;
}

} // namespace

// The checks of the exports, before and without a call.
TEST_F(ModuleVideo, TargetsAreCheckedAssignedOnceAndSwitchKind)
{
    ModuleVideoHostRenderer host;
    const OrvnWindow window = videoWindowOf(0x5a5a);
    EXPECT_EQ(Call_SetVideoWindow(&module, 4711, window), ORVN_ERR_CALL_NOT_FOUND);
    EXPECT_EQ(Call_SetVideoRenderer(&module, 4711, &host), ORVN_ERR_CALL_NOT_FOUND);
    EXPECT_EQ(Call_SetVideoWindow(&module, 0, nullptr), ORVN_OK) << "nothing to detach";
    EXPECT_EQ(Call_SetVideoWindow(&module, 0, window), ORVN_OK);
    EXPECT_EQ(Call_SetVideoWindow(&module, 0, window), ORVN_ERR_RENDERER_ASSIGNED);
    // The preview's adapter draws into windows: a host object replaces it.
    EXPECT_EQ(Call_SetVideoRenderer(&module, 0, &host), ORVN_OK);
    EXPECT_EQ(Call_SetVideoRenderer(&module, 0, &host), ORVN_ERR_RENDERER_ASSIGNED);
    EXPECT_EQ(Call_SetVideoWindow(&module, 0, window), ORVN_OK) << "the window is free again";
    EXPECT_EQ(Call_SetVideoWindow(&module, 0, nullptr), ORVN_OK);
    EXPECT_EQ(Call_SetVideoWindow(&module, 0, nullptr), ORVN_OK);
    EXPECT_EQ(Module_UnInitialize(&module), ORVN_OK);
    EXPECT_EQ(Call_SetVideoWindow(&module, 0, window), ORVN_ERR_NOT_INITIALIZED);
    auto* ini = new IniData;
    ini->homeFolder = home.path();
    ini->dmpOnUnhandledExc = 0;
    ASSERT_EQ(Module_Initialize(&module, ini), ORVN_OK);
}

// A VP8 call with baresip: our renderer object gets baresip's pictures at
// their size, baresip decodes our test pattern, and the preview window shows
// that pattern. Taking the renderer away stops its frames at once, even
// with a frame inside it; giving it back restarts them.
TEST_F(ModuleVideo, ABaresipVideoCallShowsFramesBothWaysAndThePreviewInAWindow)
{
    if (!Baresip::binary())
        GTEST_SKIP() << Baresip::kMissing;
    if (!display->ok())
        GTEST_SKIP() << "Xvfb did not start";
    BaresipOptions options = videoPeerOptions();
    options.videoSize = "352x288";
    Baresip peer(options);
    peer.start();

    const uint32_t preview = display->createWindow(320, 240);
    ASSERT_EQ(Call_SetVideoWindow(&module, 0, videoWindowOf(preview)), ORVN_OK);
    const uint32_t id = callWithVideo(peer);
    ASSERT_NE(id, 0u) << toldText() << peer.output();
    EXPECT_NE(toldText().find("onCallConnected(" + std::to_string(id) + ","), std::string::npos);
    ModuleVideoHostRenderer remote;
    ASSERT_EQ(Call_SetVideoRenderer(&module, id, &remote), ORVN_OK) << id << "\n" << toldText();
    ASSERT_TRUE(remote.waitMore(10)) << peer.output();
    EXPECT_EQ(remote.size(), std::make_pair(352, 288));
    EXPECT_TRUE(peer.waitForOutput("video: receiving with resolution 640 x 480")) << peer.output();
    const auto shot = shotWhen(preview, [](const auto& p) { return moduleVideoBarsIn(p) == 8; });
    EXPECT_EQ(moduleVideoBarsIn(shot), 8);

    // Away while a slow frame is inside: none after the export returned.
    remote.delay = 30ms;
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(Call_SetVideoRenderer(&module, id, nullptr), ORVN_OK);
    remote.markRemoved(true);
    std::this_thread::sleep_for(300ms);
    remote.markRemoved(false);
    remote.delay = 0ms;
    ASSERT_EQ(Call_SetVideoRenderer(&module, id, &remote), ORVN_OK) << toldText() << peer.output();
    EXPECT_TRUE(remote.waitMore(5));
    std::lock_guard lock(remote.mutex);
    EXPECT_EQ(remote.afterRemoval, 0);
    EXPECT_EQ(remote.badConversions, 0);
}

// The call ends while frames arrive: the call's window is destroyed under
// the drawing first, then baresip hangs up. The host's requests for the
// call answer "not found", and the preview goes with the last call (its
// window is painted over).
TEST_F(ModuleVideo, ACallThatEndsWhileFramesArriveLeavesNothingBehind)
{
    if (!Baresip::binary())
        GTEST_SKIP() << Baresip::kMissing;
    if (!display->ok())
        GTEST_SKIP() << "Xvfb did not start";
    Baresip peer(videoPeerOptions());
    peer.start();

    ModuleVideoHostRenderer preview;
    preview.delay = 5ms;
    ASSERT_EQ(Call_SetVideoRenderer(&module, 0, &preview), ORVN_OK);
    const uint32_t id = callWithVideo(peer);
    ASSERT_NE(id, 0u) << toldText() << peer.output();
    const uint32_t window = display->createWindow(200, 160);
    ASSERT_EQ(Call_SetVideoWindow(&module, id, videoWindowOf(window)), ORVN_OK);
    // baresip's moving picture reaches the window.
    const auto shot = shotWhen(window, [](const auto& p) { return !near(p.at(100, 80), {0, 0, 0}, 8); });
    EXPECT_FALSE(near(shot.at(100, 80), {0, 0, 0}, 8));
    ASSERT_TRUE(preview.waitMore(5));
    EXPECT_EQ(preview.size(), std::make_pair(640, 480));
    display->destroyWindow(window);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(display->connectionHealthy());

    EXPECT_TRUE(peer.command("hangup").ok);
    ASSERT_TRUE(waitForPrefix("onCallTerminated(" + std::to_string(id) + ",")) << toldText();
    ASSERT_TRUE(waitGone(id));
    EXPECT_EQ(Call_SetVideoWindow(&module, id, nullptr), ORVN_ERR_CALL_NOT_FOUND);
    // The preview's output went with the call's local track: nothing more.
    const int after = preview.count();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(preview.count(), after);
    // The preview's adapter went with the last call: the object is free.
    EXPECT_EQ(Call_SetVideoRenderer(&module, 0, &preview), ORVN_OK);
    EXPECT_EQ(Call_SetVideoRenderer(&module, 0, nullptr), ORVN_OK);
}

// An audio call gains video on the host's request: the renderer set before
// there was video gets baresip's pictures once the re-offer is answered,
// and the call's video state says so.
TEST_F(ModuleVideo, AnAudioCallIsUpgradedToVideo)
{
    if (!Baresip::binary())
        GTEST_SKIP() << Baresip::kMissing;
    Baresip peer(videoPeerOptions());
    peer.start();

    const uint32_t id = callWithVideo(peer, false);
    ASSERT_NE(id, 0u) << toldText() << peer.output();
    uint8_t video = 9;
    ASSERT_EQ(Call_GetVideoState(&module, id, &video), ORVN_OK);
    EXPECT_EQ(video, 0);
    ModuleVideoHostRenderer remote;
    ASSERT_EQ(Call_SetVideoRenderer(&module, id, &remote), ORVN_OK);

    ASSERT_NO_FATAL_FAILURE(changeVideo(id, true, peer));
    ASSERT_TRUE(remote.waitMore(10)) << peer.output();
    EXPECT_EQ(remote.size(), std::make_pair(352, 288));
    ASSERT_EQ(Call_GetVideoState(&module, id, &video), ORVN_OK);
    EXPECT_EQ(video, 1);
    EXPECT_TRUE(peer.waitForOutput("video: receiving with resolution 640 x 480")) << peer.output();

    EXPECT_EQ(module.bye(id), ORVN_OK);
    ASSERT_TRUE(waitGone(id));
}

// Video taken out of a baresip video call through the module object (no
// export asks for that) and brought back: baresip answers the removal with
// the line at port 0, the renderer gets no more frames and the video state
// is 0; the upgrade then brings baresip's pictures again.
TEST_F(ModuleVideo, BaresipAcceptsVideoRemovedFromACallAndAddedAgain)
{
    if (!Baresip::binary())
        GTEST_SKIP() << Baresip::kMissing;
    Baresip peer(videoPeerOptions());
    peer.start();

    const uint32_t id = callWithVideo(peer);
    ASSERT_NE(id, 0u) << toldText() << peer.output();
    ModuleVideoHostRenderer remote;
    ASSERT_EQ(Call_SetVideoRenderer(&module, id, &remote), ORVN_OK);
    ASSERT_TRUE(remote.waitMore(10)) << peer.output();

    for (const bool video : {false, true}) {
        SCOPED_TRACE(video ? "added again" : "removed");
        ASSERT_NO_FATAL_FAILURE(changeVideo(id, video, peer));
        if (video) {
            EXPECT_TRUE(remote.waitMore(10)) << peer.output();
        } else {
            std::this_thread::sleep_for(300ms);
            const int after = remote.count();
            std::this_thread::sleep_for(700ms);
            EXPECT_EQ(remote.count(), after) << peer.output();
        }
    }
    EXPECT_EQ(module.bye(id), ORVN_OK);
    ASSERT_TRUE(waitGone(id));
}
