#include "RecordedTone.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "support/AudioHelpers.h"

namespace orvane::testsupport {

std::string RecordedTone::describe() const
{
    std::ostringstream out;
    if (!decoded)
        return "recording not decodable";
    out << seconds << " s recorded, tone power " << power << ", peak " << peak;
    return out.str();
}

RecordedTone recordedTone(const std::filesystem::path& mp3, double hz, RecordedSide side, double skipSeconds)
{
    RecordedTone tone;
    std::error_code ec;
    if (!std::filesystem::exists(mp3, ec))
        return tone;
    std::vector<int16_t> samples;
    int rate = 48000;
    if (side == RecordedSide::Mixed) {
        samples = mediatest::decodeMp3For48kMono(mp3);
    } else {
        auto decoded = mediatest::decodeMp3File(mp3);
        if (!decoded.ok || decoded.channels != 2)
            return tone;
        rate = static_cast<int>(decoded.rate);
        samples = mediatest::channel(decoded.samples, 2, side == RecordedSide::Local ? 0 : 1);
    }
    tone.decoded = !samples.empty();
    tone.seconds = static_cast<double>(samples.size()) / rate;
    const std::size_t window = static_cast<std::size_t>(rate / 10);
    const std::size_t skip = std::min(samples.size(), static_cast<std::size_t>(skipSeconds * rate));
    const std::size_t count = samples.size() - skip;
    if (count < window) // under 100 ms says nothing
        return tone;
    // The median over 100 ms windows: a long Goertzel sum would punish a
    // short gap or a slight drift, the median shows whether most windows hold it.
    std::vector<double> windows;
    for (std::size_t at = skip; at + window <= samples.size(); at += window)
        windows.push_back(mediatest::tonePower(samples.data() + at, window, rate, hz));
    std::nth_element(windows.begin(), windows.begin() + windows.size() / 2, windows.end());
    tone.power = windows[windows.size() / 2];
    tone.peak = mediatest::peak(samples.data() + skip, count);
    return tone;
}

} // namespace orvane::testsupport
