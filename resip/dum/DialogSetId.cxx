/*
 * Reduces a message to the pair that names its dialog set, the Call-ID and our own tag, as views
 * for lookups or as owned copies for a stored id.
 */
#include "resip/dum/DialogSetId.hxx"

#include "resip/stack/SipMessage.hxx"

#include <ostream>

namespace resip
{

namespace
{
const Data& tagOf(const NameAddr& na)
{
   return na.exists(p_tag) ? na.param(p_tag) : Data::Empty;
}
} // namespace

DialogSetKey DialogSetKey::of(const SipMessage& msg)
{
   const std::string_view callId = msg.header(h_CallId).value().view();
   // A response answers a request of ours, so its From is still us; a request off the wire has us
   // in To.
   const bool weAreUac = msg.isResponse() || !msg.isFromWire();
   return {callId, tagOf(weAreUac ? msg.header(h_From) : msg.header(h_To)).view()};
}

DialogSetId::DialogSetId(const SipMessage& msg)
{
   const DialogSetKey key = DialogSetKey::of(msg);
   mCallId = Data(key.callId);
   mLocalTag = Data(key.localTag);
}

Data DialogSetId::toData() const
{
   return mCallId + "-" + mLocalTag;
}

std::size_t DialogSetId::hash() const
{
   return static_cast<std::size_t>(mCallId.hash() * 31u + mLocalTag.hash());
}

std::ostream& operator<<(std::ostream& os, const DialogSetId& id)
{
   return os << id.getCallId() << '-' << id.getLocalTag();
}

} // namespace resip
