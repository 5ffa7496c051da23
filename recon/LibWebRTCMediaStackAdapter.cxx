/*
 * Runs the media engine for the call layer: starts and stops it, plays and routes audio, and owns
 * the one local video track that calls share. init creates the factory, then the player and device
 * objects from it; stopEngine gives them up again and serves failed starts, shutdown and the
 * destructor alike. Player and track methods do nothing while their engine object is null, so they
 * may be called before init or after shutdown. Video settings are only stored, and are used when
 * getOrCreateLocalVideoTrack next opens a capturer. Each track obtained there has to be given back
 * through releaseLocalVideoTrack.
 */
#include "recon/LibWebRTCMediaStackAdapter.hxx"

#include "recon/ConversationManager.hxx"
#include "recon/IRtcRenderer.hxx"

#include "libwebrtc.h"
#include "logging/Logger.h"
#include "rtc_factory_configuration.h"

#include <iterator>
#include <utility>

namespace recon
{

namespace
{
// Player ids 21 to 23 and what the engine plays for each tone kind.
constexpr int32_t kBuiltInTone[] = {libwebrtc::RTCAudioPlayer::kToneRingback, libwebrtc::RTCAudioPlayer::kToneRinging,
                                    libwebrtc::RTCAudioPlayer::kToneCallWaiting};
constexpr int32_t kNoDevice = 777; // resizes the running capture, nothing else
constexpr const char* kLocalVideoLabel = "orvaneVideo";
} // namespace

LibWebRTCMediaStackAdapter::LibWebRTCMediaStackAdapter(ConversationManager* conversationManager)
   : MediaStackAdapter(conversationManager)
{
}

LibWebRTCMediaStackAdapter::~LibWebRTCMediaStackAdapter()
{
   // Normally shutdown has run. If not, the player would still call us after
   // we are gone, so the engine is stopped here instead.
   if (mLibraryStarted || mFactory)
   {
      // stopEngine clears both members tested above, so after a normal shutdown this is not run
      // again.
      stopEngine();
   }
}

// Thresholds other than 0 and 3 fall to info: 1 and 2 both give kInfo.
libwebrtc::LogSeverityType LibWebRTCMediaStackAdapter::engineSeverityFor(int logThreshold)
{
   switch (logThreshold)
   {
      case 0:
         return libwebrtc::kVerbose;
      case 3:
         return libwebrtc::kWarning;
      default:
         return libwebrtc::kInfo;
   }
}

bool LibWebRTCMediaStackAdapter::init(void* libraryContext, uint32_t word1, uint32_t word2, uint32_t word3,
                                      int logThreshold, bool recordStereo, bool aes32Allowed, bool vuMeterEnabled)
{
   // Installed before the engine starts, so that its start-up messages are logged too. The lambda
   // captures nothing and calls a static method, so it does not depend on this object.
   libwebrtc::LibWebRTC::SetLogMessageHandler(
      [](libwebrtc::LogSeverityType severity, const portable::string& text) { onLibraryLogMessage(severity, text); },
      engineSeverityFor(logThreshold));

   if (!libwebrtc::LibWebRTC::Initialize(libraryContext))
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Error, "media engine did not start");
      // The engine never started, so only the log handler has to be undone; later failures go
      // through stopEngine.
      libwebrtc::LibWebRTC::RemoveLogMessageHandler();
      return false;
   }
   // Set as soon as the start succeeds, because stopEngine relies on it to know that the library
   // must be terminated.
   mLibraryStarted = true;

   libwebrtc::RTCFactoryConfiguration configuration;
   configuration.reserved = 0;
   configuration.word2 = word2;
   configuration.word3 = word3;
   configuration.word1 = word1;
   configuration.vuMeterEnabled = vuMeterEnabled;
   mFactory = libwebrtc::LibWebRTC::CreateRTCPeerConnectionFactory(configuration);
   if (!mFactory)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Error, "media engine gave no factory");
      stopEngine();
      return false;
   }

   mFactory->EnableMediaKind(libwebrtc::kMediaKindAudio);
   mFactory->EnableMediaKind(libwebrtc::kMediaKindVideo);

   portable::string profileLevelIds;
   portable::string packetizationModes;
   mFactory->GetSupportedH264Params(profileLevelIds, packetizationModes);
   mH264ProfileLevelIds = profileLevelIds.std_string();
   mH264PacketizationModes = packetizationModes.std_string();
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "Supported H264 profLevel:" << mH264ProfileLevelIds
                                                                      << " packetization:" << mH264PacketizationModes);

   mPlayer = mFactory->CreateAudioPlayer();
   if (mPlayer)
   {
      mPlayer->SetStereoRecording(recordStereo);
      // The player now holds a pointer to this object, which stopEngine has to take back before
      // the object goes.
      mPlayer->RegisterObserver(this);
   }
   mAudioDevices = mFactory->GetAudioDevices();
   mVideoDevices = mFactory->GetVideoDevices();
   // All three are needed. If one is absent, the others are released again and the adapter is back
   // in its unstarted state.
   if (!mPlayer || !mAudioDevices || !mVideoDevices)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Error, "media engine gave no player or devices");
      stopEngine();
      return false;
   }
   // The engine's current camera is the default until setVideoParams gets an index of 0 or more.
   mDeviceIndex = mVideoDevices->CurrentDeviceIndex();

   mAes32Allowed = aes32Allowed;
   mVuMeterEnabled = vuMeterEnabled;
   return true;
}

// Takes things down in reverse order of their making: users of the factory first, then the
// factory, then the library. Each step tests and clears its own member, so it can follow a
// half-finished init and can run twice.
void LibWebRTCMediaStackAdapter::stopEngine()
{
   if (mPlayer)
   {
      // The observer is removed before our reference goes, since others may still hold the player
      // and it would go on calling this object.
      mPlayer->RegisterObserver(nullptr);
      mPlayer = nullptr;
   }
   if (mAudioDevices)
   {
      // An empty callback replaces whatever was set, so device changes no longer reach the call
      // layer.
      mAudioDevices->SetDeviceChangeCallback({});
      mAudioDevices = nullptr;
   }
   mVideoDevices = nullptr;
   // The local track normally went with the last call; if one is left, its
   // capture stops before the engine does.
   if (mLocalVideoTrack && mLocalRenderer)
   {
      mLocalVideoTrack->RemoveRenderer(mLocalRenderer);
   }
   mLocalVideoTrack = nullptr;
   mCapturer = nullptr;
   // The count goes to zero with the track; a release that comes later finds nothing to count down
   // and does no harm to it.
   mLocalTrackUseCount = 0;
   if (mFactory)
   {
      mFactory->Terminate();
      mFactory = nullptr;
   }
   if (mLibraryStarted)
   {
      // The handler goes before the library ends, so messages from Terminate itself are not passed
      // on.
      libwebrtc::LibWebRTC::RemoveLogMessageHandler();
      libwebrtc::LibWebRTC::Terminate();
      mLibraryStarted = false;
   }
}

void LibWebRTCMediaStackAdapter::shutdown()
{
   stopEngine();
   ORVN_STACK_LOG(Orvane::LogLevel::Warning, "shutdown");
}

void LibWebRTCMediaStackAdapter::onLibraryLogMessage(int severity, const portable::string& text)
{
   // This test must stay ahead of line.back(), which is undefined on an empty string.
   if (text.empty())
   {
      return;
   }
   std::string line = text.std_string();
   // One trailing newline is dropped, so "abc\n" is logged as "abc"; newlines inside the text
   // stay.
   if (line.back() == '\n')
   {
      line.pop_back();
   }
   Orvane::writeEngineLog(severity, line);
}

bool LibWebRTCMediaStackAdapter::zipFile(const std::string& source, const std::string& destination,
                                         const std::string& entryName)
{
   return libwebrtc::LibWebRTC::ZipFile(source, destination, entryName);
}

void LibWebRTCMediaStackAdapter::onAudioPlayerState(uint32_t playerId, int32_t state)
{
   // The internal tones come and go with the calls; the host never sees them.
   if (ConversationManager::isInternalToneId(playerId) || !conversationManager())
   {
      return;
   }
   if (state == libwebrtc::RTCAudioPlayer::kStarted || state == libwebrtc::RTCAudioPlayer::kStopped)
   {
      conversationManager()->onPlayerState(playerId, state);
      return;
   }
   if (state == libwebrtc::RTCAudioPlayer::kFailed)
   {
      conversationManager()->onPlayerState(playerId, state);
   }
   ORVN_STACK_LOG(Orvane::LogLevel::Info, "AudioPlay::Failed playerId:" << playerId);
}

void LibWebRTCMediaStackAdapter::recordCall(uint32_t callHandle, std::string path)
{
   if (mPlayer)
   {
      mPlayer->RecordCall(callHandle, path);
   }
}

void LibWebRTCMediaStackAdapter::playAudioFile(uint32_t playerId, uint32_t callHandle, const std::string& path,
                                               bool loop)
{
   if (!mPlayer)
   {
      return;
   }
   // The source is started first and then routed to the call by the same player id. The last
   // argument of Route is the mute flag, as in muteMic, so the file is heard.
   mPlayer->PlayFile(playerId, path, loop);
   mPlayer->Route(playerId, callHandle, false);
}

void LibWebRTCMediaStackAdapter::stopAudioFile(uint32_t playerId)
{
   if (mPlayer)
   {
      mPlayer->Stop(playerId);
   }
}

// A path wins over the tone kind: the file is then looped and toneKind is not looked at. With an
// empty path, kind 1 plays kToneRinging, while 3 is outside the table, is logged and returns
// before anything is routed.
void LibWebRTCMediaStackAdapter::startInternalTone(int toneKind, uint32_t playerId, std::string path)
{
   if (!mPlayer)
   {
      return;
   }
   if (!path.empty())
   {
      mPlayer->PlayFile(playerId, path, true);
   }
   else if (toneKind >= 0 && toneKind < static_cast<int>(std::size(kBuiltInTone)))
   {
      mPlayer->PlayTone(playerId, kBuiltInTone[toneKind], 0);
   }
   else
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "startInternalTone: no tone of kind " << toneKind);
      return;
   }
   // Call handle 0 means the tone is tied to no particular call, unlike a file from playAudioFile.
   mPlayer->Route(playerId, 0, false);
}

void LibWebRTCMediaStackAdapter::stopInternalTone(uint32_t playerId)
{
   if (mPlayer)
   {
      mPlayer->Stop(playerId);
   }
}

void LibWebRTCMediaStackAdapter::muteMic(uint32_t callHandle, bool mute)
{
   if (mPlayer)
   {
      // Player id 0 stands for the microphone here, so muting changes its route to this one call
      // and leaves its routes to others alone.
      mPlayer->Route(0, callHandle, mute);
   }
}

void LibWebRTCMediaStackAdapter::switchToCall(uint32_t callHandle, bool callExists)
{
   if (!mFactory || !mPlayer)
   {
      return;
   }
   const auto devices = mFactory->GetAudioDevices();
   if (!devices)
   {
      return;
   }
   // The devices are told that a call is active before the player selects it. Without a call the
   // handle is not used at all.
   if (callExists)
   {
      devices->SetCallActive();
      mPlayer->SelectCall(callHandle);
   }
   else
   {
      devices->SetNoCall();
   }
}

void LibWebRTCMediaStackAdapter::releaseCall(uint32_t callHandle)
{
   if (mPlayer)
   {
      mPlayer->ReleaseCall(callHandle);
   }
}

void LibWebRTCMediaStackAdapter::makeConference()
{
   if (mPlayer)
   {
      mPlayer->Conference();
   }
}

void LibWebRTCMediaStackAdapter::setLocalVideoRenderer(IRtcRenderer* renderer)
{
   // Also works with no track yet: the renderer is then only remembered, and
   // getOrCreateLocalVideoTrack attaches it when the track is made.
   replaceRendererOnTrack(mLocalVideoTrack.get(), mLocalRenderer, renderer);
}

// Checks each setting by itself, and one out of range keeps its old value. For index -1, size
// 640x100 and frame rate 15, camera and resolution stay as they were, since 100 is below 120, and
// only the frame rate changes. Rotation and image path are the exceptions: they are taken over on
// every full call.
void LibWebRTCMediaStackAdapter::setVideoParams(int32_t deviceIndex, int32_t width, int32_t height,
                                                int32_t frameRate, int32_t bitrateKbps,
                                                std::string noCameraImagePath, uint32_t rotation)
{
   // Has to come before the index test below, which would store 777 as a camera. Stored width and
   // height are not changed, so the next capturer opens at the old size.
   if (deviceIndex == kNoDevice)
   {
      if (mCapturer)
      {
         mCapturer->ChangeResolution(kNoDevice, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
      }
      return;
   }
   if (deviceIndex >= 0)
   {
      mDeviceIndex = deviceIndex;
      ORVN_STACK_LOG(Orvane::LogLevel::Info, "Set video device index: " << deviceIndex);
   }
   if (width >= 120 && width <= 1920 && height >= 120 && height <= 1920)
   {
      mWidth = static_cast<uint32_t>(width);
      mHeight = static_cast<uint32_t>(height);
      ORVN_STACK_LOG(Orvane::LogLevel::Info, "Set video resolution: " << width << "x" << height);
   }
   if (frameRate >= 1 && frameRate <= 30)
   {
      mFrameRate = static_cast<uint32_t>(frameRate);
      ORVN_STACK_LOG(Orvane::LogLevel::Info, "Set video framerate: " << frameRate);
   }
   if (bitrateKbps > 0)
   {
      mBitrateKbps = bitrateKbps;
      ORVN_STACK_LOG(Orvane::LogLevel::Info, "Set video bitrate (kbps): " << bitrateKbps);
   }
   // An empty path is a valid new value and clears the image set before.
   if (noCameraImagePath != mNoCameraImagePath)
   {
      mNoCameraImagePath = std::move(noCameraImagePath);
      ORVN_STACK_LOG(Orvane::LogLevel::Info, "noCamImgPath: " << mNoCameraImagePath);
   }
   // Anything but a quarter turn gives 0, not the previous rotation: 90 stays 90, 45 becomes 0.
   mRotation = (rotation == 90 || rotation == 180 || rotation == 270) ? rotation : 0;
}

LibWebRTCMediaStackAdapter::CaptureSettings LibWebRTCMediaStackAdapter::captureSettings() const
{
   // Filled by position, so this order must follow the fields of CaptureSettings.
   return {mDeviceIndex, mWidth, mHeight, mFrameRate, mBitrateKbps, mNoCameraImagePath, mRotation};
}

// The first caller opens the camera and later ones share the track. A null result is not counted,
// so only a caller that got a track may release it.
libwebrtc::scoped_refptr<libwebrtc::RTCVideoTrack> LibWebRTCMediaStackAdapter::getOrCreateLocalVideoTrack()
{
   if (mLocalVideoTrack)
   {
      ++mLocalTrackUseCount;
      return mLocalVideoTrack;
   }
   if (!mFactory || !mVideoDevices)
   {
      return nullptr;
   }
   if (!mCapturer)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Info, "Video devices:" << mVideoDevices->DeviceCount()
                                                             << " noCamImgPath:" << mNoCameraImagePath);
      mCapturer = mVideoDevices->CreateCapturer(mNoCameraImagePath, mDeviceIndex, mWidth, mHeight, mFrameRate,
                                                static_cast<int32_t>(mRotation));
      if (!mCapturer)
      {
         ORVN_STACK_LOG(Orvane::LogLevel::Info, "Can't access local camera");
         return nullptr;
      }
   }
   mLocalVideoTrack = mFactory->CreateVideoTrack(mCapturer, kLocalVideoLabel);
   if (!mLocalVideoTrack)
   {
      ORVN_STACK_LOG(Orvane::LogLevel::Warning, "no local video track");
      // Dropped so that the camera does not stay open without a track, and the next attempt opens
      // it with the settings of that time.
      mCapturer = nullptr;
      return nullptr;
   }
   mLocalVideoTrack->SetEnabled(true);
   // Shows the preview on the new track if a renderer was set earlier; with none set this does
   // nothing.
   attachRendererToTrack(mLocalVideoTrack.get(), mLocalRenderer);
   mLocalTrackUseCount = 1;
   return mLocalVideoTrack;
}

// With two users, the first release takes the count from 2 to 1 and returns; the second reaches 0
// and closes track and camera. A release at 0 leaves the count at 0 and does not wrap or go
// negative.
void LibWebRTCMediaStackAdapter::releaseLocalVideoTrack()
{
   if (mLocalTrackUseCount > 0)
   {
      --mLocalTrackUseCount;
   }
   if (mLocalTrackUseCount > 0)
   {
      return;
   }
   // The renderer itself stays set: the module keeps its preview adapter
   // until it clears it, and the next call's track shows it again.
   if (mLocalVideoTrack && mLocalRenderer)
   {
      mLocalVideoTrack->RemoveRenderer(mLocalRenderer);
   }
   mLocalVideoTrack = nullptr;
   mCapturer = nullptr;
}

void LibWebRTCMediaStackAdapter::attachRendererToTrack(libwebrtc::RTCVideoTrack* track, IRtcRenderer* renderer)
{
   if (track && renderer)
   {
      track->AddRenderer(renderer);
   }
}

void LibWebRTCMediaStackAdapter::detachRendererFromTrack(libwebrtc::RTCVideoTrack* track, IRtcRenderer*& slot)
{
   if (track && slot)
   {
      track->RemoveRenderer(slot);
   }
   // The slot is the caller's own variable and is cleared even without a track, so no pointer to
   // the old renderer remains there.
   slot = nullptr;
}

void LibWebRTCMediaStackAdapter::replaceRendererOnTrack(libwebrtc::RTCVideoTrack* track, IRtcRenderer*& slot,
                                                        IRtcRenderer* renderer)
{
   // The old renderer is taken off before the slot is overwritten, because afterwards its pointer
   // is lost and it would go on getting frames. A null renderer simply leaves the track without
   // one.
   if (track && slot)
   {
      track->RemoveRenderer(slot);
   }
   slot = renderer;
   attachRendererToTrack(track, renderer);
}

} // namespace recon
