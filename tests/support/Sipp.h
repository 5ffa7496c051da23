// Runs sipp (Debian package sip-tester) against a loopback peer: a built-in
// scenario (-sn uac, uas, ...) or an XML file, with its message and error logs
// kept for assertions. sipp itself stops at `timeout`; a watchdog kills it if
// it does not.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "FreePort.h"
#include "TempDir.h"

namespace orvane::testsupport {

enum class SippTransport {
    Udp, // u1: one UDP socket
    UdpPerCall, // un
    Tcp, // t1: one TCP connection
    TcpPerCall, // tn: one TCP connection per call
};

struct SippOptions {
    std::string scenario = "uac"; // a built-in name, or the path of an XML file (holds '/' or ends in .xml)
    std::string localHost = "127.0.0.1"; // "127.0.0.1" or "::1"
    std::uint16_t localPort = 0; // 0: a free port is picked
    std::string remoteHost = "127.0.0.1";
    std::uint16_t remotePort = 0; // 0: no remote, sipp waits for calls
    SippTransport transport = SippTransport::Udp;
    int calls = 1; // -m: sipp exits after this many calls
    double rate = 0; // calls per second (-r); 0 keeps sipp's default of 10
    std::chrono::milliseconds timeout { 10000 }; // sipp gives up and fails after this (whole seconds, rounded up)
    std::string service; // -s: user part of the request URI, [service] in scenarios
    std::string authUser; // -au, -ap: answers to [authentication]
    std::string authPassword;
    std::vector<std::pair<std::string, std::string>> keys; // -key: [name] in scenarios
    std::vector<std::string> extraArgs;
    std::string name = "sipp"; // log file stem, to tell several sipps in one folder apart
    bool borrowMemory = false; // see ChildProcess::Options (timing runs)
};

// The folder of the scenarios that come with this library.
std::filesystem::path supportScenario(std::string_view file);

class Sipp {
public:
    // sipp's path, or nothing when it is not installed.
    static std::optional<std::filesystem::path> binary();
    static constexpr const char* kMissing = "sipp not found on PATH (Debian package sip-tester)";

    // Logs go into `dir` when given, else into a TempDir of its own.
    explicit Sipp(SippOptions options, const TempDir* dir = nullptr);
    ~Sipp();
    Sipp(const Sipp&) = delete;
    Sipp& operator=(const Sipp&) = delete;

    void start();
    // Whether sipp has bound its local port (for the transport) in time.
    bool waitListening(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // sipp's exit code once it ends (-1 when the watchdog had to kill it).
    int wait();
    // start() and wait().
    int run();
    // Stops a sipp that is still running (a UAS that is no longer needed).
    void stop();

    bool timedOut() const { return timedOut_; }
    std::uint16_t localPort() const { return options_.localPort; }
    const SippOptions& options() const { return options_; }
    std::vector<std::string> arguments() const;

    std::string messages() const; // -trace_msg: every message sent and received
    std::string errors() const; // -trace_err: unexpected messages and failures
    std::string screen() const; // stdout: the final statistics screen
    // Command line, exit status and the ends of the logs, for assertion messages.
    std::string report() const;

private:
    SippOptions options_;
    std::unique_ptr<TempDir> ownDir_;
    std::filesystem::path dir_;
    std::unique_ptr<ChildProcess> process_;
    std::optional<ExitStatus> status_;
    bool timedOut_ = false;
};

} // namespace orvane::testsupport
