/*
 * Keeps the process-wide list of devices and turns a device choice into a capturer. The list lives
 * in file-level variables under one mutex, so the static add and remove functions work without the
 * instance. A listed index yields a test-pattern capturer, and any other index falls back to a
 * still picture loaded from a path.
 */
#include "VideoDeviceList.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "PpmImage.h"
#include "VideoCapturer.h"
#include "runtime/Log.h"

namespace libwebrtc::video {

namespace {

struct Device {
  std::string name;
  std::string uniqueId;
};

std::mutex gDeviceListMutex;
std::vector<Device> gDevices;

// Cut to fit, always NUL-terminated; nothing for a zero length.
void copyText(const std::string& text, char* out, uint32_t length) {
  if (length == 0) return;
  // One byte is kept for the terminator: "camera" into a length of 5 becomes "came" and a NUL.
  const size_t n = std::min<size_t>(text.size(), length - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

} // namespace

scoped_refptr<VideoDeviceList> VideoDeviceList::instance() {
  // The static reference is held for the life of the process, so callers releasing theirs cannot
  // destroy the list.
  static const scoped_refptr<VideoDeviceList> list(new VideoDeviceList);
  return list;
}

uint32_t VideoDeviceList::DeviceCount() {
  std::lock_guard lock(gDeviceListMutex);
  return static_cast<uint32_t>(gDevices.size());
}

int32_t VideoDeviceList::GetDeviceName(uint32_t index, char* name, uint32_t nameLength, char* uniqueId,
                                       uint32_t idLength) {
  // A null pointer is accepted only with a zero length, where copyText writes nothing.
  if ((!name && nameLength > 0) || (!uniqueId && idLength > 0)) return -1;
  std::lock_guard lock(gDeviceListMutex);
  // Checked under the same lock as the copies, so a concurrent removal cannot invalidate the index
  // in between.
  if (index >= gDevices.size()) return -1;
  copyText(gDevices[index].name, name, nameLength);
  copyText(gDevices[index].uniqueId, uniqueId, idLength);
  return 0;
}

int32_t VideoDeviceList::CurrentDeviceIndex() { return 0; }

scoped_refptr<RTCVideoCapturer> VideoDeviceList::CreateCapturer(const portable::string& noCameraImagePath,
                                                                int32_t deviceIndex, uint32_t width, uint32_t height,
                                                                uint32_t fps, int32_t rotation) {
  // Comes before the casts to int below, so that only values in range are narrowed.
  if (!VideoCapturer::validSize(width, height) || !VideoCapturer::validRate(fps)) {
    runtime::log(kWarning, "capture settings out of range: " + std::to_string(width) + "x" + std::to_string(height) +
                               " at " + std::to_string(fps) + " fps");
    return nullptr;
  }
  const VideoCapturer::Settings settings{static_cast<int>(width), static_cast<int>(height), static_cast<int>(fps),
                                         rotation};
  // The index only selects the kind of source and is not passed on, so a device removed right
  // after this test does no harm.
  if (deviceIndex >= 0 && static_cast<uint32_t>(deviceIndex) < DeviceCount())
    return VideoCapturer::createPattern(settings);

  const std::string path = noCameraImagePath.std_string();
  if (path.empty()) {
    runtime::log(kWarning, "no camera and no no-camera picture");
    return nullptr;
  }
  std::string whyNot;
  auto image = PpmImage::load(path, whyNot);
  if (!image) {
    // The loader's reason goes to the log only; the caller just gets null.
    runtime::log(kWarning, "no-camera picture " + path + " refused: " + whyNot);
    return nullptr;
  }
  return VideoCapturer::createImage(std::move(image), settings);
}

void VideoDeviceList::addDevice(const std::string& name, const std::string& uniqueId) {
  std::lock_guard lock(gDeviceListMutex);
  // Identifiers are not checked for duplicates. New devices go to the end, so existing indexes
  // keep their meaning.
  gDevices.push_back({name, uniqueId});
}

bool VideoDeviceList::removeDevice(const std::string& uniqueId) {
  std::lock_guard lock(gDeviceListMutex);
  // Removes every device with this identifier and reports whether there was one. Later devices
  // move down, so indexes obtained earlier may now name another device.
  return std::erase_if(gDevices, [&](const Device& d) { return d.uniqueId == uniqueId; }) > 0;
}

void VideoDeviceList::removeAll() {
  std::lock_guard lock(gDeviceListMutex);
  gDevices.clear();
}

} // namespace libwebrtc::video
