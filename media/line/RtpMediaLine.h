// The media line of a peer connection over real sockets: the line's
// transport (host candidates, the pair, latching), SDES-SRTP when the applied
// descriptions carry crypto, and for audio the G.711 streams attached to the
// player's mix as the call's endpoint; for video the VP8 streams between the
// local track and the remote one.
//
// Threads: the peer connection calls in from its callers' threads; packets
// arrive on the network thread and audio runs on the mixer's clock. close()
// detaches from all three, and events stop when it returns.
#pragma once

#include <memory>

#include "pc/MediaLine.h"
#include "rtc_types.h"

namespace libwebrtc::transport {
class NetworkThread;
}

namespace libwebrtc::line {

class LineContext;

class ORVANE_MEDIA_API RtpMediaLine : public pc::MediaLine {
 public:
  // The audio joins the context's mix graph when the first description is
  // applied; without a player (or with handle 0) the line carries no audio.
  RtpMediaLine(transport::NetworkThread& network, std::shared_ptr<LineContext> context, const pc::MediaLineSetup& setup,
               std::shared_ptr<pc::MediaLineEvents> events);
  ~RtpMediaLine() override;
  RtpMediaLine(const RtpMediaLine&) = delete;
  RtpMediaLine& operator=(const RtpMediaLine&) = delete;

  pc::LineAddresses defaultAddresses() const override;
  void startGathering(const pc::IceCredentials& local) override;
  std::vector<std::string> localCandidates() const override;
  std::string apply(const pc::AppliedLine& line) override;
  void addRemoteCandidate(const std::string& text) override;
  bool insertDtmf(const std::string& tones, int durationMs, int gapMs) override;
  std::vector<pc::StatsReport> stats() const override;
  void requestKeyFrame() override;
  void close() override;

  // Lines of this process not yet destroyed (for tests).
  static int live();

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

} // namespace libwebrtc::line
