#include "CallGuard.h"

#include "logging/Logger.h"

namespace Orvane {

void logCaughtException(const char* where, const char* what) noexcept
{
    try {
        if (what)
            ORVN_LOG(LogLevel::Error, where << " exception: " << what);
        else
            ORVN_LOG(LogLevel::Error, where << " unknown exception");
    } catch (...) {
        // Logging itself failed (out of memory): nothing more can be done.
    }
}

} // namespace Orvane
