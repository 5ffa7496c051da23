/*
 * Runs turnserver as a child process for a test: the constructor settles the ports, start() writes
 * a config from them into the object's own folder, launches the program and blocks until the ports
 * are bound. The URI builders read only the options and ports, so they work before start(). log()
 * instead needs the process object that start() creates and stop() drops.
 */
#include "Coturn.h"

#include <fstream>
#include <stdexcept>

namespace orvane::testsupport {

std::optional<std::filesystem::path> Coturn::binary()
{
    return findProgram("turnserver");
}

Coturn::Coturn(CoturnOptions options)
    : options_(std::move(options))
    , dir_("orvane-coturn")
{
    if (options_.port == 0)
        options_.port = options_.tcp ? freePort(Protocol::Tcp) : freePort(Protocol::Udp);
    // tlsPort_ stays 0 without a certificate, and start() takes that 0 as the sign to write no-tls
    // and skip the TLS wait.
    if (!options_.tlsCertFile.empty())
        tlsPort_ = freePort(Protocol::Tcp);
}

Coturn::~Coturn()
{
    stop();
}

void Coturn::start(std::chrono::milliseconds readyTimeout)
{
    if (!binary())
        throw std::runtime_error(kMissing);
    const std::filesystem::path config = dir_ / "turnserver.conf";
    {
        std::ofstream out(config);
        out << "listening-ip=" << options_.host << "\n"
            << "listening-port=" << options_.port << "\n"
            << "relay-ip=" << options_.host << "\n"
            << "lt-cred-mech\n"
            << "user=" << options_.user << ":" << options_.password << "\n"
            << "realm=" << options_.realm << "\n"
            << "fingerprint\n"
            << "no-dtls\nno-tcp-relay\nno-cli\n"
            << (options_.tcp ? "" : "no-tcp\n");
        if (tlsPort_ != 0)
            out << "tls-listening-port=" << tlsPort_ << "\n"
                << "cert=" << options_.tlsCertFile << "\n"
                << "pkey=" << options_.tlsKeyFile << "\n";
        else
            out << "no-tls\n";
        out
            << "allow-loopback-peers\n"
            << "relay-threads=1\n"
            << "log-file=stdout\nsimple-log\n"
            << "pidfile=" << (dir_ / "turnserver.pid").string() << "\n"
            << "userdb=" << (dir_ / "turndb").string() << "\n";
    }
    ChildProcess::Options po;
    po.args = { "turnserver", "-c", config.string() };
    po.logDir = dir_.path();
    po.name = "turnserver";
    process_ = std::make_unique<ChildProcess>(std::move(po));
    // Each wait gets the full readyTimeout, so with TCP and TLS both on the default 10 s can add
    // up to nearly 30 s.
    if (!process_->waitListening(Protocol::Udp, options_.port, readyTimeout)
        || (options_.tcp && !process_->waitListening(Protocol::Tcp, options_.port, readyTimeout))
        || (tlsPort_ != 0 && !process_->waitListening(Protocol::Tcp, tlsPort_, readyTimeout))) {
        // Ends the server but keeps process_ set, because log() in the message below returns an
        // empty string once it is null.
        process_->terminate();
        throw std::runtime_error("turnserver on " + options_.host + ":" + std::to_string(options_.port)
            + " did not start; log:\n" + log());
    }
}

void Coturn::stop()
{
    if (process_)
        process_->terminate();
    // Drops the captured output too, so a test must call log() before stop(). A second stop()
    // finds null and does nothing.
    process_.reset();
}

std::string Coturn::stunUri() const
{
    return "stun:" + options_.host + ":" + std::to_string(options_.port);
}

std::string Coturn::turnUri(const char* transport) const
{
    return "turn:" + options_.host + ":" + std::to_string(options_.port) + "?transport=" + transport;
}

std::string Coturn::turnsUri() const
{
    return "turns:" + options_.host + ":" + std::to_string(tlsPort_) + "?transport=tcp";
}

std::string Coturn::log() const
{
    return process_ ? process_->stdoutText() + process_->stderrText() : std::string();
}

} // namespace orvane::testsupport
