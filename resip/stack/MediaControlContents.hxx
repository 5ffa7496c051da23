#pragma once

#include "resip/stack/PlainContents.hxx"

namespace resip
{

// application/media_control+xml (a picture fast update request in an INFO).
// Kept as text: nobody looks inside.
class MediaControlContents : public PlainContents
{
   public:
      static const Mime& getStaticType();

      explicit MediaControlContents(const Data& text, const Mime& type = getStaticType()) : PlainContents(text, type) {}

      std::unique_ptr<Contents> clone() const override { return std::make_unique<MediaControlContents>(*this); }
};

} // namespace resip
