/*
 * Starts one kamailio and then call hosts that register with it. The constructor makes a password,
 * adds the given users with it to the options and starts kamailio; a later startHost runs a
 * program, sends it its settings and returns once its registration is reported. The port comes
 * from the running kamailio, so it has to be up whenever a host is started.
 */
#include "support/KamailioHosts.h"

#include "support/FreePort.h"

#include <chrono>
#include <random>
#include <stdexcept>

namespace orvane::testsupport {

namespace {

std::string randomPassword()
{
    std::random_device random;
    std::string text;
    for (int i = 0; i < 16; ++i)
        text += "abcdefghijklmnopqrstuvwxyz0123456789"[random() % 36];
    return text;
}

} // namespace

KamailioHosts::KamailioHosts(KamailioOptions options, const std::vector<std::string>& users)
    : password_(randomPassword())
    , digest_(!users.empty())
{
    for (const auto& user : users)
        options.users.push_back({ user, password_ });
    kamailio_ = std::make_unique<Kamailio>(options);
    kamailio_->start();
}

std::unique_ptr<HostProcess> KamailioHosts::startHost(const std::filesystem::path& program, const std::string& user,
    const Settings& settings, std::chrono::milliseconds startTimeout)
{
    using namespace std::chrono_literals;
    auto host = std::make_unique<HostProcess>(program, user);
    if (!host->waitFor("ready", 10s))
        throw std::runtime_error(user + " did not start\n" + host->transcript());
    Settings all { { "server", "127.0.0.1:" + std::to_string(kamailio_->port()) }, { "extension", user },
        { "bind", "127.0.0.1" }, { "port", std::to_string(freePort(Protocol::Udp)) }, { "transport", "udp" } };
    if (digest_)
        all.emplace_back("password", password_);
    all.insert(all.end(), settings.begin(), settings.end());
    const HostReply reply = host->start(all, startTimeout);
    if (reply.result != 0)
        throw std::runtime_error(user + " did not start: " + reply.line + "\n" + host->transcript());
    // The value from the start reply picks out the account: with a reply value of 3 the text
    // waited for is "onAccountRegState 3 0 ". The closing space keeps a longer number that begins
    // with 0 from matching.
    if (!host->waitFor("onAccountRegState " + std::to_string(reply.value) + " 0 ", 10s))
        throw std::runtime_error(user + " did not register\n" + host->transcript() + kamailio_->log());
    return host;
}

} // namespace orvane::testsupport
