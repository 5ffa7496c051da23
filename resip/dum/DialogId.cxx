/*
 * Derives a dialog's identity from a message, first as cheap views for lookups, then as an owned
 * id for storage.
 */
#include "resip/dum/DialogId.hxx"

#include "resip/stack/SipMessage.hxx"

#include <ostream>

namespace resip
{

DialogKey DialogKey::of(const SipMessage& msg)
{
   const DialogSetKey set = DialogSetKey::of(msg);
   const bool weAreUac = msg.isResponse() || !msg.isFromWire();
   const NameAddr& remote = weAreUac ? msg.header(h_To) : msg.header(h_From);
   // A missing tag becomes an empty view. The key points into `msg`, so it must not outlive it.
   return {set, remote.exists(p_tag) ? remote.param(p_tag).view() : std::string_view()};
}

// Copies the key's views into Data, so the id stays valid after the message is gone.
DialogId::DialogId(const SipMessage& msg)
{
   const DialogKey key = DialogKey::of(msg);
   *this = DialogId(Data(key.set.callId), Data(key.set.localTag), Data(key.remoteTag));
}

Data DialogId::toData() const
{
   return mDialogSetId.toData() + "-" + mRemoteTag;
}

std::size_t DialogId::hash() const
{
   return static_cast<std::size_t>(mDialogSetId.hash() * 31u + mRemoteTag.hash());
}

std::ostream& operator<<(std::ostream& os, const DialogId& id)
{
   return os << id.getDialogSetId() << '-' << id.getRemoteTag();
}

} // namespace resip
