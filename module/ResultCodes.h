#pragma once

#include <cstdint>

namespace Orvane {

// The fixed English text of a result code; "Unknown error" for any other value.
const char* resultText(int32_t code) noexcept;

} // namespace Orvane
