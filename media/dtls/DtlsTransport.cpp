/*
 * Wraps a DtlsSession in a mutex, a timer and an overall deadline. Every input, whether start(), a
 * datagram or the timer, goes through Core::run(), which performs the step under the lock, lets
 * settleLocked() re-arm the timer and pick up an outcome, and reports that outcome after
 * unlocking. `reported` lets only one outcome through, and `closed` turns later steps into no-ops.
 */
#include "dtls/DtlsTransport.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <optional>

#include "transport/NetworkThread.h"

namespace libwebrtc::dtls {
namespace {

// Taken from the steady clock, so changes to the wall clock neither stretch nor cut the deadline.
int64_t nowUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

struct DtlsTransport::Core : std::enable_shared_from_this<DtlsTransport::Core> {
  Core(transport::NetworkThread& n, std::shared_ptr<const DtlsIdentity> identity, DtlsRole role,
       DtlsFingerprint remote, Callbacks c)
      : network(n), callbacks(std::move(c)),
        session(std::move(identity), role, std::move(remote),
                [this](std::span<const uint8_t> d) {
                  // Runs with the mutex held, because the session sends from inside a step. The
                  // callback must not call back into start(), onDatagram(), state(), counters() or
                  // close(), which take the same mutex.
                  if (callbacks.send) callbacks.send(d);
                }) {}

  // After each step, under the lock: re-arms the timer and notes an outcome
  // to report once the lock is gone.
  void settleLocked(std::optional<DtlsSrtpKeys>& keys, std::optional<std::string>& failure) {
    // The timer was disarmed when the outcome was noted, so there is nothing left to arm.
    if (reported) return;
    if (session.state() == DtlsSession::State::kHandshaking && deadline != 0 && nowUs() >= deadline) {
      reported = true;
      failure = "DTLS handshake timed out";
    } else if (session.state() == DtlsSession::State::kConnected && session.keys()) {
      reported = true;
      keys = *session.keys();
    } else if (session.state() == DtlsSession::State::kFailed) {
      reported = true;
      failure = session.failure();
    }
    if (timerFd < 0) return;
    // An all-zero spec disarms the timer, which is what a reported outcome or an unset deadline
    // leads to.
    itimerspec spec{};
    if (!reported && deadline != 0) {
      int64_t wait = deadline - nowUs();
      if (const auto t = session.timeoutUs()) wait = std::min(wait, *t);
      // At least 1 ms, because a zero value would disarm the timerfd instead of firing at once. A
      // wait of 1,500,000 us becomes 1 s and 500,000,000 ns.
      wait = std::max<int64_t>(wait, 1000);
      spec.it_value.tv_sec = static_cast<time_t>(wait / 1'000'000);
      spec.it_value.tv_nsec = static_cast<long>(wait % 1'000'000 * 1000);
    }
    timerfd_settime(timerFd, 0, &spec, nullptr);
  }

  void report(const std::optional<DtlsSrtpKeys>& keys, const std::optional<std::string>& failure) {
    if (keys && callbacks.connected) callbacks.connected(*keys);
    if (failure && callbacks.failed) callbacks.failed(*failure);
  }

  template <typename Step>
  void run(Step step) {
    std::optional<DtlsSrtpKeys> keys;
    std::optional<std::string> failure;
    {
      std::lock_guard lock(mutex);
      if (closed) return;
      step();
      settleLocked(keys, failure);
    }
    // Outside the lock, so that these callbacks may call state() or counters() without
    // deadlocking.
    report(keys, failure);
  }

  void onTimer() {
    // Reading the count makes the timerfd unreadable again until its next expiry.
    uint64_t expirations = 0;
    if (::read(timerFd, &expirations, sizeof expirations) < 0) {
      // Nothing to read: a timer re-armed meanwhile.
    }
    run([this] {
      // The wake-up may be for the deadline instead of a retransmission. Then this step does
      // nothing and settleLocked() finds the time has run out.
      if (const auto t = session.timeoutUs(); t && *t == 0) session.onTimeout();
    });
  }

  transport::NetworkThread& network;
  const Callbacks callbacks;
  mutable std::mutex mutex;
  DtlsSession session;
  int timerFd = -1;
  // In nowUs() time; 0 means the handshake has not begun.
  int64_t deadline = 0;
  bool reported = false;
  bool closed = false;
};

// remote_ is declared before core_ and so is initialised first, which means it copies `remote`
// before the value is moved into the core.
DtlsTransport::DtlsTransport(transport::NetworkThread& network, std::shared_ptr<const DtlsIdentity> identity,
                             DtlsRole role, DtlsFingerprint remote, Callbacks callbacks)
    : remote_(remote),
      core_(std::make_shared<Core>(network, std::move(identity), role, std::move(remote), std::move(callbacks))) {
  core_->timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (core_->timerFd >= 0) {
    // The handler holds only a weak reference, so the registration does not keep the core alive,
    // while a handler already running does.
    std::weak_ptr<Core> weak = core_;
    if (!network.add(core_->timerFd, [weak] {
          if (auto c = weak.lock()) c->onTimer();
        })) {
      ::close(core_->timerFd);
      core_->timerFd = -1;
    }
  }
}

DtlsTransport::~DtlsTransport() { close(); }

void DtlsTransport::start() {
  Core& c = *core_;
  c.run([&c] {
    if (c.timerFd < 0) {
      // Without a timer nothing would retransmit or time out: say so now.
      c.deadline = nowUs();
      return;
    }
    c.deadline = nowUs() + kHandshakeDeadlineUs;
    c.session.start();
  });
}

void DtlsTransport::onDatagram(std::span<const uint8_t> data) {
  Core& c = *core_;
  // run() calls the step before it returns, so capturing the span without copying its bytes is
  // enough.
  c.run([&c, data] {
    // A server that has not been started yet still answers the first flight.
    if (c.deadline == 0) c.deadline = nowUs() + kHandshakeDeadlineUs;
    c.session.onDatagram(data);
  });
}

DtlsSession::State DtlsTransport::state() const {
  std::lock_guard lock(core_->mutex);
  return core_->session.state();
}

DtlsCounters DtlsTransport::counters() const {
  std::lock_guard lock(core_->mutex);
  return core_->session.counters();
}

// Needs no lock, as the session's role is const.
DtlsRole DtlsTransport::role() const { return core_->session.role(); }

void DtlsTransport::close() {
  Core& c = *core_;
  int fd = -1;
  {
    // The descriptor is taken out under the lock but removed after it. The timer handler needs
    // this mutex, so waiting for it with the lock held would deadlock. A second call returns
    // early, which lets the destructor follow an explicit close().
    std::lock_guard lock(c.mutex);
    if (c.closed) return;
    c.closed = true;
    fd = c.timerFd;
    c.timerFd = -1;
  }
  if (fd >= 0) {
    // Waits for the timer handler in flight.
    c.network.remove(fd);
    ::close(fd);
  }
}

} // namespace libwebrtc::dtls
