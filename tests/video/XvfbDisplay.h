// An Xvfb server on a free display number for one test program, and test
// windows made on it through the test's own XCB connection. Screenshots go
// through xwd, as a user would take them.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace orvane::videotest {

struct Rgb {
    int r = 0, g = 0, b = 0;
};

class XvfbDisplay {
public:
    // Starts Xvfb and sets DISPLAY for this process; ok() is false when it cannot.
    XvfbDisplay();
    ~XvfbDisplay();
    bool ok() const { return connection_ != nullptr; }
    const std::string& name() const { return name_; }

    // A mapped window with a black background, beside the ones made before:
    // an X server without backing store draws nothing into a covered window.
    uint32_t createWindow(int width, int height);
    void resizeWindow(uint32_t window, int width, int height);
    void destroyWindow(uint32_t window);
    bool connectionHealthy() const;

    // The window's pixels through xwd; empty on failure.
    struct Picture {
        int width = 0, height = 0;
        std::vector<Rgb> pixels;
        Rgb at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    };
    Picture screenshot(uint32_t window);
    // The window's centre pixel once it is within 48 of `colour` on every
    // channel, else as it was at the end; {-1, -1, -1} without a screenshot.
    Rgb centreWhen(uint32_t window, Rgb colour, std::chrono::milliseconds timeout = std::chrono::seconds(15));

private:
    std::string name_;
    std::unique_ptr<testsupport::ChildProcess> server_;
    xcb_connection_t* connection_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    int nextX_ = 0, nextY_ = 0, rowHeight_ = 0;
};

// Within `tolerance` on every channel.
bool near(const Rgb& a, const Rgb& b, int tolerance = 24);

// A picture of one colour as binary PPM, for a host's camera image.
std::string solidPpm(int width, int height, Rgb colour);

} // namespace orvane::videotest
