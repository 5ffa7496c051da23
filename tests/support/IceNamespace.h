// A network namespace of a test's own for ICE calls with softphones that
// leave loopback out of their gathering: the calling thread enters it, one
// end of a veth pair gets kAddress (the other end stays without one), and
// coturn serves STUN there. Threads and programs the thread starts
// afterwards live there too, so every interface either side gathers on is
// the test's own.
#pragma once

#include "Coturn.h"
#include "NetNamespace.h"

#include <memory>
#include <string>

namespace orvane::testsupport {

class IceNamespace {
public:
    static constexpr const char* kAddress = "10.27.5.1";

    // Enters the namespace when coturn is installed; see skipReason().
    IceNamespace();
    // Stops coturn, then the thread goes back where it came from.
    ~IceNamespace();
    IceNamespace(const IceNamespace&) = delete;
    IceNamespace& operator=(const IceNamespace&) = delete;

    // Why ICE calls cannot run here (for GTEST_SKIP); empty when they can.
    std::string skipReason() const;
    // Adds the veth pair and starts coturn on kAddress; empty on success,
    // else what failed.
    std::string start();
    // "<kAddress>:<port>" of coturn, once started.
    std::string stunServer() const;

private:
    std::unique_ptr<NetNamespace> ns_;
    std::unique_ptr<Coturn> coturn_;
};

} // namespace orvane::testsupport
