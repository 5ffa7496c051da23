// Frames per second drawn into a 1280x720 X11 window by the window adapter
// (conversion and scaling into its picture buffer, then the put to the X
// server), on the calling thread. Starts its own Xvfb on a free display and
// stops it at the end.
//   media_window_draw_bench [seconds per case, default 3]
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "orvane_media_testing_video.h"
#include "video/HwndRendererAdapter.h"

// Launches an X server as a child process, opens a window on it and times how fast the adapter
// draws two alternating I420 frames there, once for each of two source sizes. main owns the server
// process and the connection, while runCase only borrows the connection and the adapter. The clock
// starts and stops right after a round trip to the server, so the figure covers more than handing
// frames over. Teardown runs in reverse: adapter, connection, then server.
extern char** environ;
namespace lw = libwebrtc;

namespace {

lw::scoped_refptr<lw::RTCVideoFrame> texturedFrame(int w, int h, int shift) {
  // Chroma is half size rounded up, so a width of 5 still gets 3 samples per row.
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  std::vector<uint8_t> y(static_cast<size_t>(w) * h), u(static_cast<size_t>(cw) * ch), v(u.size());
  // The remainder is at most 219, so luma stays within 16 to 235 and the cast can't wrap.
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c)
      y[static_cast<size_t>(r) * w + c] = static_cast<uint8_t>(16 + (r * 3 + c * 7 + shift) % 220);
  for (size_t i = 0; i < u.size(); ++i) {
    u[i] = static_cast<uint8_t>(64 + (i + shift) % 128);
    v[i] = static_cast<uint8_t>(192 - i % 128);
  }
  return lw::testing::CreateI420Frame(w, h, y.data(), w, u.data(), cw, v.data(), cw);
}

void runCase(Orvane::HwndRendererAdapter& adapter, xcb_connection_t* c, int srcW, int srcH, double seconds) {
  // The shift changes luma and U, so consecutive draws differ; both frames are built before the
  // clock starts.
  const auto a = texturedFrame(srcW, srcH, 0);
  const auto b = texturedFrame(srcW, srcH, 50);
  using Clock = std::chrono::steady_clock;
  // The first puts make the server's buffers.
  for (int i = 0; i < 10; ++i) adapter.OnFrame(i % 2 ? a : b);
  // Waiting for the reply means the server has handled every earlier request on this connection.
  // The caller owns the reply.
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  long frames = 0;
  const auto start = Clock::now();
  auto now = start;
  while (now - start < std::chrono::duration<double>(seconds)) {
    adapter.OnFrame(frames % 2 ? a : b);
    ++frames;
    now = Clock::now();
  }
  // Everything queued has reached the server.
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  // The last draw can overrun the limit, so the real elapsed time is used: 300 frames in 3.0 s
  // print 100.0 frames/s and 10.00 ms.
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%4dx%-4d frames -> 1280x720 window  %7.1f frames/s  %6.2f ms/frame\n", srcW, srcH,
              static_cast<double>(frames) / elapsed, 1000.0 * elapsed / static_cast<double>(frames));
}

} // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  int display = -1;
  // The process id spreads out parallel runs: 1234 starts the search at 634.
  for (int n = 600 + getpid() % 200; n < 1000; ++n) {
    const std::string s = std::to_string(n);
    if (!std::filesystem::exists("/tmp/.X11-unix/X" + s) && !std::filesystem::exists("/tmp/.X" + s + "-lock")) {
      display = n;
      break;
    }
  }
  if (display < 0) return 2;
  const std::string name = ":" + std::to_string(display);
  std::vector<std::string> args = {"Xvfb", name, "-screen", "0", "1280x720x24", "-nolisten", "tcp"};
  // These pointers refer into args, which must stay unchanged until the spawn; the list must end
  // in null.
  std::vector<char*> argvXvfb;
  for (auto& a : args) argvXvfb.push_back(a.data());
  argvXvfb.push_back(nullptr);
  pid_t server = -1;
  if (posix_spawnp(&server, "Xvfb", nullptr, nullptr, argvXvfb.data(), environ) != 0) {
    std::fprintf(stderr, "Xvfb could not be started\n");
    return 2;
  }
  const std::string socket = "/tmp/.X11-unix/X" + std::to_string(display);
  // Waits at most 500 times 20 ms, 10 seconds; after that the connection check decides.
  for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  setenv("DISPLAY", name.c_str(), 1);
  int status = 1;
  if (xcb_connection_t* c = xcb_connect(name.c_str(), nullptr); !xcb_connection_has_error(c)) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const uint32_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1280, 720, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(c, window);
    // Flushes the creation and mapping, so the window exists before the adapter gets its id.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    {
      Orvane::HwndRendererAdapter adapter(1);
      adapter.setTarget(reinterpret_cast<void*>(static_cast<uintptr_t>(window)));
      runCase(adapter, c, 1280, 720, seconds);
      runCase(adapter, c, 640, 480, seconds);
    }
    xcb_disconnect(c);
    status = 0;
  }
  kill(server, SIGTERM);
  // Reaps the child so it doesn't linger as a zombie.
  waitpid(server, nullptr, 0);
  return status;
}
