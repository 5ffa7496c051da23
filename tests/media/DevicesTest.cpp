/*
 * Checks the engine's list of audio devices: the null devices, names cut to a fixed buffer, the
 * selection when a device disappears, and the change callback. Devices are added, removed and
 * announced through the testing hooks, and the results are read back through the public interface
 * or the selected guid. Positions in the list can differ between machines, so tests look a device
 * up by guid with find() before they select it by index.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "support/EngineFixture.h"

namespace lw = libwebrtc;
namespace lt = libwebrtc::testing;
using namespace orvane::mediatest;

namespace {

class DevicesTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    devices = factory->GetAudioDevices();
    ASSERT_TRUE(devices);
  }
  void TearDown() override {
    // The callback goes first, while the engine still runs; then this reference is dropped before
    // the base fixture ends the engine.
    if (devices) devices->SetDeviceChangeCallback({});
    devices = nullptr;
    EngineTest::TearDown();
  }

  struct Name {
    int32_t result;
    std::string name;
    std::string guid;
    bool zeroFilled;
  };
  Name name(bool playout, uint16_t index) {
    char n[lw::AudioDevices::kNameSize];
    char g[lw::AudioDevices::kNameSize];
    // With 'x' in every byte beforehand, a zero found later must have been written by the engine.
    std::memset(n, 'x', sizeof n);
    std::memset(g, 'x', sizeof g);
    const int32_t rc =
        playout ? devices->PlayoutDeviceName(index, n, g) : devices->RecordingDeviceName(index, n, g);
    if (rc != 0) return {rc, {}, {}, false};
    const std::string ns(n);
    const std::string gs(g);
    bool zeros = true;
    // Starts at the terminator and runs to the end of the buffer, so leftovers behind a short name
    // are noticed too.
    for (std::size_t i = ns.size(); i < sizeof n; ++i) zeros = zeros && n[i] == 0;
    for (std::size_t i = gs.size(); i < sizeof g; ++i) zeros = zeros && g[i] == 0;
    return {rc, ns, gs, zeros};
  }
  int find(bool playout, const std::string& guid) {
    const int count = playout ? devices->PlayoutDevices() : devices->RecordingDevices();
    for (int i = 0; i < count; ++i) {
      if (name(playout, static_cast<uint16_t>(i)).guid == guid) return i;
    }
    return -1;
  }

  lw::scoped_refptr<lw::AudioDevices> devices;
};

TEST_F(DevicesTest, NullDevicesAlwaysExist) {
  // Asking again gives the same object, not a second list.
  EXPECT_EQ(factory->GetAudioDevices().get(), devices.get());
  struct Case {
    bool playout;
    const char* name;
    const char* guid;
  };
  for (const Case& c : {Case{true, "Null output (no audio device support)", "null-playout"},
                        Case{false, "Null input (silence)", "null-recording"}}) {
    const int count = c.playout ? devices->PlayoutDevices() : devices->RecordingDevices();
    ASSERT_GE(count, 1);
    const int index = find(c.playout, c.guid);
    ASSERT_GE(index, 0);
    const Name n = name(c.playout, static_cast<uint16_t>(index));
    EXPECT_EQ(n.name, c.name);
    EXPECT_TRUE(n.zeroFilled);
    // The count itself is the first index past the end, and 65535 is the largest the type can
    // hold.
    for (uint16_t bad : {static_cast<uint16_t>(count), uint16_t{65535}}) {
      EXPECT_EQ(name(c.playout, bad).result, -1);
      EXPECT_EQ(c.playout ? devices->SetPlayoutDevice(bad) : devices->SetRecordingDevice(bad), -1);
    }
    EXPECT_EQ(c.playout ? devices->SetPlayoutDevice(static_cast<uint16_t>(index))
                        : devices->SetRecordingDevice(static_cast<uint16_t>(index)),
              0);
    EXPECT_EQ(lt::SelectedAudioDeviceGuid(c.playout), c.guid);
  }
}

TEST_F(DevicesTest, LongNamesAreCutWholeCharactersWithinTheBuffer) {
  // 'é' is two bytes: 63 of them plus "ab" put the cut inside a character.
  std::string longName = "ab";
  for (int i = 0; i < 63; ++i) longName += "\xC3\xA9";
  const std::string longGuid(300, 'g');
  lt::AddAudioDevice(true, longName, longGuid);
  // A newly added device is expected at the end of the list.
  const int index = devices->PlayoutDevices() - 1;
  const Name n = name(true, static_cast<uint16_t>(index));
  EXPECT_EQ(n.result, 0);
  // The name is 2 + 63 * 2 = 128 bytes. With one byte kept for the terminator 127 would fit, but
  // byte 127 is the first half of the last 'é', so the cut moves back to 126. The guid has
  // one-byte characters and keeps all 127.
  EXPECT_EQ(n.name, longName.substr(0, 126));
  EXPECT_EQ(n.guid, std::string(127, 'g'));
  EXPECT_TRUE(n.zeroFilled);
  EXPECT_TRUE(lt::RemoveAudioDevice(true, longGuid));
}

TEST_F(DevicesTest, SelectionFollowsTheDeviceAndFallsBackWhenItGoes) {
  lt::AddAudioDevice(false, "Test microphone", "test-mic");
  const int index = find(false, "test-mic");
  ASSERT_GE(index, 0);
  EXPECT_EQ(devices->SetRecordingDevice(static_cast<uint16_t>(index)), 0);
  EXPECT_EQ(lt::SelectedAudioDeviceGuid(false), "test-mic");
  EXPECT_TRUE(lt::RemoveAudioDevice(false, "test-mic"));
  EXPECT_FALSE(lt::RemoveAudioDevice(false, "null-recording"));  // always there
  // The fallback is whatever device stands first in the list, which need not be the null one.
  EXPECT_EQ(lt::SelectedAudioDeviceGuid(false), name(false, 0).guid);

  devices->SetCallActive();
  EXPECT_TRUE(lt::AudioCallActive());
  devices->SetNoCall();
  EXPECT_FALSE(lt::AudioCallActive());
}

TEST_F(DevicesTest, ChangeCallbackRunsOnAnEngineThreadAndClearingWaits) {
  std::atomic<int> calls{0};
  std::atomic<bool> inside{false};
  std::atomic<int> entered{0};  // sticky: a loaded machine may miss `inside`
  std::atomic<bool> onCaller{false};
  const auto caller = std::this_thread::get_id();
  devices->SetDeviceChangeCallback([&] {
    inside = true;
    ++entered;
    if (std::this_thread::get_id() == caller) onCaller = true;
    ++calls;
    // Keeps the callback running long enough for the clearing below to meet it halfway.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    inside = false;
  });
  lt::AddAudioDevice(true, "Headset", "headset");
  lt::FireAudioDeviceChange();
  flush();
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(onCaller);

  lt::FireAudioDeviceChange();
  while (entered < 2) std::this_thread::yield();
  // The loop above has seen the second call begin, so clearing now has a call to wait for.
  devices->SetDeviceChangeCallback({});
  EXPECT_FALSE(inside);  // the call in flight ended before clearing returned
  lt::FireAudioDeviceChange();
  flush();
  // Still 2: the third change found no callback.
  EXPECT_EQ(calls, 2);
  lt::RemoveAudioDevice(true, "headset");

  // A callback may clear itself.
  std::atomic<int> selfCalls{0};
  devices->SetDeviceChangeCallback([&] {
    ++selfCalls;
    // Clearing waits for a running call, but here that call is its own. Waiting would never end,
    // so this must return at once.
    devices->SetDeviceChangeCallback({});
  });
  // The first change runs the callback, which removes itself; the second must find nothing to run.
  lt::FireAudioDeviceChange();
  lt::FireAudioDeviceChange();
  flush();
  EXPECT_EQ(selfCalls, 1);
}

} // namespace
