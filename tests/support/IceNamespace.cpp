/*
 * Enters a network namespace, gives one end of a veth pair an address and runs coturn on it; a
 * failed link setup or coturn start comes back as text.
 */
#include "IceNamespace.h"

#include <exception>

namespace orvane::testsupport {

IceNamespace::IceNamespace()
{
    if (Coturn::binary())
        ns_ = std::make_unique<NetNamespace>();
}

IceNamespace::~IceNamespace()
{
    // coturn runs inside the namespace, so it goes first.
    coturn_.reset();
    ns_.reset();
}

std::string IceNamespace::skipReason() const
{
    if (!ns_)
        return Coturn::kMissing;
    return ns_->entered() ? std::string() : ns_->error();
}

std::string IceNamespace::start()
{
    if (!skipReason().empty())
        return skipReason();
    // Address generation is off before the links come up, so the kernel adds no IPv6 link-local
    // addresses and kAddress stays the only one on the pair.
    const std::string failed = ns_->ipBatch({"link add ice0 type veth peer name ice1", "link set ice0 addrgenmode none",
        "link set ice1 addrgenmode none", std::string("addr add ") + kAddress + "/24 dev ice0", "link set ice0 up",
        "link set ice1 up"});
    if (!failed.empty())
        return failed;
    CoturnOptions options;
    options.host = kAddress;
    coturn_ = std::make_unique<Coturn>(options);
    try {
        coturn_->start();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

std::string IceNamespace::stunServer() const
{
    return coturn_ ? std::string(kAddress) + ":" + std::to_string(coturn_->port()) : std::string();
}

} // namespace orvane::testsupport
