/*
 * Stands in for real media lines: create() makes a line and a record of it, the line writes what
 * it is given into that record, and the test reads copies through line(). The factory's one mutex
 * guards the records, the pending failure and the stats. Lines hold a reference to the factory, so
 * it has to outlive them.
 */
#include "support/FakeMediaLine.h"

namespace orvane::mediatest {

using namespace libwebrtc::pc;

class FakeMediaLine : public MediaLine {
 public:
  FakeMediaLine(FakeMediaLines& owner, std::shared_ptr<FakeLineRecord> record, std::size_t n)
      : owner_(owner), record_(std::move(record)), n_(n) {}

  LineAddresses defaultAddresses() const override {
    // Index 2 gives base 40020 and RTCP 40021, the same ports that candidateText() puts in its
    // candidates.
    const auto base = static_cast<uint16_t>(40000 + 10 * n_);
    return {"IP4", "192.0.2.10", base, "192.0.2.10", static_cast<uint16_t>(base + 1)};
  }
  void startGathering(const IceCredentials& local) override {
    // The events are called after the lock is released: a handler that asked the factory for
    // line() or count() would otherwise deadlock on the non-recursive mutex.
    std::shared_ptr<MediaLineEvents> events;
    {
      std::lock_guard lock(owner_.mutex_);
      record_->gatherings.push_back(local);
      events = record_->events;
    }
    events->onLocalCandidate(FakeMediaLines::candidateText(n_, 1));
    events->onLocalCandidate(FakeMediaLines::candidateText(n_, 2));
    events->onGatheringComplete();
  }
  std::vector<std::string> localCandidates() const override {
    return {FakeMediaLines::candidateText(n_, 1), FakeMediaLines::candidateText(n_, 2)};
  }
  std::string apply(const AppliedLine& line) override {
    std::lock_guard lock(owner_.mutex_);
    // The reason is cleared as it is returned, so one apply fails and the next succeeds. A failed
    // apply is not recorded.
    if (!owner_.failApply_.empty()) return std::exchange(owner_.failApply_, {});
    record_->applied.push_back(line);
    return {};
  }
  void addRemoteCandidate(const std::string& text) override {
    std::lock_guard lock(owner_.mutex_);
    record_->remoteCandidates.push_back(text);
  }
  bool insertDtmf(const std::string& tones, int, int) override {
    std::lock_guard lock(owner_.mutex_);
    record_->dtmf.push_back(tones);
    return true;
  }
  std::vector<StatsReport> stats() const override {
    std::lock_guard lock(owner_.mutex_);
    return owner_.stats_;
  }
  void close() override {
    std::lock_guard lock(owner_.mutex_);
    record_->closed = true;
  }

 private:
  FakeMediaLines& owner_;
  const std::shared_ptr<FakeLineRecord> record_;
  const std::size_t n_;
};

std::unique_ptr<MediaLine> FakeMediaLines::create(const MediaLineSetup& setup,
                                                  std::shared_ptr<MediaLineEvents> events) {
  std::lock_guard lock(mutex_);
  // The record is shared, so the test can still see closed and the rest after the line is
  // destroyed.
  auto record = std::make_shared<FakeLineRecord>();
  record->setup = setup;
  record->events = std::move(events);
  lines_.push_back(record);
  return std::make_unique<FakeMediaLine>(*this, record, setup.index);
}

FakeLineRecord FakeMediaLines::line(std::size_t n) const {
  std::lock_guard lock(mutex_);
  // An index past the end gives a blank record, whose events pointer is null.
  return n < lines_.size() ? *lines_[n] : FakeLineRecord{};
}

std::size_t FakeMediaLines::count() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

void FakeMediaLines::failNextApply(const std::string& reason) {
  std::lock_guard lock(mutex_);
  failApply_ = reason;
}

void FakeMediaLines::setStats(std::vector<StatsReport> reports) {
  std::lock_guard lock(mutex_);
  stats_ = std::move(reports);
}

std::string FakeMediaLines::candidateText(std::size_t line, int component) {
  const int port = 40000 + 10 * static_cast<int>(line) + component - 1;
  return "candidate:1 " + std::to_string(component) + " udp 2122260223 192.0.2.10 " + std::to_string(port) +
         " typ host generation 0 ufrag u network-id 1";
}

} // namespace orvane::mediatest
