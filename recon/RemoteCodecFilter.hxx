#pragma once

#include "resip/rutil/Data.hxx"
#include "resip/stack/SdpContents.hxx"

#include <string>

namespace recon
{

// Takes the codecs an account disables out of a peer's description before
// the engine sees it. Letter lists name the enabled codecs in preference
// order; an empty list enables every codec.
class RemoteCodecFilter
{
   public:
      // The letters of one kind (audio or video) name no codec of this name.
      static bool isCodecDisabled(const std::string& letters, const resip::Data& name);

      // Per media line: a line other than "audio" gets port 0 while the call
      // wants no video and has no peer connection yet; otherwise disabled
      // codecs are removed, and a line left with none keeps its codecs and
      // gets port 0.
      static void filter(resip::SdpContents& body, const std::string& audioCodecs, const std::string& videoCodecs,
                         bool videoRequested, bool hasPeerConnection);
};

} // namespace recon
