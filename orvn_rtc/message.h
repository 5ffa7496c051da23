#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "orvn_rtc/location.h"
#include "orvn_rtc/messagedata.h"

namespace orvn_rtc {

class MessageHandler;

// A message with this id is dropped by the queue (payload deleted), never dispatched.
constexpr uint32_t kMessageIdDispose = 0xFFFFFFFE;
// Matches every id in clear().
constexpr uint32_t kMessageIdAny = 0xFFFFFFFF;

// One message. `data` is owned by the message: the queue deletes it when it
// drops the message, the handler once it has handled it.
struct Message {
  Location postedFrom;
  MessageHandler* handler = nullptr;
  uint32_t messageId = 0;
  MessageData* data = nullptr;
  // Queue-clock milliseconds by which a time-sensitive message should be
  // dispatched; 0 for an ordinary message.
  int64_t deadline = 0;

  // Hands the payload to the caller (the handler) as an owner.
  std::unique_ptr<MessageData> takeData() { return std::unique_ptr<MessageData>(std::exchange(data, nullptr)); }
  // Deletes the payload now.
  void discardData() { takeData(); }
};

}  // namespace orvn_rtc
