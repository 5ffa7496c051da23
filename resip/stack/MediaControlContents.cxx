/*
 * Supplies the one shared Mime object that names this body type.
 */
#include "resip/stack/MediaControlContents.hxx"

namespace resip
{

const Mime& MediaControlContents::getStaticType()
{
   static const Mime type("application", "media_control+xml");
   return type;
}

} // namespace resip
