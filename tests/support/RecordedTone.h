// What a host recorded in a call and the power of one tone in it. A call
// recording mixes the local and the remote side (mono), or, with the stereo
// setting, puts the local side left and the remote side right.
#pragma once

#include <filesystem>
#include <string>

namespace orvane::testsupport {

struct RecordedTone {
    bool decoded = false;
    double seconds = 0; // length of the recording
    double power = 0; // median relative power of the tone in 100 ms windows (0..~1 for a full-scale sine)
    int peak = 0; // largest sample, to tell silence from other sound

    bool holds(double minPower = 0.01) const { return decoded && power >= minPower; }
    std::string describe() const;
};

enum class RecordedSide { Mixed, Local, Remote };

// The tone `hz` in `mp3` (Mixed: both channels mixed; Local, Remote: the
// left or right channel of a stereo recording), leaving out the first
// `skipSeconds` (the start of a recording may hold what came before the
// change a test waits for).
RecordedTone recordedTone(const std::filesystem::path& mp3, double hz, RecordedSide side = RecordedSide::Mixed,
    double skipSeconds = 0.3);

} // namespace orvane::testsupport
