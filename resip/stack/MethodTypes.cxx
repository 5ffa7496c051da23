/*
 * Converts between SIP method names and MethodTypes. A method that is not in the list is kept as
 * text beside UNKNOWN: assignMethod splits a name into that pair, and methodText turns the pair
 * back into the name.
 */
#include "resip/stack/MethodTypes.hxx"

#include "resip/stack/SipGrammar.hxx"

#include <array>

namespace resip
{

namespace
{
const std::array<Data, MAX_METHODS>& names()
{
   // Indexed by the MethodTypes value, so the order must follow the enum.
   static const std::array<Data, MAX_METHODS> table = {
      "UNKNOWN", "ACK",     "BYE",   "CANCEL",   "INFO",      "INVITE", "MESSAGE", "NOTIFY",
      "OPTIONS", "PRACK",   "PUBLISH", "REFER", "REGISTER",  "SUBSCRIBE", "UPDATE"};
   return table;
}
} // namespace

MethodTypes getMethodType(std::string_view name)
{
   // Names are case-sensitive: the first byte leaves at most two candidates.
   if (name.empty()) return UNKNOWN;
   auto is = [name](std::string_view known) { return name == known; };
   switch (name[0])
   {
      case 'A': return is("ACK") ? ACK : UNKNOWN;
      case 'B': return is("BYE") ? BYE : UNKNOWN;
      case 'C': return is("CANCEL") ? CANCEL : UNKNOWN;
      case 'I': return is("INVITE") ? INVITE : is("INFO") ? INFO : UNKNOWN;
      case 'M': return is("MESSAGE") ? MESSAGE : UNKNOWN;
      case 'N': return is("NOTIFY") ? NOTIFY : UNKNOWN;
      case 'O': return is("OPTIONS") ? OPTIONS : UNKNOWN;
      case 'P': return is("PRACK") ? PRACK : is("PUBLISH") ? PUBLISH : UNKNOWN;
      case 'R': return is("REGISTER") ? REGISTER : is("REFER") ? REFER : UNKNOWN;
      case 'S': return is("SUBSCRIBE") ? SUBSCRIBE : UNKNOWN;
      case 'U': return is("UPDATE") ? UPDATE : UNKNOWN;
      default: return UNKNOWN;
   }
}

const Data& getMethodName(MethodTypes method)
{
   const auto i = static_cast<int>(method);
   // A value outside the enum reads entry 0, "UNKNOWN", instead of going past the table.
   return names()[(i > 0 && i < MAX_METHODS) ? i : 0];
}

void assignMethod(const Data& name, MethodTypes& method, Data& unknownName)
{
   // Checked before either output is written.
   SipGrammar::requireToken(name, "method is not a token", "method");
   method = getMethodType(name);
   // Cleared for a known method, so no text of an earlier one remains. "FOO" gives UNKNOWN with
   // "FOO", and "BYE" gives BYE with an empty text.
   unknownName = method == UNKNOWN ? name : Data();
}

const Data& methodText(MethodTypes method, const Data& unknownName)
{
   return (method == UNKNOWN && !unknownName.empty()) ? unknownName : getMethodName(method);
}

} // namespace resip
