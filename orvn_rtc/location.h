#pragma once

namespace orvn_rtc {

// Where a message was posted. Kept with the message for debugging; never printed.
class Location {
 public:
  constexpr Location() = default;
  // Both texts must outlive every message that carries them (literals do).
  constexpr Location(const char* functionName, const char* fileAndLine)
      : functionName_(functionName), fileAndLine_(fileAndLine) {}

  const char* functionName() const { return functionName_; }
  const char* fileAndLine() const { return fileAndLine_; }

 private:
  const char* functionName_ = "Unknown";
  const char* fileAndLine_ = "Unknown";
};

}  // namespace orvn_rtc

#define ORVN_RTC_STRINGIFY_(x) #x
#define ORVN_RTC_STRINGIFY(x) ORVN_RTC_STRINGIFY_(x)
#define ORVN_RTC_FROM_HERE \
  ::orvn_rtc::Location(__PRETTY_FUNCTION__, __FILE__ ":" ORVN_RTC_STRINGIFY(__LINE__))
