#pragma once

#include "recon/MediaStackAdapter.hxx"

#include "portable_string.h"
#include "rtc_audio_devices.h"
#include "rtc_audio_player.h"
#include "rtc_peerconnection_factory.h"
#include "rtc_video_device.h"
#include "rtc_video_track.h"
#include "scoped_refptr.h"

#include <cstdint>
#include <string>

namespace recon
{

// The media stack adapter over our media engine (liborvaneMedia). Holds the
// engine's factory, the process's audio player and device objects, the video
// capture settings and the one local video track every call shares.
//
// Threads: init and shutdown on the host's thread; file and tone playing on
// the caller's thread; the capture settings, the local track and the call
// operations only on the SIP processing thread. The player's state reports
// and the engine's log lines arrive on engine threads. No lock of ours: the
// engine's objects take calls from any thread.
class LibWebRTCMediaStackAdapter : public MediaStackAdapter, public libwebrtc::RTCAudioPlayer::Observer
{
   public:
      explicit LibWebRTCMediaStackAdapter(ConversationManager* conversationManager);
      // Gives back what is still held; calls nothing else of the engine.
      ~LibWebRTCMediaStackAdapter() override;

      // Starts the engine: log handler, library, factory, player, devices.
      // False when the engine does not start; whatever had been started is
      // then undone, and shutdown has nothing left to do.
      bool init(void* libraryContext, uint32_t word1, uint32_t word2, uint32_t word3, int logThreshold,
                bool recordStereo, bool aes32Allowed, bool vuMeterEnabled);

      void shutdown() override;
      void recordCall(uint32_t callHandle, std::string path) override;
      void playAudioFile(uint32_t playerId, uint32_t callHandle, const std::string& path, bool loop) override;
      void stopAudioFile(uint32_t playerId) override;
      void startInternalTone(int toneKind, uint32_t playerId, std::string path) override;
      void stopInternalTone(uint32_t playerId) override;
      void muteMic(uint32_t callHandle, bool mute) override;
      void switchToCall(uint32_t callHandle, bool callExists) override;
      void releaseCall(uint32_t callHandle) override;
      void makeConference() override;
      // Kept across the local track's lifetimes until replaced or cleared.
      void setLocalVideoRenderer(IRtcRenderer* renderer) override;
      void setVideoParams(int32_t deviceIndex, int32_t width, int32_t height, int32_t frameRate,
                          int32_t bitrateKbps, std::string noCameraImagePath, uint32_t rotation) override;

      // One more user of the shared local video track (made with the current
      // capture settings by the first user); null when no capturer opens.
      libwebrtc::scoped_refptr<libwebrtc::RTCVideoTrack> getOrCreateLocalVideoTrack();
      // One user fewer; the last one releases the track and the camera.
      void releaseLocalVideoTrack();
      int32_t localTrackUseCount() const { return mLocalTrackUseCount; }

      // Renderer bookkeeping for any video track; each acts only where both
      // the track and the renderer exist.
      static void attachRendererToTrack(libwebrtc::RTCVideoTrack* track, IRtcRenderer* renderer);
      // Clears the slot in every case.
      static void detachRendererFromTrack(libwebrtc::RTCVideoTrack* track, IRtcRenderer*& slot);
      static void replaceRendererOnTrack(libwebrtc::RTCVideoTrack* track, IRtcRenderer*& slot,
                                         IRtcRenderer* renderer);

      // Packs one file into a zip archive at destination under entryName.
      static bool zipFile(const std::string& source, const std::string& destination, const std::string& entryName);

      // On an engine thread.
      void onAudioPlayerState(uint32_t playerId, int32_t state);
      // On any engine thread; text ends with a line end.
      static void onLibraryLogMessage(int severity, const portable::string& text);
      // The engine's severity floor for our log threshold.
      static libwebrtc::LogSeverityType engineSeverityFor(int logThreshold);

      const libwebrtc::scoped_refptr<libwebrtc::RTCPeerConnectionFactory>& factory() const { return mFactory; }
      const libwebrtc::scoped_refptr<libwebrtc::AudioDevices>& audioDevices() const { return mAudioDevices; }
      const libwebrtc::scoped_refptr<libwebrtc::RTCAudioPlayer>& player() const { return mPlayer; }
      const libwebrtc::scoped_refptr<libwebrtc::VideoDevices>& videoDevices() const { return mVideoDevices; }
      const std::string& h264ProfileLevelIds() const { return mH264ProfileLevelIds; }
      const std::string& h264PacketizationModes() const { return mH264PacketizationModes; }
      int32_t bitrateKbps() const { return mBitrateKbps; }
      bool aes32Allowed() const { return mAes32Allowed; }
      bool vuMeterEnabled() const { return mVuMeterEnabled; }

      // The capture settings the next capturer gets.
      struct CaptureSettings
      {
         int32_t deviceIndex;
         uint32_t width;
         uint32_t height;
         uint32_t frameRate;
         int32_t bitrateKbps;
         std::string noCameraImagePath;
         uint32_t rotation;
         bool operator==(const CaptureSettings&) const = default;
      };
      CaptureSettings captureSettings() const;
      IRtcRenderer* localRenderer() const { return mLocalRenderer; }

   private:
      void OnPlayerState(uint32_t playerId, int32_t state) override { onAudioPlayerState(playerId, state); }
      // Gives back every engine object and stops the library (also for a
      // start that failed half way).
      void stopEngine();

      libwebrtc::scoped_refptr<libwebrtc::RTCPeerConnectionFactory> mFactory;
      libwebrtc::scoped_refptr<libwebrtc::RTCAudioPlayer> mPlayer;
      libwebrtc::scoped_refptr<libwebrtc::AudioDevices> mAudioDevices;
      libwebrtc::scoped_refptr<libwebrtc::VideoDevices> mVideoDevices;
      libwebrtc::scoped_refptr<libwebrtc::RTCVideoTrack> mLocalVideoTrack;
      libwebrtc::scoped_refptr<libwebrtc::RTCVideoCapturer> mCapturer;
      IRtcRenderer* mLocalRenderer = nullptr; // the module's, not ours
      int32_t mLocalTrackUseCount = 0;
      std::string mH264ProfileLevelIds;
      std::string mH264PacketizationModes;
      std::string mNoCameraImagePath;
      int32_t mDeviceIndex = 0;
      uint32_t mWidth = 640;
      uint32_t mHeight = 480;
      uint32_t mFrameRate = 15;
      int32_t mBitrateKbps = 600;
      uint32_t mRotation = 0;
      bool mAes32Allowed = false;
      bool mVuMeterEnabled = false;
      bool mLibraryStarted = false; // Initialize succeeded and Terminate is owed
};

} // namespace recon
