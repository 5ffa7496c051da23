// The renderer adapters with the real engine's frames: drawn into real X11
// windows of an Xvfb server and read back with xwd, or handed to a host
// renderer object.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "video/AppRendererAdapter.h"
#include "video/HwndRendererAdapter.h"
#include "XvfbDisplay.h"
#include "libwebrtc.h"
#include "logging/Logger.h"
#include "orvane_media_testing_video.h"
#include "rtc_peerconnection_factory.h"
#include "rtc_video_device.h"

namespace lw = libwebrtc;
using namespace orvane::videotest;
using namespace std::chrono_literals;

namespace {

// Frames, and with them log lines, can come from other threads than the one that reads the log.
std::mutex gLogMutex;
std::vector<std::string> gLog;

void keepLine(int, const std::string& text)
{
    std::lock_guard lock(gLogMutex);
    gLog.push_back(text);
}

std::vector<std::string> linesWith(const std::string& part)
{
    std::lock_guard lock(gLogMutex);
    std::vector<std::string> out;
    for (const auto& l : gLog) {
        if (l.find(part) != std::string::npos)
            out.push_back(l);
    }
    return out;
}

// The window number is only carried in the pointer. Widening it to pointer size first keeps the
// cast between equal widths.
void* asTarget(uint32_t window) { return reinterpret_cast<void*>(static_cast<uintptr_t>(window)); }

// Frames of one colour, with a rotation.
lw::scoped_refptr<lw::RTCVideoFrame> solid(int w, int h, uint8_t r, uint8_t g, uint8_t b, int rotation = 0)
{
    // CreateSolidFrame takes no rotation, so a rotated frame has to be put together from its
    // planes below.
    if (rotation == 0)
        return lw::testing::CreateSolidFrame(w, h, r, g, b);
    auto f = lw::testing::CreateSolidFrame(w, h, r, g, b);
    // Planes of the solid frame, copied with the rotation.
    std::vector<uint8_t> argb(size_t(w) * h * 4);
    f->ConvertToARGB(0, argb.data(), 0, w, h);
    // The chroma planes have half the size, rounded up: a width of 5 needs 3 samples.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    // BT.601 limited range of the one colour, as the engine computes it.
    const int y = (66 * r + 129 * g + 25 * b + 128) / 256 + 16;
    // For the blue 0, 0, 250 the three formulas give y = 6378 / 256 + 16 = 40, u = 28128 / 256 +
    // 128 = 237 and v = -4372 / 256 + 128 = 111, as integer division cuts towards zero.
    const int u = (-38 * r - 74 * g + 112 * b + 128) / 256 + 128;
    const int v = (112 * r - 94 * g - 18 * b + 128) / 256 + 128;
    std::vector<uint8_t> Y(size_t(w) * h, uint8_t(y)), U(size_t(cw) * ch, uint8_t(u)), V(size_t(cw) * ch, uint8_t(v));
    return lw::testing::CreateI420Frame(w, h, Y.data(), w, U.data(), cw, V.data(), cw, rotation);
}

// One X server is started for the suite and shared by its tests, while the windows, the log hook
// and the collected lines belong to a single test. A window made with window() is destroyed in
// TearDown(), so a test must not destroy it itself.
class RendererAdapters : public ::testing::Test {
protected:
    static void SetUpTestSuite() { display = new XvfbDisplay(); }
    static void TearDownTestSuite()
    {
        delete display;
        display = nullptr;
    }
    void SetUp() override
    {
        // A fatal failure in SetUp() keeps the test body from running without a server.
        ASSERT_TRUE(display->ok()) << "Xvfb could not be started";
        Orvane::sdkLogLevel = 0;
        Orvane::setLogHook(&keepLine);
        std::lock_guard lock(gLogMutex);
        // Lines left by the test before would spoil the exact counts the tests make with
        // linesWith().
        gLog.clear();
    }
    void TearDown() override
    {
        // Taken off before the windows go, so that lines logged during the cleanup are not
        // collected.
        Orvane::setLogHook(nullptr);
        Orvane::sdkLogLevel = 2;
        for (uint32_t w : windows)
            display->destroyWindow(w);
    }
    uint32_t window(int w, int h)
    {
        windows.push_back(display->createWindow(w, h));
        return windows.back();
    }
    // The screenshot once `check` holds, else the last one.
    template <class Check>
    XvfbDisplay::Picture shotWhen(uint32_t w, Check check)
    {
        // Polls about every 50 ms for up to 10 s, because the moment another thread draws is not
        // known to the test. Running out of time is no failure here: the caller checks the picture
        // it gets, and its own expectation then says what was wrong.
        XvfbDisplay::Picture p;
        for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
            p = display->screenshot(w);
            // `check` reads single pixels, so it is not called for a screenshot that has none.
            if (!p.pixels.empty() && check(p))
                break;
            std::this_thread::sleep_for(50ms);
        }
        return p;
    }

    static XvfbDisplay* display;
    std::vector<uint32_t> windows;
};
XvfbDisplay* RendererAdapters::display = nullptr;

} // namespace

TEST_F(RendererAdapters, ThePreviewShowsTheTestPatternInTheWindow)
{
    ASSERT_TRUE(lw::LibWebRTC::Initialize(nullptr));
    auto factory = lw::LibWebRTC::CreateRTCPeerConnectionFactory({});
    ASSERT_TRUE(factory);
    lw::testing::AddVideoDevice("pattern", "pattern-window");
    auto capturer = factory->GetVideoDevices()->CreateCapturer("", 0, 320, 180, 30, 0);
    ASSERT_TRUE(capturer);
    auto track = factory->CreateVideoTrack(capturer, "preview");
    ASSERT_TRUE(track);

    const uint32_t w = window(640, 360);
    {
        Orvane::HwndRendererAdapter adapter(0);
        adapter.setTarget(asTarget(w));
        EXPECT_EQ(adapter.target(), asTarget(w));
        track->AddRenderer(&adapter);
        const Rgb bars[] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                            {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
        // Counts how many of the eight colours occur somewhere on the middle row. Each counts
        // once, at its first match, and the order of the bars plays no part, so 8 means that the
        // whole pattern is visible.
        auto countBars = [&](const XvfbDisplay::Picture& p) {
            int found = 0;
            for (const Rgb& bar : bars) {
                for (int x = 0; x < p.width; ++x) {
                    // The wide tolerance leaves room for colour conversion and for scaling.
                    if (near(p.at(x, p.height / 2), bar, 40)) {
                        ++found;
                        break;
                    }
                }
            }
            return found;
        };
        const auto shot = shotWhen(w, [&](const auto& p) { return countBars(p) == 8; });
        ASSERT_EQ(shot.width, 640);
        EXPECT_EQ(countBars(shot), 8);
        // The 320x180 picture filled the whole 640x360 window: no black margin on the right or bottom.
        EXPECT_FALSE(near(shot.at(639, 300), {0, 0, 0}, 10) && near(shot.at(600, 359), {0, 0, 0}, 10));
        // The track was given the bare address of a local object, so the adapter must be taken off
        // before the block ends and destroys it.
        track->RemoveRenderer(&adapter);
        // Frames kept coming at the same size, yet the size is logged only once, when it first
        // becomes known.
        EXPECT_EQ(linesWith("Video frame size changed callId:0 WxH:320x180").size(), 1u);
    }
    // Gone: the window is painted light grey, and stays so.
    const auto grey = shotWhen(w, [](const auto& p) { return near(p.at(320, 180), {0xF0, 0xF0, 0xF0}, 0); });
    EXPECT_TRUE(near(grey.at(320, 180), {0xF0, 0xF0, 0xF0}, 0));
    EXPECT_TRUE(near(grey.at(639, 359), {0xF0, 0xF0, 0xF0}, 0));

    // What the factory made is let go before the factory is terminated, and the engine itself is
    // shut down last.
    track = nullptr;
    capturer = nullptr;
    factory->Terminate();
    factory = nullptr;
    lw::testing::RemoveAllVideoDevices();
    lw::LibWebRTC::Terminate();
}

TEST_F(RendererAdapters, FramesAreScaledToTheWindowAndAResizeTakesANewBuffer)
{
    const uint32_t w = window(200, 100);
    Orvane::HwndRendererAdapter adapter(7);
    adapter.setTarget(asTarget(w));
    for (int i = 0; i < 3; ++i)
        adapter.OnFrame(solid(2, 2, 250, 0, 0));
    // OnFrame() was called on this very thread, so the picture is read once, without polling.
    auto shot = display->screenshot(w);
    ASSERT_EQ(shot.width, 200);
    EXPECT_TRUE(near(shot.at(0, 0), {250, 0, 0}));
    // Opposite corners are tested to show that the 2x2 frame was stretched over the whole 200x100
    // window.
    EXPECT_TRUE(near(shot.at(199, 99), {250, 0, 0}));

    display->resizeWindow(w, 300, 150);
    // setTarget() is not called again: the adapter has to notice the new window size by itself
    // when the next frame comes.
    adapter.OnFrame(solid(2, 2, 0, 0, 250));
    shot = display->screenshot(w);
    ASSERT_EQ(shot.width, 300);
    EXPECT_TRUE(near(shot.at(299, 149), {0, 0, 250}));

    // A size change logs once; a rotation change from 0 to 90 logs once.
    adapter.OnFrame(solid(4, 2, 0, 250, 0));
    adapter.OnFrame(solid(4, 2, 0, 250, 0, 90));
    adapter.OnFrame(solid(4, 2, 0, 250, 0, 90));
    // One line is for 2x2 with the first frame and one for 4x2. The blue frame after the resize is
    // 2x2 again and adds none, as it is the size of the frame that counts, not that of the window.
    EXPECT_EQ(linesWith("Video frame size changed callId:7").size(), 2u);
    EXPECT_EQ(linesWith("Video frame size changed callId:7 WxH:4x2").size(), 1u);
    // The earlier frames had rotation 0 and logged nothing here; the second frame at 90 changes
    // nothing either.
    EXPECT_EQ(linesWith("Video frame rotation changed callId:7").size(), 1u);
    EXPECT_EQ(linesWith("Video frame rotation changed callId:7 rot:90").size(), 1u);
}

TEST_F(RendererAdapters, ATinyWindowShowsAndLogsNothing)
{
    // A single side of 19 pixels is enough to stop the drawing, so width and height are tried in
    // turn with the other side at 100.
    for (auto [width, height] : {std::pair{19, 100}, std::pair{100, 19}}) {
        const uint32_t w = window(width, height);
        Orvane::HwndRendererAdapter adapter(3);
        adapter.setTarget(asTarget(w));
        adapter.OnFrame(solid(8, 8, 250, 250, 250));
        const auto shot = display->screenshot(w);
        ASSERT_EQ(shot.width, width);
        // The frame is nearly white, so an exact black shows that nothing of it reached the
        // window.
        EXPECT_TRUE(near(shot.at(width / 2, height / 2), {0, 0, 0}, 0));
        EXPECT_TRUE(linesWith("callId:3").empty());
    }
}

TEST_F(RendererAdapters, AWindowDestroyedWhileFramesArriveHarmsNobody)
{
    auto track = lw::testing::CreateRemoteVideoTrack("remote");
    // Made directly and not through window(), because this test destroys it itself and TearDown()
    // would do so a second time.
    const uint32_t first = display->createWindow(120, 90);
    Orvane::HwndRendererAdapter adapter(5);
    adapter.setTarget(asTarget(first));
    track->AddRenderer(&adapter);
    std::atomic<bool> stop{false};
    std::thread frames([&] {
        // Without a pause between frames, the window is likely to vanish while one is being drawn.
        while (!stop.load())
            lw::testing::InjectVideoFrame(track.get(), solid(16, 16, 0, 250, 0));
    });
    std::this_thread::sleep_for(100ms);
    display->destroyWindow(first);
    // Lets many more frames go to the window that is gone before the connection is looked at.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(display->connectionHealthy());

    // Another window brings the drawing back.
    track->RemoveRenderer(&adapter);
    const uint32_t second = window(120, 90);
    // The target is changed while the adapter is off the track, although the other thread goes on
    // sending frames.
    adapter.setTarget(asTarget(second));
    track->AddRenderer(&adapter);
    const auto shot = shotWhen(second, [](const auto& p) { return near(p.at(60, 45), {0, 250, 0}); });
    EXPECT_TRUE(near(shot.at(60, 45), {0, 250, 0}));
    stop = true;
    // The thread works on the track and the stop flag, so it must end before these locals do.
    frames.join();
    track->RemoveRenderer(&adapter);
}

TEST_F(RendererAdapters, NothingIsDrawnOrHandedOnAfterRemovalDuringFrames)
{
    struct Host : Orvane::IVideoRenderer {
        void onFrame(const Orvane::IVideoFrame& frame) override
        {
            // The flag is raised only once RemoveRenderer() has returned, so a call that finds it
            // set came too late.
            if (removed.load())
                ++afterRemoval;
            std::this_thread::sleep_for(1ms);  // removal lands inside a frame
            width = frame.width();
            ++frames;
        }
        // Atomic because onFrame() runs on the thread that injects frames while the test reads and
        // sets these.
        std::atomic<bool> removed{false};
        std::atomic<int> frames{0}, afterRemoval{0}, width{0};
    } host;
    auto track = lw::testing::CreateRemoteVideoTrack("remote");
    const uint32_t w = window(100, 100);
    Orvane::AppRendererAdapter app;
    app.setTarget(&host);
    // Held by pointer so that the test can end the adapter at a chosen moment, while frames still
    // arrive at the track.
    auto hwnd = std::make_unique<Orvane::HwndRendererAdapter>(9);
    hwnd->setTarget(asTarget(w));
    track->AddRenderer(&app);
    track->AddRenderer(hwnd.get());
    std::atomic<bool> stop{false};
    std::thread frames([&] {
        while (!stop.load())
            lw::testing::InjectVideoFrame(track.get(), solid(32, 24, 250, 0, 250));
    });
    // Five delivered frames prove that the stream is running; a removal before that would test
    // nothing.
    while (host.frames.load() < 5)
        std::this_thread::sleep_for(1ms);
    track->RemoveRenderer(&app);
    // Must stay after the removal. Raised earlier, it would also count frames that were rightly
    // delivered before RemoveRenderer() took effect.
    host.removed = true;
    track->RemoveRenderer(hwnd.get());
    hwnd.reset();  // paints grey; frames keep arriving at the track
    // Gives a late call or a late drawing time to happen before the results are checked.
    std::this_thread::sleep_for(100ms);
    stop = true;
    frames.join();
    EXPECT_EQ(host.afterRemoval.load(), 0);
    EXPECT_EQ(host.width.load(), 32);
    const auto shot = display->screenshot(w);
    ASSERT_EQ(shot.width, 100);
    // A frame drawn after the adapter's end would have left 250, 0, 250 over the grey.
    EXPECT_TRUE(near(shot.at(50, 50), {0xF0, 0xF0, 0xF0}, 0));
}

TEST_F(RendererAdapters, TheHostFrameTakesItsArgumentsInTheHostsOrder)
{
    struct Host : Orvane::IVideoRenderer {
        void onFrame(const Orvane::IVideoFrame& frame) override
        {
            width = frame.width();
            height = frame.height();
            rotation = frame.rotation();
            // 4 x 2 pixels into rows of 24 bytes: the stride comes last.
            pixels.assign(24 * 2, 0);
            // A row holds 4 pixels of 4 bytes, 16 of its 24 bytes; bytes 16 to 23 are padding.
            // Height and stride in the wrong order would put the second row elsewhere.
            result = frame.convertToARGB(0, pixels.data(), 4, 2, 24);
            bad = frame.convertToARGB(0, nullptr, 4, 2, 0);
        }
        // The start values are ones the expectations reject, so a callback that never came cannot
        // pass: `result` must become 0 and `bad` must leave 0.
        int width = 0, height = 0, rotation = -1, result = -9, bad = 0;
        std::vector<uint8_t> pixels;
    } host;
    Orvane::AppRendererAdapter adapter;
    adapter.OnFrame(solid(8, 6, 0, 0, 250));  // no target yet: nothing
    EXPECT_EQ(host.width, 0);
    adapter.setTarget(&host);
    EXPECT_EQ(adapter.target(), &host);
    adapter.OnFrame(solid(8, 6, 0, 0, 250, 270));
    // The host sees the frame's own 8x6 and the rotation beside it; the sides are not swapped for
    // 270 degrees.
    EXPECT_EQ(host.width, 8);
    EXPECT_EQ(host.height, 6);
    EXPECT_EQ(host.rotation, 270);
    EXPECT_EQ(host.result, 0);
    EXPECT_NE(host.bad, 0);
    // Second row, last pixel: B, G, R, A at 24 + 12.
    EXPECT_NEAR(host.pixels[24 + 12], 250, 24);
    EXPECT_EQ(host.pixels[24 + 15], 255);
    // Byte 16 is the first one after the four pixels of the first row, and still holds the zero
    // from assign().
    EXPECT_EQ(host.pixels[16], 0) << "the stride padding stays untouched";
}

TEST_F(RendererAdapters, WithoutADisplayOneLineSaysSoAndNothingElseHappens)
{
    // Copied into a string because the pointer from getenv may no longer be valid after unsetenv.
    const std::string saved = std::getenv("DISPLAY");
    unsetenv("DISPLAY");
    {
        // The inner block ends the adapter while DISPLAY is still unset, so its destruction is
        // tried without a display too.
        Orvane::HwndRendererAdapter adapter(4);
        adapter.setTarget(asTarget(0x200001));
        for (int i = 0; i < 3; ++i)
            adapter.OnFrame(solid(8, 8, 1, 2, 3));
    }
    setenv("DISPLAY", saved.c_str(), 1);
    // Three frames give one line: the missing display is reported once, not for each frame.
    EXPECT_EQ(linesWith("callId:4 no X11 display").size(), 1u);
    EXPECT_TRUE(linesWith("Video frame size changed callId:4").empty());
}
