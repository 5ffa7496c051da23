// The registering host of RegisteringHost.c with an IOrvaneEventHandler
// object in place of the C callbacks.
#include "IgnoringEventHandler.h"
#include "orvane.h"

static void recordRegState(uint32_t accId, int32_t state, const char* response);

namespace {

// Only registrations matter here; every other event is ignored.
class Handler final : public IgnoringEventHandler<Orvane::IOrvaneEventHandler> {
public:
    void onAccountRegState(uint32_t accId, int32_t state, const char* response) override
    {
        recordRegState(accId, state, response);
    }
};

// Outlives the module's start: the library never deletes it.
Handler handler;

} // namespace

#define ORVANE_HOST_EVENT_SINK
#include "RegisteringHost.c"

static int32_t setEventSink(OrvnModule* module)
{
    return Callback_SetEventHandler(module, &handler);
}
