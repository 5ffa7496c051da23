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

RecordedTone recordedTone(const std::filesystem::path& mp3, double hz, double skipSeconds)
{
    RecordedTone tone;
    std::error_code ec;
    if (!std::filesystem::exists(mp3, ec))
        return tone;
    const auto samples = mediatest::decodeMp3For48kMono(mp3);
    tone.decoded = !samples.empty();
    tone.seconds = static_cast<double>(samples.size()) / 48000.0;
    const std::size_t skip = std::min(samples.size(), static_cast<std::size_t>(skipSeconds * 48000));
    const std::size_t count = samples.size() - skip;
    if (count < 4800) // under 100 ms says nothing
        return tone;
    // The median over 100 ms windows: a long Goertzel sum would punish a
    // short gap or a slight drift, the median shows whether most windows hold it.
    std::vector<double> windows;
    for (std::size_t at = skip; at + 4800 <= samples.size(); at += 4800)
        windows.push_back(mediatest::tonePower(samples.data() + at, 4800, 48000, hz));
    std::nth_element(windows.begin(), windows.begin() + windows.size() / 2, windows.end());
    tone.power = windows[windows.size() / 2];
    tone.peak = mediatest::peak(samples.data() + skip, count);
    return tone;
}

} // namespace orvane::testsupport
