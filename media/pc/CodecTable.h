// The codecs the engine can send and receive, and the account's codec letters
// that restrict and order them per transceiver.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/MediaLine.h"
#include "rtc_types.h"

namespace libwebrtc::pc {

struct CodecSpec {
  char letter;
  Codec codec;  // with the payload type the engine offers
  const char* fmtp;  // nullptr for none
};

class ORVANE_MEDIA_API CodecTable {
 public:
  static constexpr int kTelephoneEventPayloadType = 101;
  static constexpr int kOpusPayloadType = 111;
  static constexpr int kTelephoneEvent48PayloadType = 110;

  // Audio: PCMU, PCMA, telephone-event at 8 kHz, then Opus with its own
  // telephone-event at 48 kHz (RFC 4733 events share the audio's clock).
  // Video: VP8, listed so that video signalling works; no video RTP is
  // carried yet.
  static const std::vector<CodecSpec>& forKind(std::string_view kind);
  // The engine's codecs of that kind in the letters' order; letters the
  // engine has no codec for are skipped. Empty letters: every codec. A
  // telephone-event whose clock rate no chosen audio codec has is left out.
  static std::vector<CodecSpec> select(std::string_view kind, std::string_view letters);
  // True for telephone-event (it is not a media codec of its own).
  static bool isTelephoneEvent(const Codec& codec);
  // The table entry that a remote format matches by name and clock rate.
  // Opus's rtpmap always says two channels (RFC 7587); any other count is no Opus.
  static std::optional<CodecSpec> match(std::string_view kind, const Codec& remote);
};

} // namespace libwebrtc::pc
