/*
 * Supplies a media line that moves nothing, so that descriptions can still be written and applied:
 * the factory passes its events object on, and a request to gather is answered with completion
 * straight away.
 */
#include "pc/NullMediaLine.h"

namespace libwebrtc::pc {
namespace {

class NullMediaLine : public MediaLine {
 public:
  explicit NullMediaLine(std::shared_ptr<MediaLineEvents> events) : events_(std::move(events)) {}

  LineAddresses defaultAddresses() const override {
    // Port 9 (discard): nothing listens, and the text says where we are.
    return {"IP4", "127.0.0.1", 9, "127.0.0.1", 9};
  }
  // Completion is reported from inside the call, so the caller must be ready for the event before
  // startGathering returns.
  void startGathering(const IceCredentials&) override { events_->onGatheringComplete(); }
  std::vector<std::string> localCandidates() const override { return {}; }
  std::string apply(const AppliedLine&) override { return {}; }
  void addRemoteCandidate(const std::string&) override {}
  bool insertDtmf(const std::string&, int, int) override { return false; }
  std::vector<StatsReport> stats() const override { return {}; }
  void close() override {}

 private:
  const std::shared_ptr<MediaLineEvents> events_;
};

} // namespace

std::unique_ptr<MediaLine> NullMediaLineFactory::create(const MediaLineSetup&, std::shared_ptr<MediaLineEvents> events) {
  return std::make_unique<NullMediaLine>(std::move(events));
}

} // namespace libwebrtc::pc
