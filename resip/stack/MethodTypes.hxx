#pragma once

#include "resip/rutil/Data.hxx"

#include <string_view>

namespace resip
{

// SIP methods the stack knows by name. Method names are case-sensitive:
// "invite" is an unknown method, kept by its text.
enum MethodTypes
{
   UNKNOWN = 0,
   ACK,
   BYE,
   CANCEL,
   INFO,
   INVITE,
   MESSAGE,
   NOTIFY,
   OPTIONS,
   PRACK,
   PUBLISH,
   REFER,
   REGISTER,
   SUBSCRIBE,
   UPDATE,
   MAX_METHODS
};

MethodTypes getMethodType(std::string_view name);
inline MethodTypes getMethodType(const Data& name) { return getMethodType(name.view()); }
inline MethodTypes getMethodType(const char* name) { return getMethodType(std::string_view(name ? name : "")); }
// The method's name; UNKNOWN gives "UNKNOWN".
const Data& getMethodName(MethodTypes method);

} // namespace resip
