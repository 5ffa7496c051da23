/*
 * Sleeps on an auto-reset event, so a wake-up sent before wait() still ends it.
 */
#include "orvn_rtc/nullsocketserver.h"

namespace orvn_rtc {

NullSocketServer::NullSocketServer() : event_(false, false) {}

bool NullSocketServer::wait(int milliseconds, bool /*processIo*/) {
  event_.wait(milliseconds);
  return true;
}

void NullSocketServer::wakeUp() { event_.set(); }

}  // namespace orvn_rtc
