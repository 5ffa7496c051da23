// kamailio (Debian package kamailio) as a loopback registrar with digest
// authentication, started by a test in the foreground from a config in its own
// folder (no system service, no system paths). Locations live in memory only,
// so a restart forgets every registration.
//
// The generated config answers:
//   OPTIONS to the server itself      200 (also the readiness probe)
//   REGISTER without credentials      401 with a challenge (qop=auth)
//   REGISTER with a wrong password    403 "Wrong Password"
//   REGISTER with good credentials    saved, 200 listing the bindings
//   requests for a registered AOR     relayed to its contacts (also in-dialog
//                                     ones that come with the AOR as URI)
//   other requests                    404
//
// With `presence` it is a presence server for the dialog event package
// instead (Debian package kamailio-presence-modules), without
// authentication:
//   REGISTER                          saved
//   SUBSCRIBE to "refused"            403
//   SUBSCRIBE and PUBLISH             the presence modules; the dialog module
//                                     follows the calls it relays and
//                                     pua_dialoginfo publishes their states
//   INVITE, ACK, BYE                  to the user's registered contact, else
//                                     to the presence callee (404 without one)
//   MESSAGE                           to the user's registered contact, or 404
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"

namespace orvane::testsupport {

struct KamailioUser {
    std::string name;
    std::string password;
};

struct KamailioOptions {
    std::string host = "127.0.0.1"; // "127.0.0.1" or "::1"
    std::uint16_t port = 0; // 0: a port free for both UDP and TCP
    bool udp = true;
    bool tcp = true;
    std::string realm; // digest realm; default: host
    std::vector<KamailioUser> users;
    int minExpires = 0; // registrar limits; 0 keeps kamailio's defaults
    int maxExpires = 0;
    int debugLevel = 2; // kamailio's `debug` (3 = info, 4 = debug)
    // A TLS listener on this port as well when it is not 0 (Debian package
    // kamailio-tls-modules), serving this certificate and key (PEM files);
    // clients are not asked for certificates.
    std::uint16_t tlsPort = 0;
    std::string tlsCertificate;
    std::string tlsPrivateKey;
    // The presence server above; calls for users nobody registered go to
    // 127.0.0.1 on `presenceCallee` unless it is 0.
    bool presence = false;
    std::uint16_t presenceCallee = 0;
    // A complete config used instead of the generated one. "@DB_DIR@" in it
    // is replaced by the folder of the subscriber table.
    std::string config;
};

class Kamailio {
public:
    static std::optional<std::filesystem::path> binary();
    // Whether the TLS module is installed.
    static bool tlsModule();
    // Whether the presence modules and their table schemas are installed.
    static bool presenceModules();
    static constexpr const char* kPresenceMissing
        = "kamailio's presence modules not found (Debian package kamailio-presence-modules)";
    static constexpr const char* kMissing = "kamailio not found on PATH or in /usr/sbin (Debian package kamailio)";

    explicit Kamailio(KamailioOptions options);
    ~Kamailio();
    Kamailio(const Kamailio&) = delete;
    Kamailio& operator=(const Kamailio&) = delete;

    // Starts it and waits until it answers; throws with the log when it does not.
    void start(std::chrono::milliseconds readyTimeout = std::chrono::seconds(10));
    void stop();
    void restart() { stop(); start(); }
    bool running();

    const std::string& host() const { return options_.host; }
    std::uint16_t port() const { return options_.port; }
    std::uint16_t tlsPort() const { return options_.tlsPort; }
    const std::string& realm() const { return options_.realm; }
    const TempDir& dir() const { return dir_; }
    std::filesystem::path configPath() const { return dir_ / "kamailio.cfg"; }
    // stderr of the current (or last) run.
    std::string log() const;

    // The config for `options` reading its subscriber table from `dbDir`.
    static std::string makeConfig(const KamailioOptions& options, const std::filesystem::path& dbDir);
    static std::string makePresenceConfig(const KamailioOptions& options, const std::filesystem::path& dbDir);

private:
    bool ready();

    KamailioOptions options_;
    TempDir dir_;
    int runs_ = 0;
    int pings_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

} // namespace orvane::testsupport
