#pragma once

namespace orvn_rtc {

class MessageQueue;

// What a queue waits on while it has nothing due, and what wakes it.
class SocketServer {
 public:
  static constexpr int kForever = -1;

  virtual ~SocketServer() = default;
  virtual void setMessageQueue(MessageQueue* /*queue*/) {}
  // Waits up to `milliseconds` (-1: for ever); false reports a failed wait.
  virtual bool wait(int milliseconds, bool processIo) = 0;
  virtual void wakeUp() = 0;
};

}  // namespace orvn_rtc
