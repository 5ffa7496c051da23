// baresip (Debian package baresip-core) as a loopback softphone, started by a
// test with a config folder of its own: SIP and media on 127.0.0.1 at a free
// port, no audio device (aufile plays a WAV file as the microphone, sndfile
// writes what it decodes to a file), G.711 (Opus, DTLS-SRTP and ICE on
// request), and the ctrl_tcp interface through which the test gives it
// commands (netstring-framed JSON). Its SIP trace goes to its stdout,
// so a test can see what it received.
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
    // Its SIP and media address. Its ICE gathers on every interface but
    // loopback, so an ICE test gives it an address of a network namespace
    // of the test's own.
    std::string address = "127.0.0.1";
    // The first (current) contact of its address book, the target of its
    // "message" command; empty: none.
    std::string contact;
    // A 16-bit PCM WAV; its source is opened at the file's rate and channels.
    std::string microphoneWav = "/usr/share/baresip/ring.wav";
    std::string answerMode = "manual"; // or "auto"
    // Its account's audio codecs in baresip's names ("pcmu", "opus", ...).
    std::string audioCodecs = "pcmu,pcma";
    std::string mediaEncryption; // empty: plain RTP; or "dtls_srtp", "srtp-mand", ...
    std::string mediaNat;        // empty: none; or "ice"
    std::string stunServer;      // "stun:host:port" or "turn:host:port"; with mediaNat
    std::string stunUser;
    std::string stunPassword;
    // VP8 video from its fakevideo source (a moving picture of videoSize),
    // shown on its fakevideo display (nowhere).
    bool video = false;
    std::string videoSize = "352x288";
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
    std::string aor() const
    {
        return "sip:" + options_.user + "@" + options_.address + ":" + std::to_string(options_.sipPort);
    }
    // Where it writes what it decoded in its latest call (a WAV file at the
    // codec's rate and channels, written as it goes); empty before a call.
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
