/*
 * Gives tests a way into engine internals that the public interfaces do not offer. Most hooks cast
 * a public pointer to its implementation class or go to a process-wide instance, then forward a
 * single call. Hooks that take a factory, player or connection act on that object; those that go
 * through the mixer or device manager instance affect whatever else uses it, so a test should undo
 * its settings.
 */
#include <algorithm>
#include <memory>
#include <string>

#include "audio/AudioPlayer.h"
#include "audio/DeviceManager.h"
#include "audio/Mixer.h"
#include "audio/Mp3Decoder.h"
#include "factory/PeerConnectionFactory.h"
#include "line/LineContext.h"
#include "line/RtpMediaLine.h"
#include "pc/PeerConnection.h"
#include "orvane_media_testing.h"
#include "runtime/Log.h"

namespace libwebrtc::testing {

namespace {
// The cast is unchecked: the pointer must be non-null and come from this engine's own factory
// class. The same holds for the player and connection casts below.
factory::PeerConnectionFactory* impl(RTCPeerConnectionFactory* factory) {
  return static_cast<factory::PeerConnectionFactory*>(factory);
}
// Lets a pair of test functions take the place of a call's audio. Either function may be empty.
class CallAudioStandIn : public audio::CallAudio {
 public:
  CallAudioStandIn(CallReceiveFunction receive, CallSendFunction send)
      : receive_(std::move(receive)), send_(std::move(send)) {}
  void receive(std::span<int16_t> frame) override {
    if (receive_) {
      receive_(frame.data(), frame.size());
    } else {
      // Without a receive function the frame is filled with silence, as it would otherwise keep
      // whatever samples the buffer held.
      std::fill(frame.begin(), frame.end(), int16_t{0});
    }
  }
  void send(std::span<const int16_t> frame) override {
    // Without a send function the outgoing frame is dropped.
    if (send_) send_(frame.data(), frame.size());
  }

 private:
  CallReceiveFunction receive_;
  CallSendFunction send_;
};
} // namespace

std::vector<int32_t> MediaKindCalls(RTCPeerConnectionFactory* factory) { return impl(factory)->mediaKinds(); }

RTCFactoryConfiguration FactoryConfiguration(RTCPeerConnectionFactory* factory) {
  return impl(factory)->configuration();
}

// Lets a test wait for signalling work posted earlier; the result of the flush is passed on.
bool FlushSignalling(RTCPeerConnectionFactory* factory) { return impl(factory)->signalling()->flush(); }

void LogFromSignalling(RTCPeerConnectionFactory* factory, LogSeverityType severity, const char* text) {
  // The text is copied into the task because the caller's pointer may be gone by the time it runs.
  // It must not be null, since a std::string is built from it.
  impl(factory)->signalling()->post([severity, line = std::string(text)] { runtime::log(severity, line); });
}

void UseManualAudioClock(bool manual) { audio::Mixer::instance().setManualClock(manual); }

// Meant to be used with the manual clock switched on through UseManualAudioClock.
bool AdvanceAudioClock(uint32_t ticks) { return audio::Mixer::instance().advance(ticks); }

void LogEveryAudioTick(bool on) { audio::Mixer::instance().logEveryTick(on); }

void FeedMicrophonePcm(const std::vector<int16_t>& pcm48kMono, bool repeat) {
  audio::Mixer::instance().feedMicPcm(pcm48kMono, repeat);
}

void FeedMicrophoneSine(double hz, int16_t amplitude) { audio::Mixer::instance().feedMicSine(hz, amplitude); }

void FeedMicrophoneSilence() { audio::Mixer::instance().feedMicSilence(); }

void ClearMicrophoneFeed() { audio::Mixer::instance().clearMicFeed(); }

void CapturePlayout(bool on) { audio::Mixer::instance().capturePlayout(on); }

std::vector<int16_t> TakePlayoutPcm() { return audio::Mixer::instance().takePlayout(); }

// Switches the capture of one call's outgoing audio in this player's graph; TakeCallSendPcm
// fetches the samples under the same call handle.
void CaptureCallSend(RTCAudioPlayer* player, uint32_t callHandle, bool on) {
  static_cast<audio::AudioPlayer*>(player)->graph().captureSend(callHandle, on);
}

std::vector<int16_t> TakeCallSendPcm(RTCAudioPlayer* player, uint32_t callHandle) {
  return static_cast<audio::AudioPlayer*>(player)->graph().takeSend(callHandle);
}

// The counterpart for the call's incoming audio, fetched with TakeCallReceivedPcm.
void CaptureCallReceived(RTCAudioPlayer* player, uint32_t callHandle, bool on) {
  static_cast<audio::AudioPlayer*>(player)->graph().captureReceived(callHandle, on);
}

std::vector<int16_t> TakeCallReceivedPcm(RTCAudioPlayer* player, uint32_t callHandle) {
  return static_cast<audio::AudioPlayer*>(player)->graph().takeReceived(callHandle);
}

std::size_t MixCallCount(RTCAudioPlayer* player) {
  return static_cast<audio::AudioPlayer*>(player)->mixCallCount();
}

void AttachCallAudio(RTCAudioPlayer* player, uint32_t callHandle, CallReceiveFunction receive,
                     CallSendFunction send) {
  auto& graph = static_cast<audio::AudioPlayer*>(player)->graph();
  if (!receive && !send) {
    graph.detachCall(callHandle);
    return;
  }
  graph.attachCall(callHandle, std::make_shared<CallAudioStandIn>(std::move(receive), std::move(send)));
}

// Works per call handle on the factory's line context, not on a player; TakeReceivedPackets
// fetches the result as one octet vector per packet.
void CaptureReceivedPackets(RTCPeerConnectionFactory* factory, uint32_t callHandle, bool on) {
  impl(factory)->lineContext()->captureRaw(callHandle, on);
}

std::vector<std::vector<uint8_t>> TakeReceivedPackets(RTCPeerConnectionFactory* factory, uint32_t callHandle) {
  return impl(factory)->lineContext()->takeRaw(callHandle);
}

void AppliedDescriptions(RTCPeerConnection* pc, std::string* local, std::string* remote) {
  const auto& core = static_cast<pc::PeerConnection*>(pc)->core();
  // Either output pointer may be null when the test needs only one of the descriptions.
  if (local) *local = core->appliedLocal();
  if (remote) *remote = core->appliedRemote();
}

// Takes no factory, so the count is not limited to one, unlike LivePeerConnections.
int LiveMediaLines() { return line::RtpMediaLine::live(); }

std::size_t LivePeerConnections(RTCPeerConnectionFactory* factory) { return impl(factory)->livePeerConnections(); }

void SetVuLevels(int32_t mic, int32_t speaker) { audio::Mixer::instance().overrideLevels(mic, speaker); }

void FailNextPlayFile(RTCAudioPlayer* player) { static_cast<audio::AudioPlayer*>(player)->failNextPlayFile(); }

void AddAudioDevice(bool playout, const std::string& name, const std::string& guid) {
  // The device is marked as kTest, and its last field is left value-initialized.
  audio::DeviceManager::instance().add(playout, {name, guid, audio::DeviceInfo::Kind::kTest, {}});
}

bool RemoveAudioDevice(bool playout, const std::string& guid) {
  return audio::DeviceManager::instance().remove(playout, guid);
}

void FireAudioDeviceChange() { audio::DeviceManager::instance().notifyChanged(); }

std::string SelectedAudioDeviceGuid(bool playout) { return audio::DeviceManager::instance().selected(playout).guid; }

bool AudioCallActive() { return audio::DeviceManager::instance().callActive(); }

// Appends to `pcm`, and `maxSamples` limits its total size, earlier content included: with 1000
// samples present and a limit of 5000, at most 4000 are added. Reaching the limit counts as
// success.
bool DecodeMp3(const uint8_t* data, std::size_t size, std::vector<int16_t>* pcm, std::size_t maxSamples) {
  std::string error;
  // The decoder gets its own copy of the input, so it does not depend on the caller's buffer. The
  // error text is not passed on; the caller sees only false.
  auto decoder = audio::Mp3Decoder::open(std::make_shared<const std::vector<uint8_t>>(data, data + size), &error);
  if (!decoder) return false;
  int16_t chunk[4096];
  while (pcm->size() < maxSamples) {
    // The request shrinks near the limit: for 10000 samples into an empty vector, full reads ask
    // for 4096, 4096 and then 1808.
    const std::size_t n = decoder->read(chunk, std::min<std::size_t>(std::size(chunk), maxSamples - pcm->size()));
    pcm->insert(pcm->end(), chunk, chunk + n);
    // Checked after the insert, so samples decoded before a failure stay in `pcm` even though the
    // result is false.
    if (decoder->failed()) return false;
    // Stopping on an empty read keeps the loop from spinning when the decoder delivers nothing but
    // does not report its end.
    if (n == 0 || decoder->ended()) break;
  }
  return true;
}

} // namespace libwebrtc::testing
