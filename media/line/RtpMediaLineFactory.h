// Makes the real media lines of a factory's peer connections, on the
// engine's network thread and the factory's player.
#pragma once

#include <memory>

#include "pc/MediaLine.h"
#include "rtc_types.h"

namespace libwebrtc::transport {
class NetworkThread;
}

namespace libwebrtc::line {

class LineContext;

class ORVANE_MEDIA_API RtpMediaLineFactory : public pc::MediaLineFactory {
 public:
  RtpMediaLineFactory(transport::NetworkThread& network, std::shared_ptr<LineContext> context);

  std::unique_ptr<pc::MediaLine> create(const pc::MediaLineSetup& setup,
                                        std::shared_ptr<pc::MediaLineEvents> events) override;

  const std::shared_ptr<LineContext>& context() const { return context_; }

 private:
  transport::NetworkThread& network_;
  const std::shared_ptr<LineContext> context_;
};

} // namespace libwebrtc::line
