// Test hooks of the engine. Compiled into the library and inert unless
// called; hosts do not get this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rtc_factory_configuration.h"
#include "rtc_audio_player.h"
#include "rtc_peerconnection.h"
#include "rtc_peerconnection_factory.h"
#include "rtc_types.h"

namespace libwebrtc::testing {

// The media-kind calls the factory received, in order.
ORVANE_MEDIA_API std::vector<int32_t> MediaKindCalls(RTCPeerConnectionFactory* factory);
// The configuration the factory was created with.
ORVANE_MEDIA_API RTCFactoryConfiguration FactoryConfiguration(RTCPeerConnectionFactory* factory);
// Waits until the factory's signalling thread has run everything posted to it
// before; false when the factory is terminated.
ORVANE_MEDIA_API bool FlushSignalling(RTCPeerConnectionFactory* factory);
// Makes the signalling thread of the factory write one log line.
ORVANE_MEDIA_API void LogFromSignalling(RTCPeerConnectionFactory* factory, LogSeverityType severity,
                                        const char* text);


// --- Audio clock and format ---------------------------------------------
inline constexpr int kSampleRate = 48000;
inline constexpr int kTickSamples = 480;  // one 10 ms tick
// In manual mode the audio clock runs only the ticks AdvanceAudioClock grants.
ORVANE_MEDIA_API void UseManualAudioClock(bool manual);
// Runs `ticks` ticks on the engine's clock thread and waits for them; false
// when the engine is not running or the clock is not manual.
ORVANE_MEDIA_API bool AdvanceAudioClock(uint32_t ticks);
// Makes the clock thread write a verbose log line every tick.
ORVANE_MEDIA_API void LogEveryAudioTick(bool on);

// --- Microphone bus and local playout -----------------------------------
// These replace the recording device until ClearMicrophoneFeed.
ORVANE_MEDIA_API void FeedMicrophonePcm(const std::vector<int16_t>& pcm48kMono, bool repeat);
ORVANE_MEDIA_API void FeedMicrophoneSine(double hz, int16_t amplitude);
ORVANE_MEDIA_API void FeedMicrophoneSilence();
ORVANE_MEDIA_API void ClearMicrophoneFeed();
// Keeps what the mixer writes to the playout device from now on (up to 2 min).
ORVANE_MEDIA_API void CapturePlayout(bool on);
ORVANE_MEDIA_API std::vector<int16_t> TakePlayoutPcm();
// Keeps what the player's mix would send into the call.
ORVANE_MEDIA_API void CaptureCallSend(RTCAudioPlayer* player, uint32_t callHandle, bool on);
ORVANE_MEDIA_API std::vector<int16_t> TakeCallSendPcm(RTCAudioPlayer* player, uint32_t callHandle);
// Keeps what the call's media streams gave the mix as received audio.
ORVANE_MEDIA_API void CaptureCallReceived(RTCAudioPlayer* player, uint32_t callHandle, bool on);
ORVANE_MEDIA_API std::vector<int16_t> TakeCallReceivedPcm(RTCAudioPlayer* player, uint32_t callHandle);
// Stands in for a call's media streams on the audio clock: `receive` writes
// each tick's received audio, `send` gets the call's send mix. Both empty
// detach the stand-in.
using CallReceiveFunction = std::function<void(int16_t* frame, std::size_t samples)>;
using CallSendFunction = std::function<void(const int16_t* frame, std::size_t samples)>;
ORVANE_MEDIA_API void AttachCallAudio(RTCAudioPlayer* player, uint32_t callHandle, CallReceiveFunction receive,
                                      CallSendFunction send);
// The calls the player's mix keeps an entry for (routes, mute, recorder,
// media streams), once the player's queued requests have run.
ORVANE_MEDIA_API std::size_t MixCallCount(RTCAudioPlayer* player);

// --- Calls ------------------------------------------------------------------
// Keeps the RTP and RTCP datagrams the calls with this participant handle
// receive, as they arrive (before SRTP is removed); off drops what was kept.
ORVANE_MEDIA_API void CaptureReceivedPackets(RTCPeerConnectionFactory* factory, uint32_t callHandle, bool on);
ORVANE_MEDIA_API std::vector<std::vector<uint8_t>> TakeReceivedPackets(RTCPeerConnectionFactory* factory,
                                                                       uint32_t callHandle);
// The descriptions the peer connection applied last (pending ones first),
// as the engine reads them; empty when none.
ORVANE_MEDIA_API void AppliedDescriptions(RTCPeerConnection* pc, std::string* local, std::string* remote);
// Media lines of every factory in this process not yet destroyed.
ORVANE_MEDIA_API int LiveMediaLines();
// The factory's peer connections not yet destroyed.
ORVANE_MEDIA_API std::size_t LivePeerConnections(RTCPeerConnectionFactory* factory);

// --- Levels and failures -------------------------------------------------
// Fixed levels for GetVuLevels; -1 for both measures again.
ORVANE_MEDIA_API void SetVuLevels(int32_t mic, int32_t speaker);
// The player's next PlayFile fails (state 2).
ORVANE_MEDIA_API void FailNextPlayFile(RTCAudioPlayer* player);
// The next CreateRTCPeerConnectionFactory returns null.
ORVANE_MEDIA_API void FailNextFactoryCreation();

// --- Devices ---------------------------------------------------------------
ORVANE_MEDIA_API void AddAudioDevice(bool playout, const std::string& name, const std::string& guid);
ORVANE_MEDIA_API bool RemoveAudioDevice(bool playout, const std::string& guid);
// Reports a device change to every AudioDevices change callback.
ORVANE_MEDIA_API void FireAudioDeviceChange();
ORVANE_MEDIA_API std::string SelectedAudioDeviceGuid(bool playout);
ORVANE_MEDIA_API bool AudioCallActive();

// --- MP3 ---------------------------------------------------------------------
// Decodes MP3 bytes as the player does (48 kHz mono); false when the player
// would refuse them (state 2). Decoding stops at `maxSamples`.
ORVANE_MEDIA_API bool DecodeMp3(const uint8_t* data, std::size_t size, std::vector<int16_t>* pcm,
                                std::size_t maxSamples = SIZE_MAX);

} // namespace libwebrtc::testing
