// Any text offered as a remote description: read it, and what reads must
// write back to a text that reads to the same description.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sdp/CryptoAttribute.h"
#include "sdp/RtcpAttribute.h"
#include "sdp/Rtpmap.h"
#include "sdp/SdpReader.h"
#include "sdp/SdpWriter.h"

using namespace libwebrtc::sdp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  SessionDescription description;
  // An empty result from read means success, so text that is refused ends the run here.
  if (!SdpReader::read(text, description).empty()) return 0;

  const std::string written = SdpWriter::write(description);
  SessionDescription again;
  if (!SdpReader::read(written, again).empty()) __builtin_trap();
  // Texts are compared, not structures. The first write may normalise the input, so the second is
  // held to the first and not to the input itself.
  if (SdpWriter::write(again) != written) __builtin_trap();

  // The results below are dropped: the calls are made so that a crash on an odd value shows.
  for (const auto& media : description.media) {
    media.direction();
    description.connectionOf(media);
    for (const auto& a : media.attributes) {
      // The parsers below dereference the value, so an attribute without one has to be skipped
      // first.
      if (!a.value) continue;
      if (a.name == "rtpmap") Rtpmap::parse(*a.value);
      if (a.name == "rtcp") RtcpAttribute::parse(*a.value);
      if (a.name == "fmtp" || a.name == "rtcp-fb") leadingPayloadType(*a.value);
      if (a.name == "crypto") {
        if (auto crypto = CryptoAttribute::parse(*a.value)) crypto->keyProblem();
      }
    }
  }
  return 0;
}
