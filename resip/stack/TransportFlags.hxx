#pragma once

namespace resip
{

// Accepted for the call layer's sake; STUN datagrams are dropped either way.
enum StunSetting
{
   StunDisabled,
   StunEnabled
};

// Transport flag: create the socket but do not bind it. Bit 0 has no
// meaning (callers set it for every transport), other bits are ignored.
inline constexpr unsigned int RESIP_TRANSPORT_FLAG_NOBIND = 0x40;

} // namespace resip
