// Constraints as an ordered list of key and value texts.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "rtc_media_constraints.h"

namespace libwebrtc {
namespace {

// Stores constraints in a vector searched from the front, with one mutex guarding both reads and
// writes. Add overwrites the value of a key already present, so keys stay unique and keep the
// position of their first insertion.
class MediaConstraints : public RTCMediaConstraints {
 public:
  void Add(const portable::string& key, const portable::string& value) override {
    std::lock_guard lock(mutex_);
    for (auto& entry : entries_) {
      if (entry.first == key.std_string()) {
        entry.second = value.std_string();
        return;
      }
    }
    entries_.emplace_back(key.std_string(), value.std_string());
  }
  // Key comparison is exact, including case. On a miss the caller's value is left untouched, so
  // check the result before using it.
  bool Find(const portable::string& key, portable::string& value) const override {
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_) {
      if (entry.first == key.std_string()) {
        value = entry.second;
        return true;
      }
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> entries_;
};

} // namespace

scoped_refptr<RTCMediaConstraints> RTCMediaConstraints::Create() { return make_ref_counted<MediaConstraints>(); }

} // namespace libwebrtc
