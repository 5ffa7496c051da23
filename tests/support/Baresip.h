// baresip (Debian package baresip-core) as a loopback softphone, started by a
// test with a config folder of its own: SIP on 127.0.0.1 at a free port, no
// audio device (aufile plays a WAV file as the microphone; the sndfile filter
// writes what it decodes to a WAV file), G.711, and the ctrl_tcp interface
// through which the test gives it commands (netstring-framed JSON). Its SIP
// trace goes to its stdout, so a test can see what it received.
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

struct BaresipOptions {
    std::string user = "bob"; // its account: <sip:user@127.0.0.1:port>, never registering
    std::uint16_t sipPort = 0; // 0: a free UDP port; TCP and TLS (the next port) listen as well
    // The first (current) contact of its address book, the target of its
    // "message" command; empty: none.
    std::string contact;
    std::string microphoneWav = "/usr/share/baresip/ring.wav";
    std::string answerMode = "manual"; // or "auto"
    // Its account's mediaenc ("srtp-mand", "srtp", ...; loads the srtp
    // module); empty: plain RTP.
    std::string mediaEncryption;
};

// The answer of one command.
struct BaresipReply {
    bool ok = false;
    std::string data;
    std::string raw; // the JSON as received
};

class Baresip {
public:
    static std::optional<std::filesystem::path> binary();
    static constexpr const char* kMissing = "baresip not found on PATH (Debian package baresip-core)";

    explicit Baresip(BaresipOptions options);
    ~Baresip();
    Baresip(const Baresip&) = delete;
    Baresip& operator=(const Baresip&) = delete;

    // Starts it and waits until its control port answers; throws with its
    // output when it does not.
    void start(std::chrono::milliseconds readyTimeout = std::chrono::seconds(10));
    void stop();

    // One ctrl_tcp command ("dial", "hangup", "message", ...) and its answer;
    // throws when no answer comes.
    BaresipReply command(const std::string& name, const std::string& params = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Waits until its output (SIP trace included) contains `text`.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::string output() const;

    std::uint16_t sipPort() const { return options_.sipPort; }
    std::string aor() const { return "sip:" + options_.user + "@127.0.0.1:" + std::to_string(options_.sipPort); }
    // What it heard in its latest call (the sndfile filter's decode dump;
    // a path that does not exist before the call's audio starts).
    std::filesystem::path speakerWav() const;
    const TempDir& dir() const { return dir_; }

private:
    BaresipOptions options_;
    std::uint16_t ctrlPort_ = 0;
    TempDir dir_;
    std::unique_ptr<ChildProcess> process_;
    int nextToken_ = 0;
};

} // namespace orvane::testsupport
