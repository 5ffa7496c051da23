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
        options_.port = freePort(Protocol::Udp);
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
            << "no-tls\nno-dtls\nno-tcp\nno-tcp-relay\nno-cli\n"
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
    if (!process_->waitListening(Protocol::Udp, options_.port, readyTimeout)) {
        process_->terminate();
        throw std::runtime_error("turnserver on " + options_.host + ":" + std::to_string(options_.port)
            + " did not start; log:\n" + log());
    }
}

void Coturn::stop()
{
    if (process_)
        process_->terminate();
    process_.reset();
}

std::string Coturn::stunUri() const
{
    return "stun:" + options_.host + ":" + std::to_string(options_.port);
}

std::string Coturn::turnUri() const
{
    return "turn:" + options_.host + ":" + std::to_string(options_.port) + "?transport=udp";
}

std::string Coturn::log() const
{
    return process_ ? process_->stdoutText() + process_->stderrText() : std::string();
}

} // namespace orvane::testsupport
