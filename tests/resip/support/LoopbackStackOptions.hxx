#pragma once

#include "resip/rutil/EventThreadInterruptor.hxx"
#include "resip/rutil/FdPollGrp.hxx"
#include "resip/rutil/GenericIPAddress.hxx"
#include "resip/stack/SipStack.hxx"

namespace resip::test
{

// A stack on the caller's poll group, woken through `interruptor`. Test
// peers and benchmarks look up no names: c-ares is kept off the machine's
// servers.
inline SipStack::Options loopbackStackOptions(FdPollGrp& pollGrp, EventThreadInterruptor& interruptor)
{
   SipStack::Options options;
   options.pollGrp = &pollGrp;
   options.asyncProcessHandler = &interruptor;
   options.nameservers = {*GenericIPAddress::fromText("127.0.0.1", 53)};
   return options;
}

} // namespace resip::test
