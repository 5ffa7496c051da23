// linphonec (Debian package linphone-cli) as a loopback softphone, started
// by a test with a folder of its own as its home and its rc file: SIP over
// UDP only, SIP and RTP bound to 127.0.0.1 (or a given address), no registration, and files as
// its sound device (it plays a WAV file as its microphone and writes what it
// hears to another). The test types its commands ("call", "answer",
// "terminate") on its stdin and reads its answers from its output.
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

struct LinphonecOptions {
    std::string user = "carol"; // its address: <sip:user@127.0.0.1:port>
    std::uint16_t sipPort = 0;  // 0: a free UDP port
    // Its SIP and RTP address. Its ICE leaves loopback out, so an ICE test
    // gives it an address of a network namespace of the test's own.
    std::string address = "127.0.0.1";
    std::string microphoneWav;  // played into its calls; empty: silence
    bool autoAnswer = false;
    // ICE with this STUN server ("host:port"); empty: no ICE. Its ICE
    // gathers on every interface of the machine: run it in a network
    // namespace of the test's own.
    std::string iceStunServer;
    // Its own log at its most verbose (the SIP messages it sends and
    // receives included) into logFile().
    bool log = false;
};

class Linphonec {
public:
    static std::optional<std::filesystem::path> binary();
    static constexpr const char* kMissing = "linphonec not found on PATH (Debian package linphone-cli)";

    explicit Linphonec(LinphonecOptions options);
    ~Linphonec();
    Linphonec(const Linphonec&) = delete;
    Linphonec& operator=(const Linphonec&) = delete;

    // Starts it, waits until its SIP port is bound and switches its sound
    // device to the files; throws with its output when it does not start.
    void start(std::chrono::milliseconds readyTimeout = std::chrono::seconds(15));
    // "quit", then the end of the process.
    void stop();

    // Types one command line; false when it no longer reads.
    bool command(const std::string& line);

    // Waits until its output holds `text` after the first `from` characters.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                       std::size_t from = 0);
    std::string output() const;

    std::uint16_t sipPort() const { return options_.sipPort; }
    std::string aor() const
    {
        return "sip:" + options_.user + "@" + options_.address + ":" + std::to_string(options_.sipPort);
    }
    // Where it writes what it hears in a call.
    std::filesystem::path speakerWav() const { return dir_ / "speaker.wav"; }
    std::filesystem::path logFile() const { return dir_ / "linphonec.log"; }
    const TempDir& dir() const { return dir_; }

private:
    LinphonecOptions options_;
    TempDir dir_;
    std::unique_ptr<ChildProcess> process_;
};

} // namespace orvane::testsupport
