/*
 * Runs an Xvfb server for a test, keeps one XCB connection to it for making, resizing and
 * destroying windows, and reads pictures back by running xwd and decoding its file. The window
 * methods use the connection and screen stored by the constructor, so ok() must be true before
 * they are called. Each of them ends in a round trip to the server, so its effect is in place when
 * a separate client such as xwd looks. centreWhen repeats screenshot until a colour appears or
 * time runs out.
 */
#include "XvfbDisplay.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/TempDir.h"

namespace orvane::videotest {

namespace {

// An X server marks its display number with a socket and a lock file. Either one counts as taken,
// even if left behind by a dead server.
bool displayFree(int n)
{
    return !std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) &&
           !std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock");
}

// The casts come before the shifts because a byte of 0x80 or more shifted by 24 would not fit a
// signed int.
uint32_t be32(const unsigned char* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

} // namespace

bool near(const Rgb& a, const Rgb& b, int tolerance)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

std::string solidPpm(int width, int height, Rgb colour)
{
    // For 2x1 this header is 11 bytes and 6 bytes of pixels follow, three per pixel with no row
    // padding.
    std::string ppm = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (int i = 0; i < width * height; ++i) {
        ppm.push_back(static_cast<char>(colour.r));
        ppm.push_back(static_cast<char>(colour.g));
        ppm.push_back(static_cast<char>(colour.b));
    }
    return ppm;
}

XvfbDisplay::XvfbDisplay()
{
    // A number away from the usual ones, spread by process so parallel test programs differ.
    for (int attempt = 0; attempt < 50 && !connection_; ++attempt) {
        // Numbers fall in 200 to 899. Process id 1234 gives 200 + 534 = 734 first, then 741, 748
        // and so on.
        const int n = 200 + static_cast<int>((getpid() + attempt * 7) % 700);
        if (!displayFree(n))
            continue;
        name_ = ":" + std::to_string(n);
        testsupport::ChildProcess::Options o;
        o.args = {"Xvfb", name_, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"};
        try {
            server_ = std::make_unique<testsupport::ChildProcess>(o);
        } catch (const std::exception&) {
            // A launch that throws ends the search with ok() false; no further numbers are tried.
            return;
        }
        const auto socket = "/tmp/.X11-unix/X" + std::to_string(n);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The socket appears once the server listens. The wait also ends early if the server
        // exits, for instance because another process took the number first.
        while (!std::filesystem::exists(socket) && server_->running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!std::filesystem::exists(socket)) {
            server_.reset();
            continue;
        }
        xcb_connection_t* c = xcb_connect(name_.c_str(), nullptr);
        if (xcb_connection_has_error(c)) {
            // xcb_connect returns an object even on failure, and that object must still be
            // released.
            xcb_disconnect(c);
            server_.reset();
            continue;
        }
        // Set only after every check has passed: this ends the loop and turns ok() true.
        connection_ = c;
        // This is the first screen, the "0" given to Xvfb. The pointer leads into the connection's
        // own data and is valid only until xcb_disconnect.
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        setenv("DISPLAY", name_.c_str(), 1);
    }
}

XvfbDisplay::~XvfbDisplay()
{
    // The client side closes first, while the server is still there to answer it.
    if (connection_)
        xcb_disconnect(connection_);
    if (server_)
        server_->terminate();
    unsetenv("DISPLAY");
}

uint32_t XvfbDisplay::createWindow(int width, int height)
{
    const uint32_t id = xcb_generate_id(connection_);
    const uint32_t mask = XCB_CW_BACK_PIXEL;
    const uint32_t values[] = {screen_->black_pixel};
    // Windows are laid out in rows. On the 1600 wide screen, 640x480 windows go to x 0 and 640; a
    // third would reach 1920, so it starts a new row at (0, 480). The nextX_ > 0 test keeps a
    // window wider than the screen from skipping an empty row.
    if (nextX_ > 0 && nextX_ + width > screen_->width_in_pixels) {
        nextX_ = 0;
        nextY_ += rowHeight_;
        rowHeight_ = 0;
    }
    if (nextY_ + height > screen_->height_in_pixels)
        nextY_ = 0;
    const auto x = static_cast<int16_t>(nextX_), y = static_cast<int16_t>(nextY_);
    nextX_ += width;
    rowHeight_ = std::max(rowHeight_, height);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, id, screen_->root, x, y, static_cast<uint16_t>(width),
                      static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, mask,
                      values);
    xcb_map_window(connection_, id);
    // The server handles a connection's requests in order, so this reply shows that the create and
    // map were processed. The reply is allocated by XCB and must be freed.
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    return id;
}

void XvfbDisplay::resizeWindow(uint32_t window, int width, int height)
{
    const uint32_t values[] = {static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

void XvfbDisplay::destroyWindow(uint32_t window)
{
    xcb_destroy_window(connection_, window);
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

bool XvfbDisplay::connectionHealthy() const
{
    if (xcb_connection_has_error(connection_))
        return false;
    // An XCB error state is permanent but is noticed only on traffic, so the round trip brings out
    // a connection that has just broken.
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    return xcb_connection_has_error(connection_) == 0;
}

XvfbDisplay::Picture XvfbDisplay::screenshot(uint32_t window)
{
    Picture out;
    testsupport::TempDir dir("orvane-xwd");
    const std::string file = dir.path() + "/shot.xwd";
    testsupport::ChildProcess::Options o;
    o.args = {"xwd", "-id", std::to_string(window), "-silent", "-out", file};
    o.env = {{"DISPLAY", name_}};
    testsupport::ChildProcess xwd(o);
    const auto status = xwd.wait(std::chrono::seconds(10));
    if (!status || !status->success())
        return out;
    std::ifstream in(file, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fixed part of an XWD header is 25 fields of 4 bytes.
    if (bytes.size() < 100)
        return out;
    const unsigned char* h = bytes.data();
    // The XWD header: big-endian 32-bit fields.
    const uint32_t headerSize = be32(h), width = be32(h + 16), height = be32(h + 20), byteOrder = be32(h + 28),
                   bitsPerPixel = be32(h + 44), bytesPerLine = be32(h + 48), colours = be32(h + 76);
    // Pixels follow the header, whose size includes the window name, and a colour table of 12
    // bytes per entry. A header of 107 with 256 colours puts them at 107 + 3072 = 3179.
    const size_t start = headerSize + size_t(colours) * 12;
    if (bitsPerPixel != 32 || bytes.size() < start + size_t(bytesPerLine) * height)
        return out;
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.pixels.resize(size_t(width) * height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const unsigned char* p = bytes.data() + start + size_t(y) * bytesPerLine + size_t(x) * 4;
            // Byte order 0 means least significant first, so bytes 10 20 30 00 (hex) give
            // 0x302010, red 0x30. In the other order the unused byte comes first.
            const uint32_t v = byteOrder == 0 ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16
                                              : uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16;
            out.pixels[size_t(y) * width + x] = {int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)};
        }
    }
    return out;
}

Rgb XvfbDisplay::centreWhen(uint32_t window, Rgb colour, std::chrono::milliseconds timeout)
{
    Picture p;
    // The deadline is tested only between screenshots, so the call can overrun it by one
    // screenshot and a sleep. With a zero timeout no screenshot is taken.
    for (auto deadline = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < deadline;) {
        p = screenshot(window);
        if (!p.pixels.empty() && near(p.at(p.width / 2, p.height / 2), colour, 48))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return p.pixels.empty() ? Rgb{-1, -1, -1} : p.at(p.width / 2, p.height / 2);
}

} // namespace orvane::videotest
