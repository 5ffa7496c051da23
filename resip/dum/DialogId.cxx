#include "resip/dum/DialogId.hxx"

#include "resip/stack/SipMessage.hxx"

#include <ostream>

namespace resip
{

DialogId::DialogId(const SipMessage& msg) : mDialogSetId(msg)
{
   const bool weAreUac = msg.isResponse() || !msg.isFromWire();
   const NameAddr& remote = weAreUac ? msg.header(h_To) : msg.header(h_From);
   if (remote.exists(p_tag)) mRemoteTag = remote.param(p_tag);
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
