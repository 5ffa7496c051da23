#include "resip/stack/SipGrammar.hxx"

namespace resip
{

bool SipGrammar::isToken(const Data& text)
{
   if (text.empty()) return false;
   for (char c : text.view())
   {
      if (!isTokenChar(c)) return false;
   }
   return true;
}

bool SipGrammar::hasLineBreakOrNul(const Data& text)
{
   return text.view().find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

} // namespace resip
