/*
 * Lists the sound cards' PCM devices and moves mixer frames of 480 samples to and from an opened
 * one. The listing builds the pcmName strings that open takes. Handles are opened non-blocking, so
 * write and read return at once with what the device could take or give. Both repair a broken
 * stream on the spot and report nothing to the caller.
 */
#include "audio/AlsaPcm.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdarg>
#include <mutex>

#include "audio/AudioFormat.h"

namespace libwebrtc::audio {
namespace {

void ignoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

// ALSA prints its own errors to stderr by default; the engine reports its own.
void quietAlsa() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(&ignoreAlsaError); });
}

// In microseconds: 60 ms of buffering, six mixer frames.
constexpr unsigned kLatencyUs = 60000;

} // namespace

std::vector<AlsaDeviceName> listAlsaDevices(bool playback) {
  quietAlsa();
  std::vector<AlsaDeviceName> devices;
  const snd_pcm_stream_t stream = playback ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE;
  // -1 asks for the first card; snd_card_next sets it to -1 again after the last, which ends the
  // loop.
  int card = -1;
  while (snd_card_next(&card) == 0 && card >= 0) {
    const std::string hw = "hw:" + std::to_string(card);
    snd_ctl_t* ctl = nullptr;
    if (snd_ctl_open(&ctl, hw.c_str(), 0) < 0) continue;
    snd_ctl_card_info_t* cardInfo = nullptr;
    snd_ctl_card_info_alloca(&cardInfo);
    if (snd_ctl_card_info(ctl, cardInfo) == 0) {
      const std::string cardId = snd_ctl_card_info_get_id(cardInfo);
      const std::string cardName = snd_ctl_card_info_get_name(cardInfo);
      int device = -1;
      while (snd_ctl_pcm_next_device(ctl, &device) == 0 && device >= 0) {
        snd_pcm_info_t* pcmInfo = nullptr;
        snd_pcm_info_alloca(&pcmInfo);
        snd_pcm_info_set_device(pcmInfo, static_cast<unsigned>(device));
        snd_pcm_info_set_subdevice(pcmInfo, 0);
        snd_pcm_info_set_stream(pcmInfo, stream);
        // Fails for a device that lacks the wanted direction, which is then skipped.
        if (snd_ctl_pcm_info(ctl, pcmInfo) < 0) continue;
        const std::string dev = std::to_string(device);
        // Built from the card's id, as its number may change between boots: id PCH, device 0 gives
        // "alsa:PCH,0". The plughw name lets ALSA convert rate and channels.
        devices.push_back({cardName + ": " + snd_pcm_info_get_name(pcmInfo), "alsa:" + cardId + "," + dev,
                           "plughw:CARD=" + cardId + ",DEV=" + dev});
      }
    }
    snd_ctl_close(ctl);
  }
  return devices;
}

std::unique_ptr<AlsaPcm> AlsaPcm::open(const std::string& pcmName, bool playback, std::string* error) {
  quietAlsa();
  snd_pcm_t* pcm = nullptr;
  int rc = snd_pcm_open(&pcm, pcmName.c_str(), playback ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE,
                        SND_PCM_NONBLOCK);
  if (rc < 0) {
    *error = snd_strerror(rc);
    return nullptr;
  }
  rc = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kSampleRate, 1, kLatencyUs);
  if (rc < 0) {
    *error = snd_strerror(rc);
    // No AlsaPcm owns the handle yet, so it is closed by hand.
    snd_pcm_close(pcm);
    return nullptr;
  }
  // Playback starts by itself once enough is written; capture is started here so that samples
  // gather before the first read.
  if (!playback) snd_pcm_start(pcm);
  return std::unique_ptr<AlsaPcm>(new AlsaPcm(pcm));
}

AlsaPcm::~AlsaPcm() { snd_pcm_close(pcm_); }

void AlsaPcm::write(const int16_t* frame) {
  snd_pcm_sframes_t n = snd_pcm_writei(pcm_, frame, kFrameSamples);
  // An underrun or a suspend: recover, then offer the frame once more. A full buffer gives -EAGAIN
  // and the frame is dropped.
  if (n == -EPIPE || n == -ESTRPIPE) {
    snd_pcm_recover(pcm_, static_cast<int>(n), 1);
    snd_pcm_writei(pcm_, frame, kFrameSamples);
  }
}

void AlsaPcm::read(int16_t* frame) {
  snd_pcm_sframes_t n = snd_pcm_readi(pcm_, frame, kFrameSamples);
  if (n == -EPIPE || n == -ESTRPIPE) {
    snd_pcm_recover(pcm_, static_cast<int>(n), 1);
    // Recovery leaves the stream prepared but not running.
    snd_pcm_start(pcm_);
    n = 0;
  }
  // Errors such as -EAGAIN count as 0 samples; a read of 200 leaves 280 samples of silence.
  const auto got = static_cast<int>(std::max<snd_pcm_sframes_t>(n, 0));
  std::fill(frame + got, frame + kFrameSamples, int16_t{0});
}

} // namespace libwebrtc::audio
