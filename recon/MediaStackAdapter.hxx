#pragma once

#include "recon/IRtcRenderer.hxx"

#include <cstdint>
#include <string>

namespace recon
{

class ConversationManager;

// The conversation manager's gateway to the media engine for everything that
// is not one call's peer connection: start and stop, players and tones,
// microphone routing, call selection, conference, recording and the local
// video preview. One instance per process, owned by the conversation manager.
class MediaStackAdapter
{
   public:
      explicit MediaStackAdapter(ConversationManager* conversationManager) : mConversationManager(conversationManager) {}
      virtual ~MediaStackAdapter() = default;

      MediaStackAdapter(const MediaStackAdapter&) = delete;
      MediaStackAdapter& operator=(const MediaStackAdapter&) = delete;

      // Stops the engine; nothing of the adapter is used afterwards.
      virtual void shutdown() = 0;
      // An empty path stops the call's recording.
      virtual void recordCall(uint32_t callHandle, std::string path) = 0;
      // callHandle 0 plays locally.
      virtual void playAudioFile(uint32_t playerId, uint32_t callHandle, const std::string& path, bool loop) = 0;
      virtual void stopAudioFile(uint32_t playerId) = 0;
      // toneKind: 0 dial, 1 ring, 2 wait; an empty path plays the built-in tone.
      virtual void startInternalTone(int toneKind, uint32_t playerId, std::string path) = 0;
      virtual void stopInternalTone(uint32_t playerId) = 0;
      virtual void muteMic(uint32_t callHandle, bool mute) = 0;
      virtual void switchToCall(uint32_t callHandle, bool callExists) = 0;
      virtual void releaseCall(uint32_t callHandle) = 0;
      virtual void makeConference() = 0;
      // May be null: removes the local preview renderer.
      virtual void setLocalVideoRenderer(IRtcRenderer* renderer) = 0;
      // 777 as device index resizes a running capture only.
      virtual void setVideoParams(int32_t deviceIndex, int32_t width, int32_t height, int32_t frameRate,
                                  int32_t bitrateKbps, std::string noCameraImagePath, uint32_t rotation) = 0;

   protected:
      ConversationManager* conversationManager() const { return mConversationManager; }

   private:
      ConversationManager* mConversationManager; // owns us
};

} // namespace recon
