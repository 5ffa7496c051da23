/*
 * Builds the public object around a newly made core and copies the core's transceivers into the
 * portable vector the interface returns.
 */
#include "pc/PeerConnection.h"

namespace libwebrtc::pc {

scoped_refptr<PeerConnection> PeerConnection::create(const PeerConnectionConfig& config,
                                                     std::shared_ptr<runtime::TaskQueue> signalling,
                                                     std::shared_ptr<MediaLineFactory> lines) {
  // The core must be owned by a shared_ptr, since it gives posted tasks weak and shared references
  // to itself.
  auto core = std::make_shared<PeerConnectionCore>(config, std::move(signalling), std::move(lines));
  return scoped_refptr<PeerConnection>(new PeerConnection(std::move(core)));
}

portable::vector<scoped_refptr<RTCRtpTransceiver>> PeerConnection::Transceivers() const {
  std::vector<scoped_refptr<RTCRtpTransceiver>> list;
  for (auto& t : core_->transceivers()) list.push_back(t);
  return portable::vector<scoped_refptr<RTCRtpTransceiver>>(list);
}

} // namespace libwebrtc::pc
