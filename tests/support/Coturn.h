// coturn (Debian package coturn) as a loopback STUN and TURN server with
// long-term credentials, started by a test in the foreground from a config in
// its own folder (no system service, no system paths, no CLI). UDP only
// unless TCP or TLS is asked for. Relayed addresses are on 127.0.0.1, and
// loopback peers are allowed.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "ChildProcess.h"
#include "TempDir.h"

namespace orvane::testsupport {

struct CoturnOptions {
    std::uint16_t port = 0; // 0: a free UDP port on 127.0.0.1
    // The address it listens and relays on (an address of a test's network
    // namespace, say); loopback by default.
    std::string host = "127.0.0.1";
    std::string realm = "orvane.test";
    std::string user = "orvane";
    std::string password = "turn-test-password";
    // Also TURN over TCP on the same port.
    bool tcp = false;
    // With both: TURN over TLS on a port of its own, with this certificate
    // and key (PEM files).
    std::string tlsCertFile;
    std::string tlsKeyFile;
};

class Coturn {
public:
    static std::optional<std::filesystem::path> binary();
    static constexpr const char* kMissing = "turnserver not found on PATH or in /usr/bin (Debian package coturn)";

    explicit Coturn(CoturnOptions options = {});
    ~Coturn();
    Coturn(const Coturn&) = delete;
    Coturn& operator=(const Coturn&) = delete;

    // Starts it and waits until its port is bound; throws with the log when not.
    void start(std::chrono::milliseconds readyTimeout = std::chrono::seconds(10));
    void stop();

    std::uint16_t port() const { return options_.port; }
    std::uint16_t tlsPort() const { return tlsPort_; }
    const CoturnOptions& options() const { return options_; }
    // "stun:<host>:<port>", "turn:<host>:<port>?transport=udp" (or tcp), and
    // "turns:<host>:<tls port>?transport=tcp".
    std::string stunUri() const;
    std::string turnUri(const char* transport = "udp") const;
    std::string turnsUri() const;
    std::string log() const;

private:
    CoturnOptions options_;
    std::uint16_t tlsPort_ = 0;
    TempDir dir_;
    std::unique_ptr<ChildProcess> process_;
};

} // namespace orvane::testsupport
