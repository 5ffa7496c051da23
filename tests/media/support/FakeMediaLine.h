// Media lines for peer-connection tests: fixed addresses, scripted candidates
// reported from inside startGathering (the earliest a real line could), and a
// record of everything the peer connection handed them.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pc/MediaLine.h"

namespace orvane::mediatest {

struct FakeLineRecord {
  libwebrtc::pc::MediaLineSetup setup;
  std::vector<libwebrtc::pc::IceCredentials> gatherings;
  std::vector<libwebrtc::pc::AppliedLine> applied;
  std::vector<std::string> remoteCandidates;
  std::vector<std::string> dtmf;
  bool closed = false;
  std::shared_ptr<libwebrtc::pc::MediaLineEvents> events;
};

class FakeMediaLines : public libwebrtc::pc::MediaLineFactory {
 public:
  // Line n gets 192.0.2.10, RTP port 40000 + 10n and RTCP port 40001 + 10n,
  // and two host candidates per gathering (components 1 and 2).
  std::unique_ptr<libwebrtc::pc::MediaLine> create(const libwebrtc::pc::MediaLineSetup& setup,
                                                   std::shared_ptr<libwebrtc::pc::MediaLineEvents> events) override;

  // A copy of line n's record (lines in creation order).
  FakeLineRecord line(std::size_t n) const;
  std::size_t count() const;
  // The next apply of any line fails with this reason.
  void failNextApply(const std::string& reason);
  void setStats(std::vector<libwebrtc::pc::StatsReport> reports);

  static std::string candidateText(std::size_t line, int component);

 private:
  friend class FakeMediaLine;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<FakeLineRecord>> lines_;
  std::string failApply_;
  std::vector<libwebrtc::pc::StatsReport> stats_;
};

} // namespace orvane::mediatest
