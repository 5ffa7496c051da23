#pragma once

#include <utility>

namespace orvn_rtc {

// Base of every message payload.
class MessageData {
 public:
  MessageData() = default;
  MessageData(const MessageData&) = delete;
  MessageData& operator=(const MessageData&) = delete;
  virtual ~MessageData() = default;
};

// A payload holding exactly one value, destroyed with it.
template <class T>
class TypedMessageData : public MessageData {
 public:
  explicit TypedMessageData(const T& value) : value_(value) {}
  explicit TypedMessageData(T&& value) : value_(std::move(value)) {}

  const T& data() const { return value_; }
  T& data() { return value_; }

 private:
  T value_;
};

}  // namespace orvn_rtc
