#pragma once

#include "orvn_rtc/event.h"
#include "orvn_rtc/socketserver.h"

namespace orvn_rtc {

// Waits on an event and does no input or output.
class NullSocketServer final : public SocketServer {
 public:
  NullSocketServer();

  // Returns true whether woken or timed out.
  bool wait(int milliseconds, bool processIo) override;
  void wakeUp() override;

 private:
  Event event_;
};

}  // namespace orvn_rtc
