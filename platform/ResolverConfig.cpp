#include "platform/ResolverConfig.h"

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <sstream>

namespace Orvane {

namespace {

bool isAddress(const std::string& text)
{
    in6_addr buffer{};
    return ::inet_pton(AF_INET, text.c_str(), &buffer) == 1 || ::inet_pton(AF_INET6, text.c_str(), &buffer) == 1;
}

} // namespace

std::set<std::string> ResolverConfig::nameservers(const std::string& path)
{
    std::set<std::string> out;
    std::ifstream file(path);
    std::string line;
    while (file && std::getline(file, line)) {
        std::istringstream words(line);
        std::string keyword, address;
        if (!(words >> keyword) || keyword != "nameserver" || !(words >> address))
            continue;
        // A scoped link-local server ("fe80::1%eth0") has no place in the
        // address list the stack takes; it is left out.
        if (isAddress(address))
            out.insert(address);
    }
    return out;
}

} // namespace Orvane
