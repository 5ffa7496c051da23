// The device operations of a started module over the media engine's device
// objects: the null devices every machine has, devices the engine's test
// hooks add and remove, the change report reaching the host, and the codes
// for bad indexes and buffers.

#include "CallbackTestSupport.h"
#include "OrvaneModule.h"
#include "SettingsRecords.h"
#include "orvane_media_testing.h"
#include "orvane_media_testing_video.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using callback_test::Host;
using Orvane::OrvaneModule;
using orvane::testsupport::TempDir;
namespace hooks = libwebrtc::testing;

struct Device {
    std::string name;
    std::string id;
};

// Runs a module with no account and no callbacks; a test that wants a report registers for it. The
// engine's hooks change device lists that outlive a single test, so TearDown has to undo what a
// test added.
class Devices : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The host object is shared by the tests, so calls left by an earlier one would be
        // mistaken for this one's.
        Host::get().reset();
        auto* ini = new IniData;
        ini->homeFolder = home.path();
        ini->brandName = "Test Brand";
        ini->logLevelIde = 5;
        ini->dmpOnUnhandledExc = 0;
        ASSERT_EQ(module.initialize(ini), ORVN_OK);
    }
    void TearDown() override
    {
        // This also runs after a failed ASSERT, when the test didn't reach its own removal. The
        // results are ignored because a test may have added neither device or already removed one.
        hooks::RemoveAudioDevice(true, "test-speaker");
        hooks::RemoveAudioDevice(false, "test-mic");
        hooks::RemoveAllVideoDevices();
        module.unInitialize();
        Host::get().reset();
    }

    // Reads the whole list through the module's count and per-index calls. An element's position
    // in the result is its device index, which is why tests can pass a position on to the select
    // operations.
    std::vector<Device> list(bool playout)
    {
        // If the call fails without writing, -1 keeps the loop from running and the list comes
        // back empty.
        int32_t count = -1;
        EXPECT_EQ(playout ? module.getPlayoutDevices(&count) : module.getRecordingDevices(&count), ORVN_OK);
        std::vector<Device> devices;
        for (int32_t i = 0; i < count; ++i) {
            char name[128];
            char id[128];
            const auto index = static_cast<uint16_t>(i);
            EXPECT_EQ(playout ? module.getPlayoutDevice(index, name, sizeof name, id, sizeof id)
                              : module.getRecordingDevice(index, name, sizeof name, id, sizeof id),
                      ORVN_OK);
            devices.push_back({name, id});
        }
        return devices;
    }

    // Looks up by id, since a name may be cut. It returns -1 when the id is absent, and callers
    // must rule that out before the cast to uint16_t, where -1 would turn into 65535.
    static int indexOf(const std::vector<Device>& devices, const std::string& id)
    {
        for (std::size_t i = 0; i < devices.size(); ++i)
            if (devices[i].id == id)
                return static_cast<int>(i);
        return -1;
    }

    // Declared before `module`, so the folder is still there while the module is destroyed.
    TempDir home{"orvane-devices"};
    OrvaneModule module;
};

TEST_F(Devices, TheNullDevicesAreListedAndSelectable)
{
    // The null device is found by its id and not assumed at index 0, as the machine may list other
    // devices as well.
    const auto playout = list(true);
    const int speaker = indexOf(playout, "null-playout");
    ASSERT_GE(speaker, 0);
    EXPECT_EQ(playout[speaker].name, "Null output (no audio device support)");
    const auto recording = list(false);
    const int mic = indexOf(recording, "null-recording");
    ASSERT_GE(mic, 0);
    EXPECT_EQ(recording[mic].name, "Null input (silence)");

    EXPECT_EQ(module.setPlayoutDevice(static_cast<uint16_t>(speaker)), ORVN_OK);
    // The selection is read back from the engine, which shows that the index reached the intended
    // device and not just that the call returned ORVN_OK.
    EXPECT_EQ(hooks::SelectedAudioDeviceGuid(true), "null-playout");
    EXPECT_EQ(module.setRecordingDevice(static_cast<uint16_t>(mic)), ORVN_OK);
    EXPECT_EQ(hooks::SelectedAudioDeviceGuid(false), "null-recording");

    // Starting at -1 proves that the call itself wrote the 0. The expected 0 relies on TearDown
    // having removed the cameras of earlier tests.
    int32_t cameras = -1;
    EXPECT_EQ(module.getVideoDevices(&cameras), ORVN_OK);
    EXPECT_EQ(cameras, 0);
}

// A device the engine adds shows up with its name and GUID and can be
// chosen; the host hears of the change; once removed, its index is refused.
TEST_F(Devices, AddedAndRemovedDevicesAndTheChangeReport)
{
    ASSERT_EQ(module.callbackSetDevicesAudioChanged(callback_test::cDevicesAudioChanged), ORVN_OK);
    // Later checks are relative to this count, so they don't depend on which devices the machine
    // has.
    const std::size_t before = list(true).size();
    // The two escaped bytes are the UTF-8 form of "ä"; the name must come back byte for byte.
    hooks::AddAudioDevice(true, "USB Speaker \xC3\xA4", "test-speaker");
    hooks::AddAudioDevice(false, "USB Mic", "test-mic");
    // Two devices were added but one change is fired, and the host is expected to hear exactly one
    // report.
    hooks::FireAudioDeviceChange();
    ASSERT_TRUE(Host::get().waitForCalls(1));
    EXPECT_EQ(Host::get().takeCalls(), std::vector<std::string>{"onDevicesAudioChanged()"});

    const auto playout = list(true);
    ASSERT_EQ(playout.size(), before + 1);
    const int speaker = indexOf(playout, "test-speaker");
    ASSERT_GE(speaker, 0);
    EXPECT_EQ(playout[speaker].name, "USB Speaker \xC3\xA4");
    EXPECT_EQ(module.setPlayoutDevice(static_cast<uint16_t>(speaker)), ORVN_OK);
    EXPECT_EQ(hooks::SelectedAudioDeviceGuid(true), "test-speaker");
    const int mic = indexOf(list(false), "test-mic");
    ASSERT_GE(mic, 0);
    EXPECT_EQ(module.setRecordingDevice(static_cast<uint16_t>(mic)), ORVN_OK);
    EXPECT_EQ(hooks::SelectedAudioDeviceGuid(false), "test-mic");

    // The speaker removed here is the one selected just above, so this also covers losing the
    // device in use.
    ASSERT_TRUE(hooks::RemoveAudioDevice(true, "test-speaker"));
    hooks::FireAudioDeviceChange();
    ASSERT_TRUE(Host::get().waitForCalls(1));
    const auto after = list(true);
    EXPECT_EQ(after.size(), before);
    EXPECT_EQ(indexOf(after, "test-speaker"), -1);
    char name[64];
    char id[64];
    // With the speaker gone the valid indexes are 0 to `before` - 1, so `before` is the first one
    // refused. With one device at the start, index 1 was valid while the speaker was listed and is
    // now past the end.
    EXPECT_EQ(module.getPlayoutDevice(static_cast<uint16_t>(before), name, sizeof name, id, sizeof id),
              ORVN_ERR_BAD_DEVICE_INDEX);
    EXPECT_EQ(module.setPlayoutDevice(static_cast<uint16_t>(before)), ORVN_ERR_BAD_DEVICE_INDEX);

    hooks::AddVideoDevice("Test Camera", "cam-1");
    int32_t cameras = -1;
    EXPECT_EQ(module.getVideoDevices(&cameras), ORVN_OK);
    EXPECT_EQ(cameras, 1);
    EXPECT_EQ(module.getVideoDevice(0, name, sizeof name, id, sizeof id), ORVN_OK);
    EXPECT_STREQ(name, "Test Camera");
    EXPECT_STREQ(id, "cam-1");
}

// Names are cut to the host's size less one byte and end in a zero byte;
// nothing is written past the size the host gave, and a size larger than
// the engine's texts reads nothing past them.
TEST_F(Devices, NamesAreCutToTheHostsBufferAndBadArgumentsAreRefused)
{
    // 200 characters exceed the engine's limit of 127 but fit the 600-byte buffer below, so a cut
    // at 127 can't come from the host's size.
    hooks::AddAudioDevice(true, std::string(200, 'n'), "test-speaker");
    hooks::AddVideoDevice("A camera with a long name", "cam-long-id");
    const int speaker = indexOf(list(true), "test-speaker");
    ASSERT_GE(speaker, 0);
    const auto index = static_cast<uint16_t>(speaker);

    char name[600];
    char id[600];
    // The filler makes a write past the given size visible: the byte just behind it must still be
    // '#'.
    std::memset(name, '#', sizeof name);
    std::memset(id, '#', sizeof id);
    // Size 10 leaves nine characters and the zero in name[9], so name[10] is the first byte that
    // must stay untouched. Size 5 likewise gives "test" with the zero in id[4].
    ASSERT_EQ(module.getPlayoutDevice(index, name, 10, id, 5), ORVN_OK);
    EXPECT_STREQ(name, "nnnnnnnnn");
    EXPECT_STREQ(id, "test");
    EXPECT_EQ(name[10], '#');
    EXPECT_EQ(id[5], '#');

    ASSERT_EQ(module.getPlayoutDevice(index, name, sizeof name, id, sizeof id), ORVN_OK);
    EXPECT_EQ(std::string(name), std::string(127, 'n')) << "the engine's own limit";
    EXPECT_STREQ(id, "test-speaker");

    // The previous call left 127 letters in `name`, so without a new fill name[7] would be 'n' and
    // the check below would fail.
    std::memset(name, '#', sizeof name);
    // Size 7 holds the six characters "A came" and the zero in name[6].
    ASSERT_EQ(module.getVideoDevice(0, name, 7, id, sizeof id), ORVN_OK);
    EXPECT_STREQ(name, "A came");
    EXPECT_EQ(name[7], '#');

    // One byte has room for the closing zero alone; the rows below expect a size of 1 to be
    // refused with the same code as a null buffer.
    char small[1];
    int32_t count = 0;
    // Each row holds its call as a function, so nothing runs while the table is built; the loop
    // makes the calls in table order.
    struct Row {
        const char* what;
        std::function<int32_t()> run;
        int32_t code;
    };
    // The rows rely on the devices added above: `index` is a listed speaker, and video index 1 is
    // one past the single camera. 65535 is the largest uint16_t value. Selecting camera 9 is
    // expected to succeed although just one exists, unlike the audio selections. The last row
    // comes at the end to show that the list can still be read after the refusals.
    const Row rows[] = {
        {"playout count pointer null", [&] { return module.getPlayoutDevices(nullptr); }, ORVN_ERR_ARGUMENT_NULL},
        {"recording count pointer null", [&] { return module.getRecordingDevices(nullptr); }, ORVN_ERR_ARGUMENT_NULL},
        {"video count pointer null", [&] { return module.getVideoDevices(nullptr); }, ORVN_ERR_ARGUMENT_NULL},
        {"name buffer null", [&] { return module.getPlayoutDevice(index, nullptr, 10, id, 10); }, ORVN_ERR_ARGUMENT_NULL},
        {"id buffer null", [&] { return module.getRecordingDevice(0, name, 10, nullptr, 10); }, ORVN_ERR_ARGUMENT_NULL},
        {"name size 1", [&] { return module.getPlayoutDevice(index, small, 1, id, 10); }, ORVN_ERR_ARGUMENT_NULL},
        {"id size 1", [&] { return module.getRecordingDevice(0, name, 10, small, 1); }, ORVN_ERR_ARGUMENT_NULL},
        {"video name size 1", [&] { return module.getVideoDevice(0, small, 1, id, 10); }, ORVN_ERR_ARGUMENT_NULL},
        {"video id null", [&] { return module.getVideoDevice(0, name, 10, nullptr, 10); }, ORVN_ERR_ARGUMENT_NULL},
        {"playout index past the end", [&] { return module.getPlayoutDevice(65535, name, 10, id, 10); },
         ORVN_ERR_BAD_DEVICE_INDEX},
        {"recording index past the end", [&] { return module.getRecordingDevice(65535, name, 10, id, 10); },
         ORVN_ERR_BAD_DEVICE_INDEX},
        {"video index past the end", [&] { return module.getVideoDevice(1, name, 10, id, 10); },
         ORVN_ERR_BAD_DEVICE_INDEX},
        {"select playout past the end", [&] { return module.setPlayoutDevice(65535); }, ORVN_ERR_BAD_DEVICE_INDEX},
        {"select recording past the end", [&] { return module.setRecordingDevice(65535); }, ORVN_ERR_BAD_DEVICE_INDEX},
        {"any camera index is kept", [&] { return module.setVideoDevice(9); }, ORVN_OK},
        {"video settings", [&] {
             auto* v = new VdoData;
             v->width.set(320);
             v->noCameraImgPath.set("/nonexistent.ppm");
             return module.setVideoParams(v);
         }, ORVN_OK},
        {"video settings null", [&] { return module.setVideoParams(nullptr); }, ORVN_ERR_ARGUMENT_NULL},
        {"count after all that", [&] { return module.getPlayoutDevices(&count); }, ORVN_OK},
    };
    // EXPECT lets the remaining rows run after a mismatch, and `what` names the row that failed.
    for (const Row& row : rows)
        EXPECT_EQ(row.run(), row.code) << row.what;
}

} // namespace
