// Options of CreateOffer and CreatePeerConnection as key and value texts:
// "OfferToReceiveAudio", "OfferToReceiveVideo" and "IceRestart" ("true"/"false").
#pragma once

#include "portable_string.h"
#include "rtc_ref_counted.h"
#include "rtc_types.h"
#include "scoped_refptr.h"

namespace libwebrtc {

class ORVANE_MEDIA_API RTCMediaConstraints : public RefCounted {
 public:
  static constexpr const char* kOfferToReceiveAudio = "OfferToReceiveAudio";
  static constexpr const char* kOfferToReceiveVideo = "OfferToReceiveVideo";
  static constexpr const char* kIceRestart = "IceRestart";

  static scoped_refptr<RTCMediaConstraints> Create();

  // A later value for the same key replaces the earlier one.
  virtual void Add(const portable::string& key, const portable::string& value) = 0;
  // False when the key was never added.
  virtual bool Find(const portable::string& key, portable::string& value) const = 0;
};

} // namespace libwebrtc
