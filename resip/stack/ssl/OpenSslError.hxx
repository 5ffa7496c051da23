#pragma once

#include "resip/rutil/Data.hxx"

namespace resip
{

// OpenSSL keeps its errors in a per-thread queue. take() empties it into one
// line of reasons ("bad decrypt; no start line"), so that a stale entry can
// never be blamed on a later call.
class OpenSslError
{
   public:
      static Data take();
      static void clear();
};

} // namespace resip
