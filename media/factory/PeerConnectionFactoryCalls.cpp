// The factory's peer connections, audio sources and audio tracks.
#include "factory/PeerConnectionFactory.h"
#include "pc/AudioTrack.h"
#include "line/LineContext.h"
#include "line/RtpMediaLineFactory.h"
#include "pc/PeerConnection.h"
#include "runtime/Log.h"
#include "transport/NetworkThread.h"

namespace libwebrtc::factory {

scoped_refptr<RTCPeerConnection> PeerConnectionFactory::CreatePeerConnection(
    const PeerConnectionConfig& configuration, scoped_refptr<RTCMediaConstraints>) {
  std::shared_ptr<pc::MediaLineFactory> lines;
  bool firstCall = false;
  {
    std::lock_guard lock(mutex_);
    // Built on first use, so a factory set earlier through setMediaLineFactory is kept. Setting
    // null makes the next call build the RTP one again.
    if (!lineFactory_) {
      lineFactory_ = std::make_shared<line::RtpMediaLineFactory>(transport::NetworkThread::engine(), lineContext_);
    }
    lines = lineFactory_;
    // Only a hint, as the lock is released before the library starts. Two threads can both see
    // true; the check under the second lock keeps one reference and the other is dropped on
    // return.
    firstCall = !srtpLibrary_ && !terminated_;
  }
  // Started outside the lock: it takes a while, once.
  auto library = firstCall ? std::make_unique<srtp::SrtpLibrary::Ref>() : nullptr;
  auto pc = pc::PeerConnection::create(configuration, signalling_, lines);
  bool terminated;
  {
    std::lock_guard lock(mutex_);
    // Read under the same lock as the push below. Terminate sets the flag before it takes the
    // list, so a new connection is either in that list or closed here.
    terminated = terminated_;
    if (!terminated) {
      if (!srtpLibrary_) srtpLibrary_ = std::move(library);
      std::lock_guard listLock(peerConnections_->mutex);
      peerConnections_->list.push_back(pc->core());
    }
  }
  // Made after Terminate: an object that is not usable.
  if (terminated) {
    pc->Close();
  } else {
    // The weak pointer lets a connection outlive the factory: once the list is gone, the callback
    // does nothing.
    pc->core()->onDestroyed([live = std::weak_ptr<LivePeerConnections>(peerConnections_)] {
      if (auto l = live.lock()) {
        std::lock_guard lock(l->mutex);
        std::erase_if(l->list, [](const auto& weak) { return weak.expired(); });
      }
    });
  }
  return pc;
}

// Counts list entries, so it gives 0 after Terminate even if callers still hold connections.
std::size_t PeerConnectionFactory::livePeerConnections() const {
  std::lock_guard lock(peerConnections_->mutex);
  return peerConnections_->list.size();
}

scoped_refptr<RTCAudioSource> PeerConnectionFactory::CreateAudioSource(bool, bool) {
  return make_ref_counted<pc::AudioSource>();
}

scoped_refptr<RTCAudioTrack> PeerConnectionFactory::CreateAudioTrack(scoped_refptr<RTCAudioSource> source,
                                                                     const portable::string& label) {
  if (!source) {
    runtime::log(kWarning, "audio track without a source");
    return nullptr;
  }
  return pc::AudioTrack::createLocal(std::move(source), label.std_string());
}

void PeerConnectionFactory::setMediaLineFactory(std::shared_ptr<pc::MediaLineFactory> lines) {
  std::lock_guard lock(mutex_);
  lineFactory_ = std::move(lines);
}

// The cast is unchecked: the argument must really be a PeerConnectionFactory.
void setMediaLineFactory(RTCPeerConnectionFactory& factory, std::shared_ptr<pc::MediaLineFactory> lines) {
  static_cast<PeerConnectionFactory&>(factory).setMediaLineFactory(std::move(lines));
}

} // namespace libwebrtc::factory
