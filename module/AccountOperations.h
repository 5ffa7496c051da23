#pragma once
// The work of the account exports over the user agent: an AccData record
// becomes a conversation profile, a SIP transport (new or the shared UDP
// one) and an entry of the registry. Every operation runs with the module
// mutex held by its caller, after the caller's pointer and initialisation
// tests, and only posts to the SIP processing thread: none waits for it.

#include "ModuleRegistry.h"
#include "SettingsRecords.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace recon {
class UserAgent;
}

namespace Orvane {

// Internet connectivity as the network monitor reports it.
struct Connectivity {
    std::function<bool()> ipv4Internet = [] { return true; };
    std::function<bool()> ipv6Internet = [] { return false; };
};

class AccountOperations {
public:
    // settings: the module's copy of the start settings (brand name, shared
    // UDP); every argument outlives this object.
    AccountOperations(ModuleRegistry& registry, recon::UserAgent& userAgent, const IniData& settings,
                      Connectivity connectivity = {});

    // Each takes over the record and frees it on every path, except that a
    // successful update hands it on to the user agent.
    int32_t add(std::unique_ptr<AccData> account, uint32_t& accId);
    int32_t update(std::unique_ptr<AccData> account, uint32_t accId);
    // state is 3 with -1022 for an unknown account.
    int32_t getRegState(uint32_t accId, uint8_t& state);
    // A request within a second of the previous one sends nothing.
    int32_t registerAccount(uint32_t accId, uint32_t expireSeconds);
    int32_t unRegister(uint32_t accId);
    int32_t remove(uint32_t accId);

    // The account's transport: the shared UDP one, or a new one on the port
    // after the port rules (which may change the record's port).
    int32_t addTransportForAccount(AccData& account, uint32_t& transportId);

private:
    ModuleRegistry& registry;
    recon::UserAgent& userAgent;
    const IniData& settings;
    Connectivity connectivity;
};

} // namespace Orvane
