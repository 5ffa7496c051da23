// The call host's road to what a C host cannot reach: module operations
// without an export, and host renderer objects. A host reaches both through
// the module object's interface.
#include "orvane.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace {

class CallHostFrameCounter final : public Orvane::IVideoRenderer {
public:
    void onFrame(const Orvane::IVideoFrame&) override { frames_.fetch_add(1); }
    unsigned long frames() const { return frames_.load(); }

private:
    std::atomic<unsigned long> frames_{0};
};

std::mutex callHostCountersMutex;
// Kept until the process ends: the module may still hold a counter it was given.
std::map<uint32_t, std::unique_ptr<CallHostFrameCounter>> callHostCounters;

} // namespace

extern "C" int32_t callHostRemoveVideo(OrvnModule* module, uint32_t callId)
{
    return module->upgradeToVideo(callId, 0);
}

extern "C" int32_t callHostCountFrames(OrvnModule* module, uint32_t callId)
{
    CallHostFrameCounter* counter;
    {
        std::lock_guard lock(callHostCountersMutex);
        auto& slot = callHostCounters[callId];
        if (!slot)
            slot = std::make_unique<CallHostFrameCounter>();
        counter = slot.get();
    }
    return Call_SetVideoRenderer(module, callId, counter);
}

extern "C" unsigned long callHostFrames(uint32_t callId)
{
    std::lock_guard lock(callHostCountersMutex);
    const auto it = callHostCounters.find(callId);
    return it == callHostCounters.end() ? 0 : it->second->frames();
}
