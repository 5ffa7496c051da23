/*
 * Couples a local and a remote candidate with the priority, check state and offerer of their
 * connectivity check. Both candidates are held by value, so a pair owns its data and later changes
 * to the caller's candidates don't reach it. A default-built pair has two empty candidates,
 * priority 0, state Frozen and a local offerer.
 */
#pragma once

#include "sdp/SdpCandidate.hxx"

#include <cstdint>
#include <string_view>

namespace sdpcontainer
{

// A local and a remote candidate checked together.
class SdpCandidatePair
{
   public:
      // The order matches the word table in the source file; a new state needs its word at the
      // same place there.
      enum class CheckState { Frozen, Waiting, InProgress, Succeeded, Failed };
      enum class Offerer { Local, Remote };

      static std::string_view text(CheckState v);
      static std::string_view text(Offerer v);

      SdpCandidatePair() = default;
      // The pair's priority is stored as given and not worked out from the candidates' own
      // priorities, so the caller has to supply it.
      SdpCandidatePair(SdpCandidate local, SdpCandidate remote, std::uint64_t priority, CheckState state,
                       Offerer offerer)
         : mLocal(std::move(local)), mRemote(std::move(remote)), mPriority(priority), mCheckState(state), mOfferer(offerer)
      {
      }
      SdpCandidatePair(const SdpCandidatePair&) = default;
      SdpCandidatePair(SdpCandidatePair&&) = default;
      SdpCandidatePair& operator=(const SdpCandidatePair&) = default;
      SdpCandidatePair& operator=(SdpCandidatePair&&) = default;
      virtual ~SdpCandidatePair() = default;

      const SdpCandidate& localCandidate() const { return mLocal; }
      void setLocalCandidate(SdpCandidate v) { mLocal = std::move(v); }
      const SdpCandidate& remoteCandidate() const { return mRemote; }
      void setRemoteCandidate(SdpCandidate v) { mRemote = std::move(v); }
      std::uint64_t priority() const { return mPriority; }
      void setPriority(std::uint64_t v) { mPriority = v; }
      CheckState checkState() const { return mCheckState; }
      void setCheckState(CheckState v) { mCheckState = v; }
      Offerer offerer() const { return mOfferer; }
      void setOfferer(Offerer v) { mOfferer = v; }

   private:
      SdpCandidate mLocal;
      SdpCandidate mRemote;
      std::uint64_t mPriority = 0;
      CheckState mCheckState = CheckState::Frozen;
      Offerer mOfferer = Offerer::Local;
};

} // namespace sdpcontainer
