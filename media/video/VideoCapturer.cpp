/*
 * Runs one thread per capturer that makes frames from a test pattern or a still picture at a fixed
 * rate and hands them to the attached sinks. VideoCapturer is a thin handle: the shared Core owns
 * the thread and the picture state, and CoreRegistry holds another reference to it so that it can
 * outlive the handle. The create methods check the settings, then start() registers the Core and
 * launches its thread. Size and pattern changes are picked up when the next frame is made.
 */
#include "VideoCapturer.h"

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "FanOut.h"
#include "RealFrameClock.h"
#include "TestPattern.h"
#include "VideoFrame.h"
#include "VideoTrack.h"
#include "runtime/Runtime.h"

namespace libwebrtc::video {

// The thread uses a plain this pointer, so some shared_ptr must keep the Core alive until the
// thread has ended; the registry provides it when the capturer is gone.
class VideoCapturer::Core {
 public:
  Core(const Settings& s, std::shared_ptr<const I420Buffer> image, std::shared_ptr<testing::FrameClock> clock)
      : fps_(s.fps), rotation_(VideoFrame::normalRotation(s.rotation)), image_(std::move(image)),
        clock_(std::move(clock)), start_(clock_->NowUs()), width_(s.width), height_(s.height) {}

  void start() {
    std::lock_guard lock(threadMutex_);
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }

  // Stops and joins the thread; true when it is joined (or never ran). On
  // the capture thread itself it only asks the thread to end.
  bool stop() {
    std::lock_guard lock(threadMutex_);
    if (!thread_.joinable()) return true;
    thread_.request_stop();
    // A thread cannot join itself. It stays joinable, so a later stop() from another thread can
    // complete the join.
    if (thread_.get_id() == std::this_thread::get_id()) return false;
    thread_.join();
    return true;
  }

  bool finished() const { return finished_.load(); }

  void resize(int width, int height) {
    std::lock_guard lock(mutex_);
    width_ = width;
    height_ = height;
  }

  bool setPattern(bool solid, uint8_t r, uint8_t g, uint8_t b) {
    // image_ is const after construction, so it can be read without the lock; a picture capturer
    // refuses patterns.
    if (image_) return false;
    std::lock_guard lock(mutex_);
    if (solid)
      pattern_.setSolid(r, g, b);
    else
      pattern_.setBars();
    return true;
  }

  uint64_t frames() const { return frames_.load(); }

  FanOut<std::shared_ptr<TrackSink>> sinks;

 private:
  void run(std::stop_token stop) {
    pthread_setname_np(pthread_self(), "om-capture");
    constexpr int64_t kSecond = 1000000;
    const int64_t start = start_;
    for (int64_t k = 0;; ++k) {
      // Computed from k each time, so rounding does not build up: at 30 fps frame 3 is due at
      // 100000 us, while adding 33333 three times would give 99999.
      const int64_t due = start + k * kSecond / fps_;
      if (!clock_->SleepUntil(due, stop)) break;
      const auto frame = makeFrame(due, static_cast<uint64_t>(k));
      if (frame) sinks.forEach([&](TrackSink& sink) { sink.deliver(frame); });
      // Raised after the sinks have been called, and also when no frame could be made. It counts
      // passes of the loop, so unlike k it does not jump when a backlog is dropped.
      frames_.fetch_add(1);
      // More than a second behind (slow renderers, a stalled machine): drop
      // the backlog instead of bursting through it.
      const int64_t now = clock_->NowUs();
      // At 30 fps, if frame 10 (due at 333333) ends at 2000000, k becomes 60 and the loop goes on
      // with frame 61, due at 2033333.
      if (now - due > kSecond) k = (now - start) * fps_ / kSecond;
    }
    // Must stay the last step of the thread: CoreRegistry::add() joins a finished Core on the
    // caller's thread and relies on that being brief.
    finished_.store(true);
  }

  scoped_refptr<RTCVideoFrame> makeFrame(int64_t timestampUs, uint64_t number) {
    std::unique_lock lock(mutex_);
    const int width = width_, height = height_;
    // The scaled picture is kept until the size changes, so successive frames share one buffer.
    // The lock is held through the scaling because scaled_ is guarded by it.
    if (image_) {
      if (!scaled_ || scaled_->width() != width || scaled_->height() != height)
        scaled_ = image_->width() == width && image_->height() == height ? image_ : image_->scaled(width, height);
      return VideoFrame::create(scaled_, rotation_, timestampUs);
    }
    // Works on a copy, so that resize() and setPattern() need not wait while the frame is drawn.
    const TestPattern pattern = pattern_;
    lock.unlock();
    auto buffer = I420Buffer::create(width, height);
    if (!buffer) return nullptr;
    pattern.draw(*buffer, number);
    return VideoFrame::create(std::move(buffer), rotation_, timestampUs);
  }

  const int fps_;
  const int rotation_;
  const std::shared_ptr<const I420Buffer> image_;
  const std::shared_ptr<testing::FrameClock> clock_;
  // Initialised from clock_, so it must stay declared after it.
  const int64_t start_;  // frame 0 is due at creation

  std::mutex mutex_;  // guards the size, the pattern and the scaled picture
  int width_, height_;
  TestPattern pattern_;
  std::shared_ptr<const I420Buffer> scaled_;

  std::atomic<uint64_t> frames_{0};
  std::atomic<bool> finished_{false};
  std::mutex threadMutex_;
  // Declared last so that it is destroyed first: the jthread destructor joins while the other
  // members still exist.
  std::jthread thread_;
};

namespace {

std::mutex gMutex;
// Null means real time. A Core takes its clock when created, so setClock() affects only later
// capturers.
std::shared_ptr<testing::FrameClock> gClock;

std::shared_ptr<testing::FrameClock> currentClock() {
  static const auto real = std::make_shared<RealFrameClock>();
  std::lock_guard lock(gMutex);
  return gClock ? gClock : real;
}

} // namespace

// Capture threads not yet joined, kept apart from the capturers so that a
// thread left running (its capturer was released on that very thread) is
// still joined later; the last Terminate joins them all.
struct CoreRegistry {
  using CorePtr = std::shared_ptr<VideoCapturer::Core>;

  static std::vector<CorePtr>& cores() {
    static std::vector<CorePtr> list;
    return list;
  }

  static void add(const CorePtr& core) {
    static std::once_flag once;
    // Registered once per process, with nothing to do at start and stopAll() as the stop action.
    std::call_once(once, [] { runtime::Runtime::instance().addService([] {}, [] { stopAll(); }); });
    std::vector<CorePtr> done;
    {
      std::lock_guard lock(gMutex);
      auto& list = cores();
      for (auto it = list.begin(); it != list.end();) {
        if ((*it)->finished()) {
          done.push_back(std::move(*it));
          it = list.erase(it);
        } else {
          ++it;
        }
      }
      list.push_back(core);
    }
    // Joined after gMutex is released, as is done in stopAll(): a capture thread may need that
    // mutex to end, for example when a sink releases another capturer and its destructor calls
    // remove().
    for (auto& c : done) c->stop();
  }

  static void remove(const VideoCapturer::Core* core) {
    std::lock_guard lock(gMutex);
    std::erase_if(cores(), [&](const CorePtr& c) { return c.get() == core; });
  }

  static void stopAll() {
    std::vector<CorePtr> list;
    {
      std::lock_guard lock(gMutex);
      list.swap(cores());
    }
    for (auto& c : list) c->stop();
  }
};

// Takes 64-bit values so that unsigned arguments keep their size: a width of 4294967295 is refused
// instead of turning into -1.
bool VideoCapturer::validSize(int64_t width, int64_t height) {
  return width >= 1 && width <= 4096 && height >= 1 && height <= 4096;
}

bool VideoCapturer::validRate(int64_t fps) { return fps >= 1 && fps <= 60; }

scoped_refptr<VideoCapturer> VideoCapturer::createPattern(const Settings& settings) {
  if (!validSize(settings.width, settings.height) || !validRate(settings.fps)) return nullptr;
  return start(std::make_shared<Core>(settings, nullptr, currentClock()));
}

scoped_refptr<VideoCapturer> VideoCapturer::createImage(std::shared_ptr<const I420Buffer> image,
                                                        const Settings& settings) {
  if (!image || !validSize(settings.width, settings.height) || !validRate(settings.fps)) return nullptr;
  return start(std::make_shared<Core>(settings, std::move(image), currentClock()));
}

scoped_refptr<VideoCapturer> VideoCapturer::start(std::shared_ptr<Core> core) {
  if (!runtime::Runtime::instance().initialized()) return nullptr;
  CoreRegistry::add(core);
  core->start();
  return scoped_refptr<VideoCapturer>(new VideoCapturer(std::move(core)));
}

VideoCapturer::VideoCapturer(std::shared_ptr<Core> core) : core_(std::move(core)) {}

VideoCapturer::~VideoCapturer() {
  // On the capture thread stop() returns false and the entry stays, so the Core is not destroyed
  // on its own thread. Otherwise the thread is joined and the registry can let go.
  if (core_->stop()) CoreRegistry::remove(core_.get());
}

void VideoCapturer::ChangeResolution(int32_t /*index*/, uint32_t width, uint32_t height) {
  // An invalid size is ignored and the current one stays in use.
  if (validSize(width, height)) core_->resize(static_cast<int>(width), static_cast<int>(height));
}

void VideoCapturer::addSink(std::shared_ptr<TrackSink> sink) { core_->sinks.add(std::move(sink)); }

void VideoCapturer::removeSink(const TrackSink* sink) { core_->sinks.remove(sink); }

bool VideoCapturer::setPatternBars() { return core_->setPattern(false, 0, 0, 0); }

bool VideoCapturer::setPatternSolid(uint8_t r, uint8_t g, uint8_t b) { return core_->setPattern(true, r, g, b); }

uint64_t VideoCapturer::capturedFrames() const { return core_->frames(); }

void VideoCapturer::setClock(std::shared_ptr<testing::FrameClock> clock) {
  std::lock_guard lock(gMutex);
  gClock = std::move(clock);
}

} // namespace libwebrtc::video
