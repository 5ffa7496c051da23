#pragma once
// The module's tables (accounts, calls, renderers, subscriptions,
// transports). Placeholder until the tables land: start makes an empty one
// and stop deletes it.

namespace Orvane {

class ModuleRegistry {
public:
    ModuleRegistry() = default;
};

} // namespace Orvane
