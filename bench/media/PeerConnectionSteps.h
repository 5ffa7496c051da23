// The offer and answer steps of an audio-only call between two peer
// connections, each run to its end (the benchmark gives up when one fails
// or never finishes).
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "BenchFail.h"
#include "rtc_media_constraints.h"
#include "rtc_peerconnection.h"

namespace mediabench {

namespace lw = libwebrtc;

// One blocking operation: waits for its one callable.
inline std::string await(const char* what,
                         const std::function<void(std::function<void(bool, std::string)>)>& start) {
  auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  auto future = promise->get_future();
  start([promise](bool ok, std::string text) { promise->set_value({ok, std::move(text)}); });
  if (future.wait_for(kWatchdog) != std::future_status::ready) fail(std::string(what) + ": no callable ran");
  auto [ok, text] = future.get();
  if (!ok) fail(std::string(what) + ": " + text);
  return text;
}

inline lw::scoped_refptr<lw::RTCMediaConstraints> audioOnly() {
  auto c = lw::RTCMediaConstraints::Create();
  c->Add(lw::RTCMediaConstraints::kOfferToReceiveAudio, "true");
  c->Add(lw::RTCMediaConstraints::kOfferToReceiveVideo, "false");
  return c;
}

// The offer (or the answer) as the peer connection writes it.
inline std::string create(lw::RTCPeerConnection* pc, bool offer) {
  return await(offer ? "CreateOffer" : "CreateAnswer", [&](auto finish) {
    auto ok = [finish](const portable::string& sdp, const portable::string&) { finish(true, sdp); };
    auto bad = [finish](const portable::string& e) { finish(false, e); };
    if (offer) pc->CreateOffer(ok, bad, audioOnly());
    else pc->CreateAnswer(ok, bad, audioOnly());
  });
}

inline void apply(lw::RTCPeerConnection* pc, bool local, const std::string& sdp, const char* type) {
  await(local ? "SetLocalDescription" : "SetRemoteDescription", [&](auto finish) {
    auto ok = [finish] { finish(true, ""); };
    auto bad = [finish](const portable::string& e) { finish(false, e); };
    if (local) pc->SetLocalDescription(sdp, type, ok, bad);
    else pc->SetRemoteDescription(sdp, type, ok, bad);
  });
}

}  // namespace mediabench
