// A kamailio on loopback and call hosts (tests/module/CallHost.c) that
// register to it over UDP on 127.0.0.1: the set-up the host-to-host tests
// and benchmarks share.
#pragma once

#include "support/HostProcess.h"
#include "support/Kamailio.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orvane::testsupport {

class KamailioHosts {
public:
    using Settings = std::vector<std::pair<std::string, std::string>>;

    // Starts kamailio; each of `users` gets one password made for the run.
    KamailioHosts(KamailioOptions options, const std::vector<std::string>& users);

    Kamailio& kamailio() { return *kamailio_; }
    const std::string& password() const { return password_; }

    // The host `program` registered as `user` (with the password when users
    // were given), its own settings after the common ones; throws
    // std::runtime_error with the transcript when it does not start (within
    // `startTimeout`) or register.
    std::unique_ptr<HostProcess> startHost(const std::filesystem::path& program, const std::string& user,
        const Settings& settings = {}, std::chrono::milliseconds startTimeout = std::chrono::seconds(20));

private:
    std::string password_;
    bool digest_ = false;
    std::unique_ptr<Kamailio> kamailio_;
};

} // namespace orvane::testsupport
