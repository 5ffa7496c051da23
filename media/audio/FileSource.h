// An MP3 file as a mixer source; a looping file restarts at its end.
#pragma once

#include <memory>

#include "audio/Mp3Decoder.h"
#include "audio/Source.h"

namespace libwebrtc::audio {

class FileSource : public Source {
 public:
  FileSource(std::unique_ptr<Mp3Decoder> decoder, bool loop) : decoder_(std::move(decoder)), loop_(loop) {}
  Status render(int16_t* frame) override;

 private:
  std::unique_ptr<Mp3Decoder> decoder_;
  bool loop_;
};

} // namespace libwebrtc::audio
