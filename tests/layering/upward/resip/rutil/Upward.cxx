// Not built: the layering check must refuse these includes.
#include "resip/rutil/Data.hxx"
#include "resip/stack/SipMessage.hxx"
#include <spdlog/spdlog.h>
