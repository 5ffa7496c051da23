#pragma once

#include "orvn_rtc/message.h"

namespace orvn_rtc {

// Receiver of dispatched messages. It owns the payload of every message it is
// given. Destroying a handler drops its pending messages from every live queue,
// so it may go away while messages for it are still waiting.
class MessageHandler {
 public:
  MessageHandler(const MessageHandler&) = delete;
  MessageHandler& operator=(const MessageHandler&) = delete;
  virtual ~MessageHandler();

  virtual void onMessage(Message& msg) = 0;

 protected:
  MessageHandler() = default;
};

}  // namespace orvn_rtc
