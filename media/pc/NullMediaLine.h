// The media line used until the transport, SRTP and streams are connected:
// it owns no socket, reports 127.0.0.1 with the discard port as its address,
// gathers no candidate and carries no media; the factory says so once.
// factory that uses it.
#pragma once

#include <memory>

#include "pc/MediaLine.h"

namespace libwebrtc::pc {

class NullMediaLineFactory : public MediaLineFactory {
 public:
  std::unique_ptr<MediaLine> create(const MediaLineSetup& setup, std::shared_ptr<MediaLineEvents> events) override;
};

} // namespace libwebrtc::pc
