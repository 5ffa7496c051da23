// What a host recorded in a call: the MP3 file decoded as the engine's mixer
// hears it (48 kHz mono) and the power of one tone in it.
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

// The tone `hz` in `mp3`, leaving out the first `skipSeconds` (the start of a
// recording may hold what came before the change a test waits for).
RecordedTone recordedTone(const std::filesystem::path& mp3, double hz, double skipSeconds = 0.3);

} // namespace orvane::testsupport
