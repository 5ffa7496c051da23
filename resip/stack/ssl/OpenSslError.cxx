#include "resip/stack/ssl/OpenSslError.hxx"

#include <openssl/err.h>

namespace resip
{

Data OpenSslError::take()
{
   Data text;
   unsigned long code;
   while ((code = ERR_get_error()) != 0)
   {
      const char* reason = ERR_reason_error_string(code);
      Data item = reason ? Data(reason) : Data("error " + std::to_string(code));
      // The same reason is often queued by several layers.
      if (text.find(item) != Data::npos) continue;
      if (!text.empty()) text += "; ";
      text += item;
   }
   return text;
}

void OpenSslError::clear()
{
   ERR_clear_error();
}

} // namespace resip
