#include "resip/stack/MethodTypes.hxx"

#include <array>

namespace resip
{

namespace
{
const std::array<Data, MAX_METHODS>& names()
{
   static const std::array<Data, MAX_METHODS> table = {
      "UNKNOWN", "ACK",     "BYE",   "CANCEL",   "INFO",      "INVITE", "MESSAGE", "NOTIFY",
      "OPTIONS", "PRACK",   "PUBLISH", "REFER", "REGISTER",  "SUBSCRIBE", "UPDATE"};
   return table;
}
} // namespace

MethodTypes getMethodType(std::string_view name)
{
   const auto& table = names();
   for (int i = 1; i < MAX_METHODS; ++i)
   {
      if (table[i].view() == name) return static_cast<MethodTypes>(i);
   }
   return UNKNOWN;
}

const Data& getMethodName(MethodTypes method)
{
   const auto i = static_cast<int>(method);
   return names()[(i > 0 && i < MAX_METHODS) ? i : 0];
}

} // namespace resip
